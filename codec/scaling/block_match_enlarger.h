// 2x block-matching enlargement of one plane (resampling methods 4 and 5).
//
// Busy 4 x 4 blocks of the source take their new samples from the best of 128
// nearby blocks of twice the size (reduced 2:1 and compared), flat blocks take
// them from a gradient rule and the outer frame from bilinear doubling. Planes
// whose smaller extent is 16 or less are doubled bilinearly, planes one sample
// thin by replication.
#pragma once

#include <cstddef>
#include <type_traits>

#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"
#include "scaling/enlarger_common.h"

namespace vx {

namespace block_match_internal {
template <typename T>
struct Context;
struct MatchRecord;
}  // namespace block_match_internal

// One class per sample width: kBytes = 1, 2 or 4. Samples are read signed or
// unsigned by the sign of the source buffer's bit depth (a view without a
// buffer is taken as unsigned with the range 0..0).
template <int kBytes>
class CBlockMatchEnlarger {
  static_assert(kBytes == 1 || kBytes == 2 || kBytes == 4, "sample width");

 public:
  // mode 0: single-level matching; 1: two-level matching; any other value is
  // treated as 0. weighted != 0 adds the range-weight penalty (method 5).
  // Allocates nothing.
  CBlockMatchEnlarger(u32 mode, u32 weighted);
  ~CBlockMatchEnlarger();
  CBlockMatchEnlarger(const CBlockMatchEnlarger&) = delete;
  CBlockMatchEnlarger& operator=(const CBlockMatchEnlarger&) = delete;

  // Grows the work planes and rows ahead for sources up to the size of
  // `source`; the target rectangle is not used. 0, or 1 when out of memory.
  // A prepared engine then enlarges any source up to that size, at any
  // depth, without allocating. Optional: Enlarge grows whatever it needs by
  // itself.
  Status Prepare(Rect source, Rect target);

  // Frees every plane and work buffer; the engine is then as constructed.
  void Release();

  // Writes into the first channel of `target` the 2x enlargement of the first
  // channel of `source`. Both views hold kBytes-wide samples and have the same
  // orientation; rows are taken in stored order except for one-sample-thin
  // sources, which follow each view's own row order. Returns 0; 1 when out
  // of memory (the target is then incomplete); kStatusEnlargeSizeMismatch (53) when the target is
  // not exactly twice the source in both directions or a view has no samples (nothing written). An
  // empty source with an empty target is 0. 4 when a view's samples are not
  // kBytes wide.
  Status Enlarge(const ImageView& source, const ImageView& target);

  u32 mode() const { return mode_; }
  bool weighted() const { return weighted_; }
  // Match records the two-level work buffer holds (0 in mode 0).
  u32 work_capacity() const { return work_capacity_; }

 private:
  template <typename T>
  Status EnlargeTyped(const ImageView& source, const ImageView& target);
  // The full-resolution box, search and (weighted) weight planes of c's
  // source, contrast-mapped, with c pointing at them. 0, or 1 when out of
  // memory.
  template <typename T>
  Status BuildFinePlanes(block_match_internal::Context<T>* c);
  template <typename T>
  Status EnlargeMode0(block_match_internal::Context<T>* c);
  template <typename T>
  Status EnlargeMode1(block_match_internal::Context<T>* c);
  static Status EnsurePlane(CGrowablePlaneBuffer* plane, i16 bits, const Rect& r);
  Status EnsureWorkBuffer(u64 count);
  // The fine planes' scratch rows and the packed matcher's ring for a source
  // of width w.
  Status EnsureRows(int w);

  // The accumulator of the matching sums (block_match_internal::Acc).
  using Accumulator = std::conditional_t<kBytes == 1, i32, i64>;

  u32 mode_;
  bool weighted_;
  CGrowablePlaneBuffer box_;                           // 2x2 box average of the source
  CGrowablePlaneBuffer search_;                        // mean of every candidate domain
  CGrowablePlaneBuffer weight_;                        // range weight of every domain (weighted)
  CGrowablePlaneBuffer half_;                          // source reduced 2:1 (mode 1)
  block_match_internal::MatchRecord* work_ = nullptr;  // mode 1
  u32 work_capacity_ = 0;
  Accumulator* scratch_ = nullptr;  // 4 rows of the widest source
  std::size_t scratch_count_ = 0;
  i16* ring_ = nullptr;  // the packed matcher's rows (1- and 2-byte samples)
  std::size_t ring_count_ = 0;
};

extern template class CBlockMatchEnlarger<1>;
extern template class CBlockMatchEnlarger<2>;
extern template class CBlockMatchEnlarger<4>;

}  // namespace vx

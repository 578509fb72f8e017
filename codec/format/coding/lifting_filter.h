// One-dimensional reversible lifting filter on signed 16-bit samples.
#pragma once

#include <cstddef>

#include "imagemodel/types.h"

namespace vx {

// A reversible one-dimensional filter over strided 16-bit samples.
class CFilter1D {
 public:
  CFilter1D() = default;
  CFilter1D(const CFilter1D&) = delete;
  CFilter1D& operator=(const CFilter1D&) = delete;
  virtual ~CFilter1D() = default;

  // Makes room for lines of up to n samples; 0, or 1 when memory runs out
  // (the filter then holds no work arrays).
  virtual Status Allocate(u32 n) = 0;
  virtual void Free() = 0;
  // Transforms n samples at first, first + step, ... (step in bytes, negative
  // for columns of a bottom-up view): afterwards the first n / 2 positions hold
  // the low-pass values and the last n / 2 the high-pass values. n must be
  // even, at least 4 and at most the capacity; other lengths are left alone.
  virtual void Forward(u32 n, i16* first, i32 step) = 0;
  // The exact inverse of Forward over the same positions.
  virtual void Inverse(u32 n, i16* first, i32 step) = 0;

  u16 kind() const { return kind_; }
  u16 sample_bits() const { return sample_bits_; }

 protected:
  u16 kind_ = 0;
  u16 sample_bits_ = 0;
};

// The codec's filter: sums and differences of sample pairs, each difference
// corrected by a prediction from the neighbouring sums. All arithmetic is in
// 32 bits with explicit wrap to 16 bits, so any input is defined.
class CLiftingFilter final : public CFilter1D {
 public:
  CLiftingFilter();
  ~CLiftingFilter() override;

  Status Allocate(u32 n) override;
  void Free() override;
  void Forward(u32 n, i16* first, i32 step) override;
  void Inverse(u32 n, i16* first, i32 step) override;

  // Lines of up to capacity() samples can be filtered (0 without arrays).
  u32 capacity() const { return capacity_; }
  // Work space for the vectorised transform: StripWorkValues(capacity)
  // values, starting at a 64-byte boundary.
  i16* strip_work() const { return strip_; }

  static constexpr u32 kStripLanes = 32;
  static constexpr u32 kStripAlignValues = 32;  // 64 bytes
  // The larger of kStripLanes x (n + 8) (forward kernel) and the inverse
  // kernels' work for n x n (wavelet_kernels.h).
  static u64 StripWorkValues(u32 n);

 private:
  bool Usable(u32 n) const;

  i16* a_ = nullptr;
  i16* b_ = nullptr;
  i16* strip_block_ = nullptr;  // owns strip_ (which is aligned to a cache line)
  i16* strip_ = nullptr;
  u32 capacity_ = 0;
};

// The lifting steps on contiguous lines, shared by the filter, the vectorised
// transform and the tests. n even and at least 4; src and dst must not overlap.
void LiftForwardLine(const i16* src, i16* dst, u32 n);
void LiftInverseLine(const i16* src, i16* dst, u32 n);

}  // namespace vx

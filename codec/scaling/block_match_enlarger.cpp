// The block-matching enlarger: lifecycle, the Enlarge driver and the
// single-level pipeline.
#include "scaling/block_match_enlarger.h"

#include <algorithm>
#include <limits>
#include <type_traits>

#include "imagemodel/alloc.h"
#include "scaling/block_match_internal.h"

namespace vx {

using block_match_internal::Context;
using block_match_internal::MatchRecord;
using namespace enlarge_internal;

namespace {

// True when every sample of the plane lies within -limit..limit.
template <typename T>
bool WithinMagnitude(const Plane<T>& p, int limit) {
  // Starting both bounds at 0 does not alter the answer for a limit of zero or more, since 0 lies
  // inside -limit..limit. Widening to int lets signed and unsigned samples share one comparison.
  int lo = 0, hi = 0;
  for (int y = 0; y < p.height; ++y) {
    const T* row = p.Row(y);
    for (int x = 0; x < p.width; ++x) {
      lo = std::min(lo, int{row[x]});
      hi = std::max(hi, int{row[x]});
    }
  }
  return lo >= -limit && hi <= limit;
}

}  // namespace

template <int kBytes>
CBlockMatchEnlarger<kBytes>::CBlockMatchEnlarger(u32 mode, u32 weighted)
    : mode_(mode == 1 ? 1 : 0), weighted_(weighted != 0) {}

template <int kBytes>
CBlockMatchEnlarger<kBytes>::~CBlockMatchEnlarger() {
  Release();
}

template <int kBytes>
Status CBlockMatchEnlarger<kBytes>::EnsurePlane(CGrowablePlaneBuffer* plane, i16 bits,
                                                const Rect& r) {
  plane->SetBits(bits);
  return plane->EnsureRect(r);
}

template <int kBytes>
Status CBlockMatchEnlarger<kBytes>::EnsureWorkBuffer(u64 count) {
  // The buffer grows and does not shrink here, and its old records are not kept. Freeing the old
  // block first avoids holding two at once. Pointer and capacity are cleared before either failure
  // return, so the destructor does not delete twice and a later call tries again.
  if (count <= work_capacity_) return kStatusOk;
  delete[] work_;
  work_ = nullptr;
  work_capacity_ = 0;
  // work_capacity_ is a u32, so a larger count could not be recorded and is reported as out of
  // memory.
  if (count > std::numeric_limits<u32>::max()) return kStatusOutOfMemory;
  work_ = NewArray<MatchRecord>(static_cast<std::size_t>(count));
  if (work_ == nullptr) return kStatusOutOfMemory;
  work_capacity_ = static_cast<u32>(count);
  return kStatusOk;
}

template <int kBytes>
Status CBlockMatchEnlarger<kBytes>::EnsureRows(int w) {
  using block_match_internal::Acc;
  // The header picks Accumulator from kBytes alone, yet scratch_ is handed to the helpers as
  // Acc<T>*. This ties the two together for both signs of the width.
  static_assert(std::is_same_v<Accumulator, Acc<typename SampleOf<kBytes, false>::type>> &&
                std::is_same_v<Accumulator, Acc<typename SampleOf<kBytes, true>::type>>);
  const std::size_t scratch = 4 * static_cast<std::size_t>(w);
  if (scratch > scratch_count_) {
    // The count drops to 0 before the allocation, and a failed allocation leaves scratch_ null, so
    // the count never claims rows that are gone.
    delete[] scratch_;
    scratch_count_ = 0;
    scratch_ = NewArray<Accumulator>(scratch);
    if (scratch_ == nullptr) return kStatusOutOfMemory;
    scratch_count_ = scratch;
  }
  // Only 1- and 2-byte samples take the packed matcher.
  const std::size_t ring = kBytes <= 2 ? block_match_internal::PackedRingCount(w) : 0;
  // For 4-byte samples ring is 0, so this branch is skipped and ring_ stays null.
  if (ring > ring_count_) {
    delete[] ring_;
    ring_count_ = 0;
    ring_ = NewArray<i16>(ring);
    if (ring_ == nullptr) return kStatusOutOfMemory;
    ring_count_ = ring;
  }
  return kStatusOk;
}

template <int kBytes>
Status CBlockMatchEnlarger<kBytes>::Prepare(Rect source, Rect /*target*/) {
  // The sign of the source is not known yet, so the planes get the plain sample width, such as 16
  // for two bytes. BuildFinePlanes sets the bits again for the actual T.
  constexpr i16 bits = 8 * kBytes;
  if (Status s = EnsureRows(source.Width()); s.failed()) return s;
  if (Status s = EnsurePlane(&box_, bits, source); s.failed()) return s;
  if (Status s = EnsurePlane(&search_, bits, source); s.failed()) return s;
  // Weights are u16 for every sample width, hence the fixed 16.
  if (weighted_) {
    if (Status s = EnsurePlane(&weight_, 16, source); s.failed()) return s;
  }
  if (mode_ == 1) {
    // Both edges round up, so an odd last row or column keeps a half-size sample: an extent of 5
    // gives 3. The work buffer then gets one record for each half-size sample.
    const Rect half((source.top + 1) >> 1, (source.left + 1) >> 1, (source.bottom + 1) >> 1,
                    (source.right + 1) >> 1);
    if (Status s = EnsurePlane(&half_, bits, half); s.failed()) return s;
    return EnsureWorkBuffer(u64(half.Width()) * u64(half.Height()));
  }
  delete[] work_;
  work_ = nullptr;
  work_capacity_ = 0;
  return kStatusOk;
}

template <int kBytes>
void CBlockMatchEnlarger<kBytes>::Release() {
  // Every pointer is nulled and every count zeroed, so the destructor may run after an explicit
  // call, and a later Enlarge grows its buffers afresh.
  box_.Free();
  search_.Free();
  weight_.Free();
  half_.Free();
  delete[] work_;
  work_ = nullptr;
  work_capacity_ = 0;
  delete[] scratch_;
  scratch_ = nullptr;
  scratch_count_ = 0;
  delete[] ring_;
  ring_ = nullptr;
  ring_count_ = 0;
}

template <int kBytes>
Status CBlockMatchEnlarger<kBytes>::Enlarge(const ImageView& source, const ImageView& target) {
  bool empty = false;
  // An empty pair leaves through the same return as a failure, but s is then a success.
  if (Status s = CheckEnlargeViews(source, target, kBytes, &empty); s.failed() || empty) return s;
  if (IsSignedView(source)) {
    return EnlargeTyped<typename SampleOf<kBytes, true>::type>(source, target);
  }
  return EnlargeTyped<typename SampleOf<kBytes, false>::type>(source, target);
}

template <int kBytes>
template <typename T>
Status CBlockMatchEnlarger<kBytes>::EnlargeTyped(const ImageView& source, const ImageView& target) {
  const int w = source.rect.Width();
  const int h = source.rect.Height();
  // Empty sources have already left, so the smaller extent is at least 1. Replication works on the
  // views themselves, before any plane is bound.
  if (std::min(w, h) == 1) {
    EnlargeReplicate<T>(source, target);
    return kStatusOk;
  }
  StagedPlane<T> src;
  StagedPlane<T> dst;
  if (Status s = src.Bind(source, true); s.failed()) return s;
  if (Status s = dst.Bind(target, false); s.failed()) return s;
  if (std::min(w, h) <= 16) {
    EnlargeSmall(src.plane(), dst.plane());
    dst.Store();
    return kStatusOk;
  }
  Context<T> c;
  c.src = src.plane();
  c.dst = dst.plane();
  const SampleRange range = RangeOfView(source);
  // The range is cut to what T can store, so a value clamped to lo..hi converts back to T
  // unchanged.
  c.lo = static_cast<block_match_internal::Acc<T>>(
      std::max<i64>(range.lo, std::numeric_limits<T>::min()));
  c.hi = static_cast<block_match_internal::Acc<T>>(
      std::min<i64>(range.hi, std::numeric_limits<T>::max()));
  // A range outside T's own would end up reversed: -300..-200 for i8 becomes lo -128 and hi -200.
  // Moving hi up to lo keeps the interval usable.
  if (c.hi < c.lo) c.hi = c.lo;
  Status s;
  if (mode_ == 1) {
    EnlargeBorder(c.src, c.dst, 6);
    s = EnlargeMode1(&c);
  } else {
    EnlargeBorder(c.src, c.dst, 4);
    s = EnlargeMode0(&c);
  }
  // Runs after a failed match too, when little more than the border may have been written.
  dst.Store();
  return s;
}

template <int kBytes>
template <typename T>
Status CBlockMatchEnlarger<kBytes>::BuildFinePlanes(Context<T>* c) {
  namespace bm = block_match_internal;
  using bm::PlaneBits;
  const int w = c->src.width;
  const int h = c->src.height;
  const Rect r(0, 0, h, w);
  if (Status s = EnsurePlane(&box_, PlaneBits<T>(), r); s.failed()) return s;
  if (Status s = EnsurePlane(&search_, PlaneBits<T>(), r); s.failed()) return s;
  if (weighted_) {
    if (Status s = EnsurePlane(&weight_, 16, r); s.failed()) return s;
  }
  if (Status s = EnsureRows(w); s.failed()) return s;
  // Cleared as a new block would be.
  bm::Acc<T>* scratch = scratch_;
  std::fill_n(scratch, 4 * static_cast<std::size_t>(w), bm::Acc<T>{0});
  // Pointers are taken after all the Ensure calls, because growing a buffer replaces its storage.
  c->ring = ring_;
  c->box = reinterpret_cast<T*>(box_.PlaneData(0));
  c->search = reinterpret_cast<T*>(search_.PlaneData(0));
  // The stride is this source's width, not the prepared one, so rows lie packed at the front of a
  // buffer that may be larger.
  c->stride = w;
  bm::BuildBox(c->src, c->box, c->stride);
  bm::BuildSearch8(c->box, c->stride, w, h, c->search, scratch);
  if (weighted_) {
    c->weight = reinterpret_cast<u16*>(weight_.PlaneData(0));
    if constexpr (std::is_same_v<T, u8>) {
      bm::ComputeRangeWeightsU8Sse2(c->src, c->box, c->search, c->stride, c->weight,
                                    reinterpret_cast<u8*>(scratch));
    } else {
      bm::ComputeRangeWeights(c->src, c->box, c->search, c->stride, c->weight, scratch);
    }
  }
  // Mapping is done in place and comes last: the search plane and the weights are computed from
  // the unmapped averages.
  bm::ContrastMap(c->box, c->stride, w, h);
  // An 8 x 8 domain fits at w - 7 by h - 7 positions, so a 45-wide plane has 38 across. Both
  // counts are positive because smaller sources were doubled bilinearly.
  bm::ContrastMap(c->search, c->stride, w - 7, h - 7);
  return kStatusOk;
}

template <int kBytes>
template <typename T>
Status CBlockMatchEnlarger<kBytes>::EnlargeMode0(Context<T>* c) {
  namespace bm = block_match_internal;
  if (Status s = BuildFinePlanes(c); s.failed()) return s;
  if constexpr (std::is_same_v<T, u8>) {
    // Samples of type i8 match neither branch and go to the scalar matcher, as do 4-byte ones.
    // Two-byte samples are decided by their values, not by their declared depth.
    return bm::MatchBlocksPacked(*c);
  } else if constexpr (sizeof(T) == 2) {
    if (WithinMagnitude(c->src, bm::kPackedLimit)) return bm::MatchBlocksPacked(*c);
  }
  bm::MatchBlocks(*c);
  return kStatusOk;
}

// Instantiating the class does not instantiate its member templates. These lines provide the
// definitions that other translation units link against.
template Status CBlockMatchEnlarger<1>::BuildFinePlanes<u8>(Context<u8>*);
template Status CBlockMatchEnlarger<1>::BuildFinePlanes<i8>(Context<i8>*);
template Status CBlockMatchEnlarger<2>::BuildFinePlanes<u16>(Context<u16>*);
template Status CBlockMatchEnlarger<2>::BuildFinePlanes<i16>(Context<i16>*);
template Status CBlockMatchEnlarger<4>::BuildFinePlanes<u32>(Context<u32>*);
template Status CBlockMatchEnlarger<4>::BuildFinePlanes<i32>(Context<i32>*);

template class CBlockMatchEnlarger<1>;
template class CBlockMatchEnlarger<2>;
template class CBlockMatchEnlarger<4>;

}  // namespace vx

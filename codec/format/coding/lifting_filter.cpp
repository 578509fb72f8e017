#include "format/coding/lifting_filter.h"

#include <algorithm>
#include <cstdint>

#include "format/coding/wavelet_kernels.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// Two's-complement wrap of a 32-bit value to 16 bits, without relying on
// implementation-defined narrowing.
inline i16 Wrap16(i32 v) {
  u32 u = static_cast<u32>(v) & 0xFFFFu;
  return static_cast<i16>(u >= 0x8000u ? static_cast<i32>(u) - 0x10000 : static_cast<i32>(u));
}

inline i16* At(i16* first, i32 step, u32 k) {
  return reinterpret_cast<i16*>(reinterpret_cast<unsigned char*>(first) +
                                static_cast<std::ptrdiff_t>(step) * static_cast<std::ptrdiff_t>(k));
}

}  // namespace

void LiftForwardLine(const i16* a, i16* b, u32 n) {
  const u32 h = n / 2;
  i16* s = b;
  i16* d = b + h;
  for (u32 k = 0; k < h; ++k) {
    const i32 x = a[2 * k];
    const i32 y = a[2 * k + 1];
    s[k] = static_cast<i16>((x + y) >> 1);  // always within 16 bits
    d[k] = Wrap16(x - y);
  }
  // D[k] = s[k] - s[k + 1], read as a signed 16-bit value.
  auto D = [s](u32 k) -> i32 { return Wrap16(static_cast<i32>(s[k]) - s[k + 1]); };
  i32 prev = D(0);
  d[0] = Wrap16(d[0] - (prev >> 2));
  for (u32 k = 1; k + 1 < h; ++k) {
    const i32 cur = D(k);
    d[k] = Wrap16(d[k] - ((prev + cur + 1) >> 2));
    prev = cur;
  }
  d[h - 1] = Wrap16(d[h - 1] - (D(h - 2) >> 2));
}

void LiftInverseLine(const i16* a, i16* b, u32 n) {
  const u32 h = n / 2;
  const i16* s = a;
  const i16* din = a + h;
  // The correction only reads the low-pass values, so the order of the steps
  // does not change the result; each difference is restored on the fly.
  auto D = [s](u32 k) -> i32 { return Wrap16(static_cast<i32>(s[k]) - s[k + 1]); };
  i32 prev = 0;
  for (u32 k = 0; k < h; ++k) {
    i32 corr;
    if (k == 0) {
      prev = D(0);
      corr = prev >> 2;
    } else if (k + 1 < h) {
      const i32 cur = D(k);
      corr = (prev + cur + 1) >> 2;
      prev = cur;
    } else {
      corr = prev >> 2;  // D(h - 2)
    }
    const i32 d = Wrap16(din[k] + corr);
    const i16 x = Wrap16(s[k] + ((d + 1) >> 1));
    b[2 * k] = x;
    b[2 * k + 1] = Wrap16(static_cast<i32>(x) - d);
  }
}

CLiftingFilter::CLiftingFilter() {
  kind_ = 1;
  sample_bits_ = 16;
}

CLiftingFilter::~CLiftingFilter() { Free(); }

u64 CLiftingFilter::StripWorkValues(u32 n) {
  // The forward kernel copies strips of up to 32 columns of n values plus
  // padding rows aside (or one line of n + 2 values); the inverse kernels
  // keep a quarter of a level's rows aside.
  return std::max<u64>((static_cast<u64>(n) + 8) * kStripLanes,
                       wavelet_internal::InverseWorkValues(n));
}

Status CLiftingFilter::Allocate(u32 n) {
  if (a_ != nullptr || b_ != nullptr || strip_block_ != nullptr) Free();
  // Room to start the strip work at a cache line (whole-line vector loads).
  const u64 strip_values = StripWorkValues(n) + kStripAlignValues;
  std::size_t strip_bytes = 0;
  if (!ByteSize(strip_values, sizeof(i16), &strip_bytes)) return kStatusOutOfMemory;
  const std::size_t strip_count = static_cast<std::size_t>(strip_values);
  a_ = NewArray<i16>(n);
  b_ = a_ != nullptr ? NewArray<i16>(n) : nullptr;
  strip_block_ = b_ != nullptr ? NewArray<i16>(strip_count) : nullptr;
  if (strip_block_ == nullptr) {
    Free();
    return kStatusOutOfMemory;
  }
  const std::uintptr_t address = reinterpret_cast<std::uintptr_t>(strip_block_);
  const std::uintptr_t misalign = address % (kStripAlignValues * sizeof(i16));
  strip_ = strip_block_ +
           (misalign == 0 ? 0 : (kStripAlignValues * sizeof(i16) - misalign) / sizeof(i16));
  capacity_ = n;
  return kStatusOk;
}

void CLiftingFilter::Free() {
  delete[] a_;
  delete[] b_;
  delete[] strip_block_;
  a_ = b_ = strip_block_ = strip_ = nullptr;
  capacity_ = 0;
}

bool CLiftingFilter::Usable(u32 n) const {
  return a_ != nullptr && n >= 4 && n % 2 == 0 && n <= capacity_;
}

void CLiftingFilter::Forward(u32 n, i16* first, i32 step) {
  if (!Usable(n) || first == nullptr) return;
  for (u32 k = 0; k < n; ++k) a_[k] = *At(first, step, k);
  LiftForwardLine(a_, b_, n);
  for (u32 k = 0; k < n; ++k) *At(first, step, k) = b_[k];
}

void CLiftingFilter::Inverse(u32 n, i16* first, i32 step) {
  if (!Usable(n) || first == nullptr) return;
  for (u32 k = 0; k < n; ++k) a_[k] = *At(first, step, k);
  LiftInverseLine(a_, b_, n);
  for (u32 k = 0; k < n; ++k) *At(first, step, k) = b_[k];
}

}  // namespace vx

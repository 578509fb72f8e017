/*
 * Runs a lifting filter in place over the columns and rows of an image view's channels, for a
 * level count derived from the extents or given by the caller. Check guards both directions before
 * a sample is touched and relies on the capacity left by an earlier successful Prepare. Forward
 * levels halve the region on both axes; inverse levels start at the smallest region and double it.
 * Vectorised kernels, picked during static initialisation, replace the line filter when samples
 * are adjacent and the lifting filter has enough work memory.
 */
#include "format/coding/wavelet_transform.h"

#include <algorithm>
#include <cstring>

#include "format/coding/wavelet_kernels.h"

namespace vx {

namespace {

// Zero must leave early because the bit-scan builtins are undefined for it. For 96 there are 5
// trailing zeros and 7 significant bits, so min(5, 7 - 3) = 4 levels; for 100 the 2 trailing zeros
// decide. Extents of 1 to 7 give bits - 3 <= 0 and end at 0.
u32 AxisLevels(i64 s) {
  if (s <= 0) return 0;
  const u64 v = static_cast<u64>(s);
  const i32 trailing = __builtin_ctzll(v);
  const i32 bits = 64 - __builtin_clzll(v);
  return static_cast<u32>(std::clamp(std::min(trailing, bits - 3), 0, 6));
}

// Rows and columns of one channel: the address of row 0, column 0, and the
// byte steps between rows and between columns.
struct Plane {
  u8* origin;
  std::ptrdiff_t row_step;
  i32 pixel_step;
};

// Negating the stride of a bottom-up view lets callers walk rows without knowing the orientation.
// False means the channel has no address, and the callers skip it.
bool ChannelPlane(const ImageView& view, u16 c, Plane* out) {
  u8* p0 = view.SampleAddress(c, 0, 0);
  if (p0 == nullptr) return false;
  std::ptrdiff_t row_step = view.row_stride;
  if (view.bottom_up != 0) row_step = -row_step;
  *out = Plane{p0, row_step, view.pixel_stride};
  return true;
}

inline i16* Sample(const Plane& p, u32 row, u32 col) {
  return reinterpret_cast<i16*>(p.origin + static_cast<std::ptrdiff_t>(row) * p.row_step +
                                static_cast<std::ptrdiff_t>(col) * p.pixel_step);
}

// Chosen once: the widest vectorised inverse the processor has.
wavelet_internal::InverseLevelKernel ChooseKernel() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  // A missing feature or a null kernel falls through to the next narrower choice.
  if (__builtin_cpu_supports("avx512bw") && __builtin_cpu_supports("avx512vl") &&
      __builtin_cpu_supports("avx2") && wavelet_internal::Avx512InverseLevel() != nullptr) {
    return wavelet_internal::Avx512InverseLevel();
  }
  if (__builtin_cpu_supports("avx2") && wavelet_internal::Avx2InverseLevel() != nullptr) {
    return wavelet_internal::Avx2InverseLevel();
  }
  if (__builtin_cpu_supports("sse2")) return wavelet_internal::Sse2InverseLevel();
#endif
  return nullptr;
}

const wavelet_internal::InverseLevelKernel kInverseKernel = ChooseKernel();

wavelet_internal::ForwardLevelKernel ChooseForwardKernel() {
#if defined(__i386__) || defined(__x86_64__)
  __builtin_cpu_init();
  if (__builtin_cpu_supports("sse2")) return wavelet_internal::Sse2ForwardLevel();
#endif
  return nullptr;
}

const wavelet_internal::ForwardLevelKernel kForwardKernel = ChooseForwardKernel();

}  // namespace

namespace wavelet_internal {
InverseLevelKernel ChosenInverseLevel() { return kInverseKernel; }
ForwardLevelKernel ChosenForwardLevel() { return kForwardKernel; }
}  // namespace wavelet_internal

u16 WaveletLevelCount(i64 width, i64 height) {
  return static_cast<u16>(std::min(AxisLevels(width), AxisLevels(height)));
}

Status CWaveletTransform::Prepare(u32 a, u32 b) {
  // Capacity drops to 0 first, so after a failed allocation Check refuses any request for one or
  // more levels.
  capacity_ = 0;
  if (filter_ == nullptr) return kStatusOutOfMemory;
  // One filter serves both rows and columns, so the longer extent sizes it.
  const u32 n = std::max(a, b);
  const Status s = filter_->Allocate(n);
  if (s.ok()) capacity_ = n;
  return s;
}

Status CWaveletTransform::Check(u32 levels, const ImageView& view) const {
  if (levels > kMaxWaveletLevels) return kStatusBadData;
  // Zero levels succeed before the format and capacity tests, even on a transform that was not
  // prepared.
  if (levels == 0) return kStatusOk;
  if (view.BytesPerSample() != 2 || view.pixel_stride < 2) return kStatusBadData;
  const u32 w = static_cast<u32>(view.rect.Width());
  const u32 h = static_cast<u32>(view.rect.Height());
  // At 4 levels the unit is 16: an extent of 24 fails because 24 % 16 = 8, and 16 fails because it
  // is below 32.
  const u32 unit = 1u << levels;
  // Lines at the deepest level are w >> (levels - 1) long: even and >= 4.
  if (w % unit != 0 || h % unit != 0 || w < 2 * unit || h < 2 * unit) return kStatusBadData;
  if (filter_ == nullptr || w > capacity_ || h > capacity_) return kStatusOverflow;
  return kStatusOk;
}

Status CWaveletTransform::Forward(const ImageView& view) {
  return ForwardLevels(WaveletLevelCount(view.rect.Width(), view.rect.Height()), view);
}

Status CWaveletTransform::Inverse(const ImageView& view) {
  const u32 levels = WaveletLevelCount(view.rect.Width(), view.rect.Height());
  if (levels == 0) return kStatusOk;
  return InverseLevels(levels, view);
}

Status CWaveletTransform::ForwardLevels(u32 levels, const ImageView& view) {
  const Status s = Check(levels, view);
  if (s.failed() || levels == 0) return s;
  const u32 width = static_cast<u32>(view.rect.Width());
  const u32 height = static_cast<u32>(view.rect.Height());
  // The kernel needs samples 2 bytes apart and strip work for at least the extents Check admits;
  // otherwise the line filter runs the same levels.
  const bool fast = kForwardKernel != nullptr && lifting_ != nullptr && view.pixel_stride == 2 &&
                    lifting_->strip_work() != nullptr && lifting_->capacity() >= capacity_;
  for (u16 c = 0; c < view.channel_count; ++c) {
    Plane p;
    if (!ChannelPlane(view, c, &p)) continue;
    const i32 row_step = static_cast<i32>(p.row_step);
    u32 w = width;
    u32 h = height;
    for (u32 l = 0; l < levels; ++l) {
      if (fast) {
        kForwardKernel(p.origin, p.row_step, w, h, lifting_->strip_work(), lifting_->strip_work());
      } else {
        // Columns go before rows here and after them in the inverse. Changing one side alone would
        // break exact inversion.
        for (u32 x = 0; x < w; ++x) filter_->Forward(h, Sample(p, 0, x), row_step);
        for (u32 y = 0; y < h; ++y) filter_->Forward(w, Sample(p, y, 0), p.pixel_step);
      }
      // The next level sees just the low-pass quarter: 256 x 192 continues as 128 x 96.
      w /= 2;
      h /= 2;
    }
  }
  return kStatusOk;
}

Status CWaveletTransform::InverseLevelsReference(u32 levels, const ImageView& view) {
  const Status s = Check(levels, view);
  if (s.failed() || levels == 0) return s;
  const u32 width = static_cast<u32>(view.rect.Width());
  const u32 height = static_cast<u32>(view.rect.Height());
  for (u16 c = 0; c < view.channel_count; ++c) {
    Plane p;
    if (!ChannelPlane(view, c, &p)) continue;
    const i32 row_step = static_cast<i32>(p.row_step);
    // Starts at the deepest level's region: width 256 with 5 levels gives 256 >> 4 = 16, then 32,
    // 64, 128 and 256.
    u32 w = width >> (levels - 1);
    u32 h = height >> (levels - 1);
    for (u32 l = 0; l < levels; ++l) {
      for (u32 y = 0; y < h; ++y) filter_->Inverse(w, Sample(p, y, 0), p.pixel_step);
      for (u32 x = 0; x < w; ++x) filter_->Inverse(h, Sample(p, 0, x), row_step);
      w *= 2;
      h *= 2;
    }
  }
  return kStatusOk;
}

Status CWaveletTransform::InverseLevels(u32 levels, const ImageView& view) {
  // This fallback may precede Check because the reference path makes the same check itself.
  if (kInverseKernel == nullptr || lifting_ == nullptr || view.pixel_stride != 2 ||
      lifting_->strip_work() == nullptr) {
    return InverseLevelsReference(levels, view);
  }
  const Status s = Check(levels, view);
  if (s.failed() || levels == 0) return s;
  // The filter is borrowed, so its work memory is compared with the prepared capacity again before
  // the kernel may use it.
  if (lifting_->capacity() < capacity_) return InverseLevelsReference(levels, view);
  const u32 width = static_cast<u32>(view.rect.Width());
  const u32 height = static_cast<u32>(view.rect.Height());
  // The strip work holds the kernel's work rows for the prepared capacity.
  i16* work = lifting_->strip_work();
  for (u16 c = 0; c < view.channel_count; ++c) {
    Plane p;
    if (!ChannelPlane(view, c, &p)) continue;
    u32 w = width >> (levels - 1);
    u32 h = height >> (levels - 1);
    for (u32 l = 0; l < levels; ++l) {
      kInverseKernel(p.origin, p.row_step, w, h, work);
      w *= 2;
      h *= 2;
    }
  }
  return kStatusOk;
}

}  // namespace vx

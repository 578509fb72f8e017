// Shared pieces of the 2x enlargement engines: the size status, the sample
// range and sample type of a bit depth and the bilinear and replicating 2x
// passes.
#pragma once

#include <cstddef>

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// Status of the engines' Enlarge when the target is not exactly twice the
// source in both directions.
inline constexpr u32 kStatusEnlargeSizeMismatch = 53;

namespace enlarge_internal {

// Sample range of a signed bit depth: d > 0 gives 0..2^d - 1, d = -n gives
// 1 - 2^(n-1)..2^(n-1) - 1, 0 gives 0..0. Values are clamped to what 64 bits
// hold (depths of 32 and -32 included).
struct SampleRange {
  i64 lo = 0;
  i64 hi = 0;
};
SampleRange RangeOfDepth(int bits);
// The range of the view's buffer (0..0 without a buffer), and whether its
// samples are signed (negative depth).
SampleRange RangeOfView(const ImageView& view);
bool IsSignedView(const ImageView& view);

// The checks every engine's Enlarge starts with: kStatusEnlargeSizeMismatch
// when the target is not exactly twice the source in both directions or a
// view of a non-empty source has no samples; 4 when a view's samples are not
// `bytes` wide (they would be misread); else 0, with *empty set when the
// source is empty (nothing to do).
Status CheckEnlargeViews(const ImageView& source, const ImageView& target, u16 bytes,
                         bool* empty);

// The sample type of kBytes-wide samples (1, 2 or 4 bytes), signed or not.
template <int kBytes, bool kSigned>
struct SampleOf;
template <>
struct SampleOf<1, false> {
  using type = u8;
};
template <>
struct SampleOf<1, true> {
  using type = i8;
};
template <>
struct SampleOf<2, false> {
  using type = u16;
};
template <>
struct SampleOf<2, true> {
  using type = i16;
};
template <>
struct SampleOf<4, false> {
  using type = u32;
};
template <>
struct SampleOf<4, true> {
  using type = i32;
};

// A plane of T addressed from the view's first channel origin, stepping by the
// row stride in samples.
template <typename T>
struct Plane {
  T* data = nullptr;
  std::ptrdiff_t stride = 0;  // in samples
  int width = 0;
  int height = 0;
  T* Row(int y) const { return data + stride * y; }
};
template <typename T>
Plane<T> PlaneOf(const ImageView& view);

// Plane access to the first channel of a view. A view whose samples are not
// adjacent (pixel stride other than the sample size) or not aligned to the
// sample size is copied into a planar stage, and Store copies a target's
// stage back into the view.
template <typename T>
class StagedPlane {
 public:
  StagedPlane() = default;
  ~StagedPlane() { delete[] stage_; }
  StagedPlane(const StagedPlane&) = delete;
  StagedPlane& operator=(const StagedPlane&) = delete;

  // 0, or 1 when a stage is needed and cannot be allocated. `load` copies the
  // view's samples into the stage (sources).
  Status Bind(const ImageView& view, bool load);
  void Store() const;
  const Plane<T>& plane() const { return plane_; }

 private:
  ImageView view_;
  T* stage_ = nullptr;
  Plane<T> plane_;
};

// Bilinear 2x of the whole plane: target (2x, 2y) = a, horizontal and vertical
// halves rounded upward, the centre (a + b + c + d + 2) >> 2, with missing
// neighbours beyond the last column or row replaced by the nearest sample.
template <typename T>
void EnlargeSmall(const Plane<T>& source, const Plane<T>& target);
// The same rule for the source pixels within n of any edge only.
template <typename T>
void EnlargeBorder(const Plane<T>& source, const Plane<T>& target, int n);
// Every source sample as a 2 x 2 block, each view walked in its own row order
// (for sources one sample thin).
template <typename T>
void EnlargeReplicate(const ImageView& source, const ImageView& target);

}  // namespace enlarge_internal
}  // namespace vx

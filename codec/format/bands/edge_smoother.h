// Four-tap filter that evens out the step between two independently decoded
// parts across their common edge, one class per sample width.
#pragma once

#include <cstddef>

#include "imagemodel/types.h"

namespace vx {

class CEdgeSmoother {
 public:
  CEdgeSmoother() = default;
  CEdgeSmoother(const CEdgeSmoother&) = delete;
  CEdgeSmoother& operator=(const CEdgeSmoother&) = delete;
  virtual ~CEdgeSmoother() = default;

  // Samples touched on each side of a seam: 2, or 0 for the no-op smoother.
  virtual u32 GetMargin() const = 0;
  // Accepted for the interface; no smoother uses it.
  virtual void SetParameter(float value);
  // Clamp bounds of the filtered samples (both 0 until set).
  virtual void SetRange(i32 min, i32 max);
  // Smooths count seam positions. At each position the four samples across
  // the seam are P1 (at first), P0, Q0 and Q1, each stride bytes further;
  // the seam lies between P0 and Q0. The next position is step bytes on.
  virtual void Filter(void* first, std::ptrdiff_t stride, std::ptrdiff_t step, u32 count) = 0;

  i32 min() const { return min_; }
  i32 max() const { return max_; }

 protected:
  i32 min_ = 0;
  i32 max_ = 0;
};

// 1, 2 or 4 bytes per sample give the filter for unsigned 8-bit, signed
// 16-bit or signed 32-bit samples; any other width the no-op smoother. Null
// when memory runs out. The caller deletes the result.
CEdgeSmoother* CreateEdgeSmoother(u16 bytes_per_sample);

// Clamp range of decoded samples of signed bit count bits: 0 to 2^bits - 1
// for bits >= 1, -(2^(-bits-1) - 1) to 2^(-bits-1) - 1 for signed samples.
void EdgeSmootherRange(i16 bits, i32* min, i32* max);

}  // namespace vx

/*
 * Turns a method number and sample width into a resampling operation. One check filters the pairs
 * first, so the switch in the factory deals with supported ones alone, and rejected pairs all get
 * the same static object.
 */
#include "scaling/resampler.h"

#include "scaling/combined_resampler.h"
#include "scaling/fixed_resampler.h"
#include "scaling/resample_node.h"
#include "scaling/separable_resampler.h"

namespace vx {
namespace {

// Stateless; shared by every caller and thread, never deleted.
CNullImageOp g_null_resampler;

bool Supported(ResampleMethod method, u16 bytes) {
  if (bytes != 1 && bytes != 2 && bytes != 4) return false;
  switch (method) {
    case kResampleCubicFixed:
    case kResampleNarrowFixed:
    case kResampleEdgeDirected:
      return bytes != 4;
    default:
      // The width is already known to be 1, 2 or 4 here, and the number is unsigned, so one upper
      // bound is enough.
      return method <= kResampleEdgeDirected;
  }
}

}  // namespace

CImageOp* SharedNullResampler() { return &g_null_resampler; }

CImageOp* CreateResampler(ResampleMethod method, u16 bytes_per_sample) {
  if (!Supported(method, bytes_per_sample)) return &g_null_resampler;
  switch (method) {
    case kResampleCubic:
    case kResampleNarrow:
      return NewSeparableResampler(method, bytes_per_sample);
    case kResampleCubicFixed:
    case kResampleNarrowFixed:
      return NewFixedResampler(method, bytes_per_sample);
    case kResampleCombined:
      return NewCombinedResampler(bytes_per_sample);
    default:
      // Methods 4, 5 and 7 arrive here; larger numbers were turned away above.
      return NewEnlargeNode(method, bytes_per_sample);
  }
}

u32 IsEnlargementMethod(ResampleMethod method) {
  return method >= kResampleBlockMatch && method <= kResampleEdgeDirected ? 1 : 0;
}

}  // namespace vx

#include "engine/decode/parallel_renderer.h"
#include "engine/decode/renderer.h"
#include "engine/decode/simple_renderer.h"
#include "imagemodel/alloc.h"

namespace vx {

CRenderer* NewRenderer(u16 processors, bool two_pass) {
  // Two-pass decodes build their palette from every part before the first
  // band is written: on the caller's thread, one part after another.
  if (processors < 2 || two_pass) return New<CSimpleRenderer>();
  return New<CMultiRenderer>();
}

}  // namespace vx

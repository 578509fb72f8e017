#include "engine/decode/renderer.h"
#include "engine/decode/simple_renderer.h"
#include "imagemodel/alloc.h"

namespace vx {

CRenderer* NewRenderer(u16 /*processors*/, bool /*two_pass*/) { return New<CSimpleRenderer>(); }

}  // namespace vx

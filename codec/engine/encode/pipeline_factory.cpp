#include "engine/encode/coding_stage.h"
#include "engine/encode/pipeline_stage.h"
#include "imagemodel/alloc.h"

namespace vx {

CPipelineStage* CreateCodingStage(const PipelineParams& params) {
  if (params.color_mode == 12 || params.color_mode == 13) return New<CIndexedCodingStage>(params.writer);
  return New<CCodingStage>(params.writer);
}

CPipelineStage* CreatePipeline(const PipelineParams& params) { return CreateCodingStage(params); }

}  // namespace vx

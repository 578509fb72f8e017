/*
 * Picks the stage class from the colour mode and the pipeline's shape from the processor count.
 * The threaded path calls CreateCodingStage again for each worker, so both shapes code their tiles
 * with the same classes.
 */
#include "engine/encode/coding_stage.h"
#include "engine/encode/pipeline_stage.h"
#include "engine/encode/threaded_stage.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {

CPipelineStage* CreateCodingStage(const PipelineParams& params) {
  if (params.color_mode == 12 || params.color_mode == 13) return New<CIndexedCodingStage>(params.writer);
  return New<CCodingStage>(params.writer);
}

CPipelineStage* CreateThreadedPipeline(const PipelineParams& params, u16 n);

CPipelineStage* CreatePipeline(const PipelineParams& params) {
  const u16 n = GetProcessorCount();
  if (n < 2) return CreateCodingStage(params);
  return CreateThreadedPipeline(params, n);
}

}  // namespace vx

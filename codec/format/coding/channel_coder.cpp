/*
 * Copies the recorded layer counts and sizes into the caller's arrays, taking a null output as
 * nothing wanted.
 */
#include "format/coding/channel_coder.h"

namespace vx {

Status CChannelCoder::GetLayerCounts(u16* out) const {
  if (out == nullptr) return kStatusOk;
  for (u16 c = 0; c < channel_count_ && c < kMaxChannels; ++c) out[c] = layer_counts_[c];
  return kStatusOk;
}

Status CChannelCoder::GetLayerSizes(u32* const* out) const {
  if (out == nullptr) return kStatusOk;
  for (u16 c = 0; c < channel_count_ && c < kMaxChannels; ++c) {
    // A null entry skips just this channel; the others are still filled.
    if (out[c] == nullptr) continue;
    for (u32 k = 0; k < layer_counts_[c] && k < kMaxLayers; ++k) out[c][k] = layer_sizes_[c][k];
  }
  return kStatusOk;
}

}  // namespace vx

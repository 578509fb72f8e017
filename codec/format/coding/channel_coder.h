// The interface of the codec's channel coders: the coefficient bit-plane
// coder and the lossless deflate coder. Each codes the channels of an image
// view into one byte stream per channel and back, and records the quality
// layers of each channel's stream.
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

class CChannelCoder {
 public:
  // Most quality layers a channel records.
  static constexpr u32 kMaxLayers = 16;

  CChannelCoder() = default;
  CChannelCoder(const CChannelCoder&) = delete;
  CChannelCoder& operator=(const CChannelCoder&) = delete;
  virtual ~CChannelCoder() = default;

  // The largest block (width x height samples) later coded.
  virtual void SetSize(u32 width, u32 height) = 0;
  // Allocates the work memory for that size: 0, or 1 when memory runs out.
  virtual Status Allocate() = 0;
  virtual void Free() {}
  // Codes every channel of view into streams[c] (one stream per channel,
  // each empty on entry).
  virtual Status Encode(const ImageView& view, CByteStream* const* streams) = 0;
  // Decodes streams[c] (each read from its start) into channel c of view.
  virtual Status Decode(CByteStream* const* streams, const ImageView& view) = 0;

  // Layer count of each channel of the last Encode (channel_count() entries).
  virtual Status GetLayerCounts(u16* out) const;
  // For each channel c, its layer sizes into out[c] (layer count entries):
  // the bytes each layer adds to the channel's stream.
  virtual Status GetLayerSizes(u32* const* out) const;

  u16 channel_count() const { return channel_count_; }
  u16 layer_count(u16 channel) const { return channel < kMaxChannels ? layer_counts_[channel] : 0; }
  u32 layer_size(u16 channel, u32 layer) const {
    return channel < kMaxChannels && layer < kMaxLayers ? layer_sizes_[channel][layer] : 0;
  }

 protected:
  u16 layer_counts_[kMaxChannels] = {};
  u32 layer_sizes_[kMaxChannels][kMaxLayers] = {};
  u16 channel_count_ = 0;
};

}  // namespace vx

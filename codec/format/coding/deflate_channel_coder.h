// The channel coder of indexed images: each 8-bit channel becomes one zlib
// stream of its samples in Adam7 pass order, so that a stream cut short
// still yields a coarse picture of the whole block.
#pragma once

#include "format/coding/channel_coder.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// The Adam7 passes 0 to 6: pass p visits rows kAdam7RowStart[p] + k x
// kAdam7RowStep[p] and, in each, columns kAdam7ColumnStart[p] + k x
// kAdam7ColumnStep[p]. Entry 7 of the step tables is the block size once
// every pass is done.
inline constexpr u32 kAdam7Passes = 7;
inline constexpr u32 kAdam7ColumnStart[kAdam7Passes] = {0, 4, 0, 2, 0, 1, 0};
inline constexpr u32 kAdam7RowStart[kAdam7Passes] = {0, 0, 4, 0, 2, 0, 1};
inline constexpr u32 kAdam7ColumnStep[kAdam7Passes + 1] = {8, 8, 4, 4, 2, 2, 1, 1};
inline constexpr u32 kAdam7RowStep[kAdam7Passes + 1] = {8, 8, 8, 4, 4, 2, 2, 1};

class CDeflateChannelCoder final : public CChannelCoder {
 public:
  CDeflateChannelCoder() = default;

  // Nothing to size or allocate: each call makes its own work buffer.
  void SetSize(u32 width, u32 height) override;
  Status Allocate() override;
  void Free() override {}

  // One stream per view channel (samples are single bytes): each channel's
  // samples in Adam7 order, deflated. Each channel gets one layer, the
  // stream's size. 1 when the work buffer cannot be made, 4 for a view of
  // more than kMaxChannels channels or samples wider than a byte, else the
  // zlib coder's status.
  Status Encode(const ImageView& view, CByteStream* const* streams) override;
  // Inflates streams[c] (from its start) into channel c in Adam7 order; the
  // view is cleared first. A stream that ends early fills the samples it
  // lacks by replicating the samples it has over blocks of the finest grid
  // its passes complete; a channel whose stream yields nothing stays 0.
  // Nothing is written outside the view. 2 when a stream inflates to more
  // samples than the view holds; other statuses as for Encode.
  Status Decode(CByteStream* const* streams, const ImageView& view) override;
};

}  // namespace vx

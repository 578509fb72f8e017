// The band decoder of indexed images (kind 3): inflate with Adam7
// placement and, where the job asks for colour, the palette conversion.
#pragma once

#include "format/bands/band_decoder.h"
#include "format/coding/deflate_channel_coder.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"

namespace vx {

class CPixelConverter;

class CLosslessBandDecoder final : public CBandDecoder {
 public:
  // States of Step.
  enum : u32 { kRead = 0, kInflate = 1, kConvert = 2, kIdle = 3 };

  explicit CLosslessBandDecoder(CLockedContainer* container);
  ~CLosslessBandDecoder() override;

  u32 IsIdle() const override { return state_ > kConvert ? 1 : 0; }
  u32 GetState() const override { return state_; }
  u32 GetStateCount() const override { return 4; }
  // The image's palette while the decoded samples are its indices (option 0).
  Palette* GetPalette() override;
  // Option 0: the indices; options 1 to 3: colour channel c of the
  // converted colours, or the indices' first channel for an extra channel;
  // else an empty view.
  void GetOutputView(ImageView* view) const override;
  void GetWorkView(ImageView* view) const override;
  // Also reads the image's palette (its status is returned).
  Status Configure(u32 image, const ImageInfo& info) override;
  Status PrepareConversion() override;
  void ReleaseBuffers() override;
  // 45 for a part not deflate-coded; 4 for a record that does not fit the
  // buffers. A colour channel of a part already converted decodes nothing.
  Status DecodeRegion(u32 part, u16 channel) override;
  Status Step() override;

  const Palette& palette() const { return palette_; }
  // The five views: indices (A), coded plane (B), output (C), and the part's
  // rectangle in A (D) and in C (E).
  const ImageView& index_view() const { return index_view_; }
  const ImageView& coded_view() const { return coded_view_; }
  const ImageView& output_view() const { return output_view_; }
  const ImageView& index_part_view() const { return index_part_view_; }
  const ImageView& output_part_view() const { return output_part_view_; }

 private:
  Palette palette_;
  CMemoryStream stream_;
  CPlanarBuffer index_buffer_;
  CPlanarBuffer output_buffer_;
  ImageView index_view_;
  ImageView coded_view_;
  ImageView output_view_;
  ImageView index_part_view_;
  ImageView output_part_view_;
  CDeflateChannelCoder coder_;
  CPixelConverter* converter_ = nullptr;
  // The current part's colours are in the output buffer.
  bool converted_ = false;
};

}  // namespace vx

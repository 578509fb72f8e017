// The band decoder of the wavelet-coded image kinds (0, 1, 2, 4, 5, 6):
// bit-plane coefficients, inverse wavelet transform, clamp and, where the
// job asks for it, conversion to 8-bit samples.
#pragma once

#include "format/bands/band_decoder.h"
#include "format/coding/coef_plane_coder.h"
#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/sample_buffer.h"

namespace vx {

class CPixelConverter;

class CWaveletBandDecoder final : public CBandDecoder {
 public:
  // States of Step.
  enum : u32 { kRead = 0, kDecode = 1, kInverse = 2, kConvert = 3, kIdle = 4 };

  explicit CWaveletBandDecoder(CLockedContainer* container);
  ~CWaveletBandDecoder() override;

  u32 IsIdle() const override { return state_ > kConvert ? 1 : 0; }
  u32 GetState() const override { return state_; }
  u32 GetStateCount() const override { return 5; }
  // 1 at full resolution (level bias 0) of an image of which less than 0.4
  // of the coded bytes are present.
  u32 IsPartialData() const override;
  // Option 0: channel k of the samples (of the conversion view when
  // converting); options 1 to 3: the conversion view; else an empty view.
  void GetOutputView(ImageView* view) const override;
  void GetWorkView(ImageView* view) const override;
  Status Configure(u32 image, const ImageInfo& info) override;
  Status PrepareConversion() override;
  void ReleaseBuffers() override;
  // 45 for a part not wavelet-coded; 4 for a part whose record does not fit
  // the buffers or whose coded extents allow no wavelet level.
  Status DecodeRegion(u32 part, u16 channel) override;
  i16 GetMinLevelBias() const override { return min_level_bias_; }
  Status Step() override;

  i16 effective_level_bias() const { return effective_level_bias_; }
  u32 coded_stream_capacity() const { return stream_.Capacity(); }
  u32 converting() const { return converting_; }
  const ImageView& coefficient_view() const { return coef_view_; }
  const ImageView& level_view() const { return level_view_; }
  const ImageView& sample_view() const { return sample_view_; }
  const ImageView& conversion_view() const { return conversion_view_; }
  const Rect& destination() const { return destination_; }
  i32 clamp_low() const { return clamp_low_; }
  i32 clamp_high() const { return clamp_high_; }

 private:
  void ForgetConverters();
  void Clamp(const ImageView& view) const;

  u8 kind_ = 0;
  i32 clamp_low_ = 0;
  i32 clamp_high_ = 255;
  u32 coded_color_mode_ = 0;
  u32 coded_extra_mode_ = 0;
  i16 coded_bits_ = 0;
  float fraction_ = 1.0f;
  CMemoryStream stream_;
  CPlanarBuffer coef_buffer_;
  ImageView coef_view_;
  ImageView level_view_;
  ImageView sample_view_;
  Rect destination_;
  CPlanarBuffer output_buffer_;
  ImageView conversion_view_;
  CCoefPlaneCoder coder_;
  i16 min_level_bias_ = 0;
  i16 effective_level_bias_ = 0;
  u32 levels_ = 0;  // wavelet levels of the current part
  CPixelConverter* color_converter_ = nullptr;
  CPixelConverter* second_color_converter_ = nullptr;
  CPixelConverter* extra_converter_ = nullptr;
  CPixelConverter* converter_ = nullptr;  // the one for the current channel
  u32 converting_ = 0;
  u16 plane_ = 0;  // plane k of the current channel
  CLiftingFilter filter_;
  CWaveletTransform transform_{&filter_};
};

}  // namespace vx

// Band decoders: turn the coded data of one image of a native file back into
// samples, part by part and channel by channel, in short steps. The wavelet
// decoder serves image kinds 0 to 2 and 4 to 6, the lossless decoder the
// indexed kind 3.
//
// Use: SetOption, SetLevelBias, SetOutputMode, Configure; GetMaxPartSize and
// SetRegion; PrepareConversion; then for each part and channel DecodeRegion
// and Step until IsIdle, then EndRegion and GetOutputView or GetWorkView;
// ReleaseBuffers or the destructor at the end.
#pragma once

#include "format/container/container_records.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx {

class CLockedContainer;
class CMemoryStream;
struct Palette;

// Coded channels of a part: up to 4 colour channels and 24 extra ones.
inline constexpr u32 kMaxCodedChannels = 4 + kMaxChannels;
// A part's coding method does not match the decoder.
inline constexpr u32 kStatusCodingMismatch = 45;

class CBandDecoder {
 public:
  static constexpr u32 kNoPart = 0xFFFFFFFFu;
  static constexpr u16 kNoChannel = 0xFFFF;

  explicit CBandDecoder(CLockedContainer* container);
  CBandDecoder(const CBandDecoder&) = delete;
  CBandDecoder& operator=(const CBandDecoder&) = delete;
  virtual ~CBandDecoder() = default;

  // 1 when no decoding step is pending.
  virtual u32 IsIdle() const = 0;
  virtual u32 GetState() const = 0;
  virtual u32 GetStateCount() const = 0;
  // Decoded colour channels plus the extra channels.
  virtual u16 GetChannelCount() const;
  // Colour channels the decoder delivers (one pass of the job each).
  virtual u16 GetColorChannelCount() const;
  // ColorMode of the decoded colour channels.
  virtual u32 GetColorMode() const;
  // The image's palette where the decoded samples are its indices, else null.
  virtual Palette* GetPalette();
  // ColorMode of a decoded extra channel.
  virtual u32 GetExtraColorMode() const;
  // Signed bit count of the decoded samples.
  virtual i16 GetSampleBits() const;
  // The largest coded width and height over the image's parts, kept.
  virtual Status GetMaxPartSize(u32* width, u32* height);
  virtual u32 IsPartialData() const;
  // The channel just decoded.
  virtual void GetOutputView(ImageView* view) const = 0;
  // Every colour channel decoded for the part.
  virtual void GetWorkView(ImageView* view) const = 0;
  // 0: the job uses the samples as they are; 1 to 3: it resamples, converts
  // or both, and wants 8-bit samples (12 bits for the 12-bit grey kind).
  virtual void SetOption(u32 option);
  // Negative: that many halvings of the resolution; anything else is 0.
  virtual void SetLevelBias(i16 bias);
  // The ColorMode the job finally wants.
  virtual void SetOutputMode(u32 mode);
  // Channel counts and sample formats from the image's kind: 0, or 4 for a
  // kind above 6 or more than 24 extra channels.
  virtual Status Configure(u32 image, const ImageInfo& info);
  // y offset, x offset, height, width: the work buffers are height x width
  // and a part is placed at (y offset, x offset).
  virtual void SetRegion(const u32 region[4]);
  // Buffers, stream, coder and converters for the largest part.
  virtual Status PrepareConversion() = 0;
  virtual void ReleaseBuffers() = 0;
  // Selects a part and a decoded channel; the base keeps them.
  virtual Status DecodeRegion(u32 part, u16 channel);
  // How far the current part can be reduced (0 or negative).
  virtual i16 GetMinLevelBias() const;
  // Runs the next step; a failing step keeps its state and is retried.
  virtual Status Step() = 0;
  virtual Status EndRegion();

  u32 option() const { return option_; }
  i16 level_bias() const { return level_bias_; }
  u32 output_mode() const { return output_mode_; }
  u32 current_part() const { return current_part_; }
  u16 current_channel() const { return current_channel_; }
  u16 coded_channel_count() const { return coded_channel_count_; }
  u16 coded_color_count() const { return coded_color_count_; }
  // The coded channel that decoded channel c reads: colour channels that are
  // not delivered are skipped and the extra channels follow.
  u16 CodedChannelOf(u16 c) const;

 protected:
  // A top-down view of all planes of buf laid out as planes of width
  // samples a row, over r.
  static ImageView PlaneLayout(CSampleBuffer* buf, u32 width, const Rect& r);
  // Channel k of a view alone.
  static ImageView OneChannel(const ImageView& view, u16 k);
  // Region height x width samples, or false when that exceeds 32 bits.
  bool RegionSamples(u32* samples) const;
  // The stream capacity the parts' channels need: the largest channel size
  // of the image, capped by the bytes the container holds.
  Status CodedStreamSize(u32* size);
  // Checks a part's record before any view is built over it: its rectangle
  // fits the coded extents, those fit the largest part and the region at its
  // offsets, and the work buffers hold the region. 4 otherwise.
  Status CheckPartInfo(const PartInfo& info) const;
  // The start of every PrepareConversion: the largest part size (when not
  // yet known; 1 when it exceeds the coders' cap, CCoefPlaneCoder::kMaxCells,
  // before anything is allocated), `stream` allocated for the parts'
  // channels (1 when it cannot be) and the region's samples a plane (2 when
  // over 32 bits).
  Status PrepareCodedStream(CMemoryStream* stream, u32* samples);
  // The record of a part, checked by CheckPartInfo: 45 when the part is not
  // coded with `coding_method`.
  Status GetCheckedPartInfo(u32 part, u16 coding_method, PartInfo* info) const;
  // The coded data of the current part and channel into `stream`, emptied
  // first.
  Status ReadChannelData(CMemoryStream* stream) const;

  CLockedContainer* container_;  // not owned
  u32 output_mode_ = 0;
  u32 option_ = 0;
  i16 level_bias_ = 0;
  u32 region_y_ = 0;
  u32 region_x_ = 0;
  u32 region_height_ = 0;
  u32 region_width_ = 0;
  u32 image_index_ = 0;
  u32 max_part_width_ = 0;
  u32 max_part_height_ = 0;
  u16 coded_channel_count_ = 0;
  u16 coded_color_count_ = 0;
  u16 decoded_channel_count_ = 0;
  u16 decoded_color_count_ = 0;
  u32 output_color_mode_ = 0;
  u32 extra_output_color_mode_ = 0;
  i16 output_bits_ = 0;
  // Samples a plane of the work buffers holds, from PrepareConversion; 0
  // without buffers.
  u64 prepared_samples_ = 0;
  u32 current_part_ = kNoPart;
  u16 current_channel_ = kNoChannel;
  u32 state_ = 0;
};

}  // namespace vx

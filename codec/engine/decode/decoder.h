// The decoder object behind a decoder handle: the file read through the
// locked container from the current data source, the decode session, and
// for image sequences the planner and the frame in which the images are
// composed. A decode is a state machine that DecodeStep advances:
//   0 next image of a sequence, 1 configure the session, 2 wrap the caller's
//   planes, 3 run the session, 4 copy the composite, 5 resample it.
// Each member below is one operation of the C interface, called after the
// handle and record tests.
#pragma once

#include "engine/api/handles.h"
#include "engine/api/pixel_format.h"
#include "engine/decode/decode_planner.h"
#include "engine/decode/decode_session.h"
#include "engine/vx_codec.h"
#include "format/container/locked_container.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/geometry.h"
#include "imagemodel/output_frame.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx {

class CDecoder : public CCodecHandle {
 public:
  static constexpr u32 kTag = kDecoderTag;

  CDecoder() { tag_ = kTag; }
  ~CDecoder() override;

  // Runs once after construction; cannot fail.
  Status Initialise() { return kStatusOk; }

  // Data sources.
  CodecError OpenMemory(MemoryInputParams* params);
  CodecError StartIncrementalInput();
  CodecError AppendData(MemoryInputParams* params);

  // Queries.
  CodecError GetFileInfo(FileInfoParams* params);
  CodecError GetImageDescription(ImageDescription* params);
  CodecError CheckOutputSize(OutputSizeQuery* params);
  CodecError GetPaletteSize(PaletteSizeParams* params);
  CodecError ReadPalette(ReadPaletteParams* params);
  CodecError GetChannelSizes(ChannelSizesParams* params);
  CodecError ReadRawChannels(RawChannelsParams* params);
  CodecError CountKeyedItems(CountKeyedItemsParams* params);
  CodecError FindKeyedItems(FindKeyedItemsParams* params);
  CodecError GetItemInfo(ItemInfoParams* params);
  CodecError ReadItem(ReadItemParams* params);

  // Decoding.
  CodecError SetupDecode(DecodeSetup* params);
  CodecError DecodeStep(DecodeStepParams* params);
  CodecError CloseSource();

  // For tests.
  u32 state() const { return state_; }
  const CDecodeSession& session() const { return session_; }

 private:
  // The settings a composed frame was made with; it is kept for another
  // set-up only when they are unchanged.
  struct FrameKey {
    Rect output, area;
    u32 format_word = 0, extra_count = 0, method = 0, limit = 0;
    u16 channels[kMaxChannels] = {};
    friend bool operator==(const FrameKey&, const FrameKey&) = default;
  };

  // Ends a running decode (workers joined) and forgets the set-up.
  void EndDecode();
  // Makes stream the data source: the container forgets the old one before
  // it is freed. k, the frame and the file's counts start again.
  void ReplaceSource(CByteStream* stream);
  void ReportData(MemoryInputParams* params, u32 available);
  CodecError NeedHead();
  CodecError CheckImage(u32 index) const;
  CodecError CheckItemImage(i32 image) const;

  CodecError ApplyDecodeSetup(const DecodeSetup* params);
  CodecError SetupSequence();
  CodecError ConfigureSession();
  CodecError ComputeRegion(Rect* source, Rect* target);
  void SetupViews(const Rect& source, const Rect& target);
  CodecError ReturnPalette();

  CodecError RunState(void* const* planes, const i32* strides, Rect* written);
  CodecError NextImage();
  CodecError WrapPlanes(void* const* planes, const i32* strides);
  CodecError RunSession(Rect* written);
  CodecError CopyAlphaScratch();
  CodecError DeliverComposite(bool resample, Rect* written);

  CLockedContainer container_;
  CDecodeSession session_;
  CByteStream* source_ = nullptr;
  u32 image_count_ = 0;
  u32 sequence_ = 0;

  Rect output_;
  Rect area_;
  PixelFormatInfo format_;
  u32 format_word_ = 0;
  u16 extra_count_ = 0;
  u16 channels_[kMaxChannels] = {};
  u16 color_bytes_ = 0;
  u16 extra_bytes_ = 0;
  u32 limit_ = 0;
  u32 method_ = 6;
  u32 band_mode_ = 0;

  Rect current_source_;
  Rect current_target_;
  u32 requested_ = 0;
  u32 k_ = 0;
  u32 set_up_ = 0;
  u32 done_ = 0;
  u32 state_ = 0;
  Rect band_;
  i32 offset_x_ = 0;
  i32 offset_y_ = 0;

  CDecodePlanner planner_;
  COutputFrame frame_;
  u32 frame_ready_ = 0;
  FrameKey frame_key_;

  // Wrappers over the caller's planes (never owning them).
  CInterleavedBuffer pixels_;
  CPlanarBuffer planes_;
  u8* scratch_ = nullptr;
  std::size_t scratch_bytes_ = 0;
  // Base views over the caller's planes, and the views the session writes
  // (the base views moved to a centred reduced output). The alpha view is
  // the pixels' alpha component; with one extra channel it is the extra
  // view, with more the first extra channel goes through the scratch plane.
  ImageView base_color_, base_extra_, base_alpha_;
  ImageView color_, extra_, alpha_;

  Palette palette_;
  u32 return_palette_ = 0;
  void* palette_data_ = nullptr;
  u32 palette_layout_ = 0;
};

}  // namespace vx

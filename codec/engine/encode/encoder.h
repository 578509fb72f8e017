// The encoder object behind an encoder handle: the file being written, the
// request that drives the coding session, the current image as BeginImage
// decoded it, and the views through which the pipeline reads the caller's
// pixels.
#pragma once

#include "engine/api/handles.h"
#include "engine/api/pixel_format.h"
#include "engine/encode/coding_session.h"
#include "engine/vx_codec.h"
#include "format/container/locked_container.h"
#include "imagemodel/geometry.h"
#include "imagemodel/output_frame.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx {

class CEncoder : public CCodecHandle {
 public:
  static constexpr u32 kTag = kEncoderTag;

  CEncoder() { tag_ = kTag; }
  // The request first (its session joins the stage threads), then the
  // previous frame, the alpha plane and the palette; the writer last.
  ~CEncoder() override;

  // Runs once after construction: creates the container writer (1 when
  // out of memory, or when its lock cannot be made).
  Status Initialise() { return writer_.Create(); }

  CodecError OpenOutput(const EncodeOutputParams& p);
  CodecError SetOptions(const EncodeOptions& p);
  CodecError BeginImage(ImageSetup* p);
  CodecError WritePixels(EncodeStepParams* p);
  CodecError AddItem(const AddItemParams& p);
  CodecError GetOutputSize(OutputSizeParams* p);
  CodecError ReadOutput(const ReadOutputParams& p);

  u32 state() const { return state_; }
  bool done() const { return done_ != 0; }
  const CEncodeRequest& request() const { return request_; }

 private:
  // What BeginImage checked, committed only once every check has passed.
  struct Setup {
    Rect source, stored;
    PixelFormatInfo format;
    u32 code = 0;
    u16 extras = 0;
  };
  CodecError CheckSetup(const ImageSetup& p, Setup* out);
  CodecError CheckPalette(const ApiPalette* api, ColorMode mode);
  CodecError Wrap(const EncodeStepParams& p);
  CodecError RunState(const EncodeStepParams& p);
  CodecError Feed();
  CodecError FindChanges();
  CodecError EndImage();
  CodecError KeepPrevious();
  bool ImageOpen() const { return images_begun_ > 0 && done_ == 0; }

  CLockedWriter writer_;
  CEncodeRequest request_;
  u32 images_begun_ = 0;
  u32 images_completed_ = 0;
  u32 sessions_opened_ = 0;
  u32 bytes_left_ = 0;
  u32 output_size_ = 0;
  u32 output_taken_ = 0;
  Rect source_rect_;
  Rect stored_rect_;
  u32 format_code_ = 0;
  ColorMode color_mode_ = 0;
  Palette palette_;
  u16 extra_count_ = 0;
  u32 sequence_value_ = 0;
  u32 sequence_open_ = 0;
  u32 band_mode_ = 0;
  Rect code_rect_;  // relative to the views' top-left corner
  Rect wanted_rect_;
  COutputFrame* previous_ = nullptr;
  u32 done_ = 0;
  u32 ended_ = 0;  // the session of the current image ended and counted
  u32 state_ = 0;
  PixelFormatInfo format_;
  CInterleavedBuffer interleaved_;
  CPlanarBuffer planar_;
  CPlanarBuffer extra_planes_;
  u8* alpha_plane_ = nullptr;
  std::size_t alpha_capacity_ = 0;
  ImageView colour_view_;
  ImageView extra_view_;
};

}  // namespace vx

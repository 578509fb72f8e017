/*
 * Decodes palette-indexed parts one channel at a time and, when colour output is wanted, converts
 * the indices through the palette. Configure reads the palette and chooses the channels, and
 * PrepareConversion then allocates the buffers and gets the converter. DecodeRegion selects a part
 * and channel, and repeated Step calls read, inflate and, if needed, convert it until the state is
 * idle. The views set for a part are shared by the coder, the converter and the output getters.
 */
#include "format/bands/lossless_band_decoder.h"

#include "format/container/locked_container.h"
#include "imagemodel/converter_factory.h"
#include "imagemodel/pixel_converter.h"

namespace vx {

CLosslessBandDecoder::CLosslessBandDecoder(CLockedContainer* container) : CBandDecoder(container) {
  state_ = kIdle;
}

CLosslessBandDecoder::~CLosslessBandDecoder() {
  ReleaseBuffers();
  // The palette is freed only here and not in ReleaseBuffers, because PrepareConversion starts
  // with that call and still needs the palette that Configure read.
  palette_.Free();
}

// With option_ 0 the output is the indices themselves, which mean nothing without the palette;
// otherwise null.
Palette* CLosslessBandDecoder::GetPalette() { return option_ == 0 ? &palette_ : nullptr; }

Status CLosslessBandDecoder::Configure(u32 image, const ImageInfo& info) {
  const Status status = CBandDecoder::Configure(image, info);
  if (status.failed()) return status;
  output_color_mode_ = option_ == 0 ? 12 : 16;
  extra_output_color_mode_ = 0;
  output_bits_ = 8;
  if (option_ == 0) {
    decoded_color_count_ = coded_color_count_;
  } else if (output_mode_ <= 5) {
    decoded_color_count_ = 0;
  } else if (output_mode_ <= 8) {
    decoded_color_count_ = 1;
    output_color_mode_ = 6;
  } else {
    // Every other colour output takes the palette's three colour channels.
    decoded_color_count_ = 3;
  }
  // Colour channels come first: with 3 colours and a block count of 1 there are 4 channels, and
  // channel 3 is not a colour.
  decoded_channel_count_ = static_cast<u16>(info.block.count + decoded_color_count_);
  if (info.palette_index < 0) return kStatusBadData;
  return container_->ReadPalette(static_cast<u32>(info.palette_index), &palette_);
}

Status CLosslessBandDecoder::PrepareConversion() {
  ReleaseBuffers();
  u32 samples = 0;
  Status status = PrepareCodedStream(&stream_, &samples);
  if (status.failed()) return status;
  index_buffer_.SetPlaneCount(1);
  index_buffer_.SetBits(output_bits_);
  index_buffer_.SetAllCounts(samples);
  status = index_buffer_.Allocate();
  if (status.failed()) return status;
  // Index output needs no second buffer, so option_ 0 asks for no planes.
  output_buffer_.SetPlaneCount(option_ == 0 ? 0 : decoded_color_count_);
  output_buffer_.SetBits(output_bits_);
  output_buffer_.SetAllCounts(samples);
  status = output_buffer_.Allocate();
  if (status.failed()) return status;
  coder_.SetSize(max_part_width_, max_part_height_);
  status = coder_.Allocate();
  if (status.failed()) return status;
  // Without colour channels there is nothing to convert, and converter_ stays null.
  if (option_ != 0 && decoded_color_count_ != 0) {
    converter_ = GetPixelConverter(12, decoded_color_count_ == 1 ? 6 : 16);
    if (converter_ == nullptr) return kStatusOutOfMemory;
    status = converter_->SetPalette(&palette_, nullptr);
    if (status.failed()) return status;
  }
  prepared_samples_ = samples;
  return kStatusOk;
}

void CLosslessBandDecoder::ReleaseBuffers() {
  stream_.Reset();
  index_buffer_.Free();
  output_buffer_.Free();
  // A converter that is not transient is only let go, never deleted here.
  if (converter_ != nullptr && converter_->IsTransient()) delete converter_;
  converter_ = nullptr;
  prepared_samples_ = 0;
  current_part_ = kNoPart;
  current_channel_ = kNoChannel;
  converted_ = false;
  // The views refer to the buffers just freed, so they are dropped with them.
  index_view_ = coded_view_ = output_view_ = index_part_view_ = output_part_view_ = ImageView();
  state_ = kIdle;
}

Status CLosslessBandDecoder::DecodeRegion(u32 part, u16 channel) {
  if (channel >= decoded_channel_count_) return kStatusBadData;
  const bool color = channel < decoded_color_count_;
  bool nothing = false;
  if (part == current_part_) {
    // The palette conversion delivered every colour channel at once.
    nothing = channel == current_channel_ || (color && option_ != 0 && converted_);
  } else {
    PartInfo info;
    const Status status = GetCheckedPartInfo(part, kCodingDeflateAdam7, &info);
    if (status.failed()) return status;
    const i32 pw = info.rect.Width();
    const i32 ph = info.rect.Height();
    const i32 x = static_cast<i32>(region_x_);
    const i32 y = static_cast<i32>(region_y_);
    // This rectangle starts at 0 and includes the region offset, while part_rect covers the part
    // alone.
    const Rect a(0, 0, y + ph, x + pw);
    const Rect part_rect(y, x, y + ph, x + pw);
    index_view_ = PlaneLayout(&index_buffer_, region_width_, a);
    // The coder fills the coded size, which is kept apart from the part's own size used for
    // conversion.
    coded_view_ = PlaneLayout(&index_buffer_, region_width_,
                              Rect(y, x, y + static_cast<i32>(info.coded_height),
                                   x + static_cast<i32>(info.coded_width)));
    output_view_ = PlaneLayout(&output_buffer_, static_cast<u32>(a.Width()), a);
    index_part_view_ = index_view_.SubView(part_rect);
    output_part_view_ = output_view_.SubView(part_rect);
    // A new part makes the colours in output_buffer_ stale.
    converted_ = false;
  }
  current_part_ = part;
  current_channel_ = channel;
  state_ = nothing ? kIdle : kRead;
  return kStatusOk;
}

Status CLosslessBandDecoder::Step() {
  // One call does one step. On failure the state stays, so another call would repeat the same
  // step.
  switch (state_) {
    case kRead: {
      const Status status = ReadChannelData(&stream_);
      if (status.failed()) return status;
      state_ = kInflate;
      return kStatusOk;
    }
    case kInflate: {
      CByteStream* streams[1] = {&stream_};
      const Status status = coder_.Decode(streams, coded_view_);
      if (status.failed()) return status;
      const bool color = current_channel_ < decoded_color_count_;
      // Index output and channels beyond the colours are finished after inflating.
      state_ = option_ != 0 && color ? kConvert : kIdle;
      return kStatusOk;
    }
    case kConvert: {
      if (converter_ == nullptr) return kStatusBadData;
      const Status status = converter_->ConvertImages(index_part_view_, output_part_view_);
      if (status.failed()) return status;
      // Set only after success, because DecodeRegion skips the remaining colours on the strength
      // of it.
      converted_ = true;
      state_ = kIdle;
      return kStatusOk;
    }
    default:
      return kStatusOk;
  }
}

void CLosslessBandDecoder::GetOutputView(ImageView* view) const {
  if (option_ == 0) {
    *view = index_view_;
  } else if (option_ <= 3) {
    // Colours lie in separate planes of the output buffer; any other channel was inflated into the
    // single index plane.
    if (current_channel_ < decoded_color_count_)
      *view = OneChannel(output_view_, current_channel_);
    else
      *view = OneChannel(index_view_, 0);
  } else {
    *view = ImageView();
  }
}

void CLosslessBandDecoder::GetWorkView(ImageView* view) const { *view = index_view_; }

}  // namespace vx

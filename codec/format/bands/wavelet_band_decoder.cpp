/*
 * Decodes one channel of one part at a time through a small state machine. Configure picks sample
 * modes and channel counts, PrepareConversion then allocates for the largest part, DecodeRegion
 * selects a part and channel, and Step is called until IsIdle. Coefficients are decoded, inverse
 * transformed and clamped in place in one coefficient plane, so the level and sample views are
 * windows onto the coefficient buffer. Only the conversion step writes to the separate output
 * buffer, at the region's offsets.
 */
#include "format/bands/wavelet_band_decoder.h"

#include <algorithm>
#include <cstring>

#include "format/container/locked_container.h"
#include "imagemodel/converter_factory.h"
#include "imagemodel/pixel_converter.h"

namespace vx {

namespace {

// Scales each edge by two to the power b, rounded by ShiftRound: with b = -4 a part 60 wide and 50
// high becomes 4 by 3.
Rect ShiftRect(const Rect& r, i16 b) {
  return Rect(ShiftRound(r.top, b), ShiftRound(r.left, b), ShiftRound(r.bottom, b),
              ShiftRound(r.right, b));
}

// Deletes only a transient converter, since the others are not owned here. The pointer is cleared
// either way, so a second call does nothing.
void DropConverter(CPixelConverter** c) {
  if (*c != nullptr && (*c)->IsTransient()) delete *c;
  *c = nullptr;
}

}  // namespace

// Starts idle, so a Step before the first DecodeRegion returns success and touches no buffer.
CWaveletBandDecoder::CWaveletBandDecoder(CLockedContainer* container) : CBandDecoder(container) {
  state_ = kIdle;
}

// ReleaseBuffers leaves the memory of the filter and the coder in place between preparations, so
// it is freed here.
CWaveletBandDecoder::~CWaveletBandDecoder() {
  ReleaseBuffers();
  filter_.Free();
  coder_.Free();
}

// The limit is strict: 0.39 counts as partial, 0.4f does not. Configure sets converting_ from this
// and PrepareConversion sizes the output planes from it, so the level bias must not change between
// the two.
u32 CWaveletBandDecoder::IsPartialData() const {
  return level_bias_ >= 0 && fraction_ < 0.4f ? 1 : 0;
}

// Reads the option, the output mode and the level bias, which therefore have to be set before the
// call.
Status CWaveletBandDecoder::Configure(u32 image, const ImageInfo& info) {
  const Status status = CBandDecoder::Configure(image, info);
  if (status.failed()) return status;
  fraction_ = info.availability;
  kind_ = info.block.kind;
  converting_ = 0;
  switch (kind_) {
    case 2:
      coded_color_mode_ = 4;
      coded_extra_mode_ = 4;
      coded_bits_ = 12;
      break;
    case 4:
      coded_color_mode_ = 10;
      coded_extra_mode_ = 2;
      coded_bits_ = -9;
      break;
    default:
      coded_color_mode_ = 2;
      coded_extra_mode_ = 2;
      coded_bits_ = -9;
      break;
  }
  if (output_mode_ <= 5) {
    // With no colour channel, channel 0 is the first extra one: in a kind 4 image with two extras,
    // channels 0 and 1 are coded channels 3 and 4.
    decoded_color_count_ = 0;
  } else if (output_mode_ <= 8 && coded_color_mode_ == 10) {
    // Grey from Y/U/V: only Y is decoded.
    decoded_color_count_ = 1;
    // From here on the image is treated as plain grey, so the output mode and the converters
    // chosen later are the grey ones.
    coded_color_mode_ = 2;
  } else {
    decoded_color_count_ = coded_color_count_;
  }
  decoded_channel_count_ = static_cast<u16>(info.block.count + decoded_color_count_);
  if (option_ == 0) {
    output_color_mode_ = coded_color_mode_;
    extra_output_color_mode_ = coded_extra_mode_;
    output_bits_ = coded_bits_;
    // The coded and output modes are equal here, so the conversion of partial data changes no
    // format; it only moves the samples to the output buffer.
    converting_ = IsPartialData();
  } else if (option_ <= 3) {
    switch (coded_color_mode_) {
      case 2:
        output_color_mode_ = 0;
        extra_output_color_mode_ = 0;
        output_bits_ = 8;
        converting_ = 1;
        break;
      case 4:
        // 12-bit samples are delivered as they are, but like every other
        // kind in the conversion view the job reads with these options: a
        // copy of the clamped samples.
        output_color_mode_ = 4;
        extra_output_color_mode_ = coded_extra_mode_;
        output_bits_ = 12;
        converting_ = 1;
        break;
      case 10:
        output_color_mode_ = 9;
        extra_output_color_mode_ = 0;
        output_bits_ = 8;
        converting_ = 1;
        break;
      default:
        break;
    }
  }
  return kStatusOk;
}

// May be called again after a failure, as it first releases what an earlier call left. A failed
// call leaves prepared_samples_ at 0, and DecodeRegion then refuses parts with 4.
Status CWaveletBandDecoder::PrepareConversion() {
  ReleaseBuffers();
  u32 samples = 0;
  Status status = PrepareCodedStream(&stream_, &samples);
  if (status.failed()) return status;
  u16 coef_planes = 1;
  u16 output_planes = 1;
  if (option_ == 0) {
    // Option 0 gives each colour channel its own plane, so they stay readable together. One plane
    // is the minimum because extra channels use plane 0 even when no colour is decoded.
    coef_planes = std::max<u16>(decoded_color_count_, 1);
    output_planes = IsPartialData() ? coef_planes : 0;
  }
  coef_buffer_.SetPlaneCount(coef_planes);
  coef_buffer_.SetBits(coded_bits_);
  coef_buffer_.SetAllCounts(samples);
  status = coef_buffer_.Allocate();
  if (status.failed()) return status;
  output_buffer_.SetPlaneCount(output_planes);
  output_buffer_.SetBits(output_bits_);
  output_buffer_.SetAllCounts(samples);
  status = output_buffer_.Allocate();
  if (status.failed()) return status;
  // The coder and the transform are sized once for the largest part, so moving to another part
  // needs no allocation.
  coder_.SetSize(max_part_width_, max_part_height_);
  status = coder_.Allocate();
  if (status.failed()) return status;
  status = transform_.Prepare(max_part_width_, max_part_height_);
  if (status.failed()) return status;
  if (converting_) {
    const bool eight = output_bits_ == 8;
    // Y and the signed U and V need different 8-bit forms, hence the second converter. For partial
    // data in option 0 all three go from mode 2 to mode 2.
    if (coded_color_mode_ == 10) {
      color_converter_ = GetPixelConverter(2, eight ? 0 : 2);
      second_color_converter_ = GetPixelConverter(2, eight ? 1 : 2);
      extra_converter_ = GetPixelConverter(2, eight ? 0 : 2);
    } else {
      color_converter_ = GetPixelConverter(coded_color_mode_, output_color_mode_);
      extra_converter_ = GetPixelConverter(coded_extra_mode_, extra_output_color_mode_);
    }
    // A missing second converter is an error only for Y/U/V; otherwise it is null by design.
    if (color_converter_ == nullptr || extra_converter_ == nullptr ||
        (coded_color_mode_ == 10 && second_color_converter_ == nullptr)) {
      ForgetConverters();
      return kStatusOutOfMemory;
    }
  }
  prepared_samples_ = samples;
  return kStatusOk;
}

// converter_ is only an alias of one of the other three, so it is cleared and not deleted.
void CWaveletBandDecoder::ForgetConverters() {
  DropConverter(&color_converter_);
  DropConverter(&second_color_converter_);
  DropConverter(&extra_converter_);
  converter_ = nullptr;
}

void CWaveletBandDecoder::ReleaseBuffers() {
  stream_.Reset();
  coef_buffer_.Free();
  output_buffer_.Free();
  ForgetConverters();
  prepared_samples_ = 0;
  // Views and the chosen converter belong to the buffers just released.
  current_part_ = kNoPart;
  // With part and channel forgotten, the next DecodeRegion rebuilds the views and cannot mistake
  // its request for a repeat.
  current_channel_ = kNoChannel;
  coef_view_ = level_view_ = sample_view_ = conversion_view_ = ImageView();
  state_ = kIdle;
}

// A new part rebuilds all views, another channel of the same part reuses them, and the same
// channel again goes straight to idle. Refusals return before this method changes a member, so the
// previous selection stays in force.
Status CWaveletBandDecoder::DecodeRegion(u32 part, u16 channel) {
  if (channel >= decoded_channel_count_) return kStatusBadData;
  bool repeat = false;
  if (part == current_part_) {
    repeat = channel == current_channel_;
  } else {
    PartInfo info;
    const Status status = GetCheckedPartInfo(part, kCodingWavelet, &info);
    if (status.failed()) return status;
    const u32 cw = info.coded_width;
    const u32 ch = info.coded_height;
    const u16 levels = WaveletLevelCount(cw, ch);
    if (levels == 0) return kStatusBadData;
    levels_ = levels;
    min_level_bias_ = static_cast<i16>(-static_cast<i16>(levels));
    // A bias below the part's level count is raised: four levels and a bias of -5 give -4.
    const i16 b = std::max(min_level_bias_, level_bias_);
    effective_level_bias_ = b;
    const i32 pw = info.rect.Width();
    const i32 ph = info.rect.Height();
    const Rect coded(0, 0, static_cast<i32>(ch), static_cast<i32>(cw));
    coef_view_ = PlaneLayout(&coef_buffer_, cw, coded);
    // The level view covers the coded extents, padding included, while the sample view below
    // covers only the part's own rectangle.
    level_view_ = coef_view_.rect.IsEmpty() ? coef_view_ : coef_view_.SubView(ShiftRect(coded, b));
    const Rect shifted = ShiftRect(Rect(0, 0, ph, pw), b);
    sample_view_ = level_view_.SubView(shifted);
    // The region offsets are added after scaling and are not scaled themselves: 64 samples at bias
    // -1 and offset 3 span 3 to 35. The part's position in the image plays no role.
    destination_ =
        shifted.Offsetted(Point{static_cast<i32>(region_x_), static_cast<i32>(region_y_)});
    const ImageView whole =
        PlaneLayout(&output_buffer_, region_width_,
                    Rect(0, 0, static_cast<i32>(region_height_), static_cast<i32>(region_width_)));
    conversion_view_ = whole.SubView(Rect(0, 0, destination_.bottom, destination_.right));
  }
  current_part_ = part;
  current_channel_ = channel;
  const bool color = channel < decoded_color_count_;
  const u16 coded = CodedChannelOf(channel);
  // An extra channel decoded in option 0 overwrites the first colour channel, as both use plane 0.
  plane_ = option_ == 0 && color ? channel : 0;
  converter_ = nullptr;
  if (converting_) {
    if (!color)
      converter_ = extra_converter_;
    else if (coded_color_mode_ == 10 && (coded == 1 || coded == 2))
      converter_ = second_color_converter_;
    else
      converter_ = color_converter_;
  }
  clamp_low_ = 0;
  clamp_high_ = 255;
  if (kind_ == 2) clamp_high_ = 4095;
  if (kind_ == 4 && (coded == 1 || coded == 2)) clamp_low_ = -255;
  // Must match the plane the channel was coded down to. It is set for each channel because they
  // all share one coder.
  coder_.SetLowestPlane(0, kind_ == 5 && coded == 3 ? 2 : 3);
  state_ = repeat ? kIdle : kRead;
  return kStatusOk;
}

// Works in place on 16-bit samples, copying each through memcpy so that no alignment is assumed. A
// view without memory is left alone.
void CWaveletBandDecoder::Clamp(const ImageView& view) const {
  u8* origin = view.ChannelOrigin(0);
  if (origin == nullptr) return;
  const RowWalker w = view.GetRowWalker();
  const i16 lo = static_cast<i16>(clamp_low_);
  const i16 hi = static_cast<i16>(clamp_high_);
  u8* p = origin + w.start;
  for (u32 y = 0; y < w.rows; ++y) {
    for (u32 x = 0; x < w.columns; ++x, p += w.pixel_step) {
      i16 s;
      std::memcpy(&s, p, sizeof s);
      s = std::clamp(s, lo, hi);
      std::memcpy(p, &s, sizeof s);
    }
    p += w.end_of_row_step;
  }
}

// Each call performs one state. A failure leaves the state unchanged, so IsIdle stays 0 and a
// caller's loop has to stop on the error.
Status CWaveletBandDecoder::Step() {
  switch (state_) {
    case kRead: {
      const Status status = ReadChannelData(&stream_);
      if (status.failed()) return status;
      state_ = kDecode;
      return kStatusOk;
    }
    case kDecode: {
      CByteStream* streams[1] = {&stream_};
      // The coder must start at the first byte of the channel, wherever reading left the position.
      stream_.position = 0;
      const Status status = coder_.Decode(streams, OneChannel(coef_view_, plane_));
      if (status.failed()) return status;
      state_ = kInverse;
      return kStatusOk;
    }
    case kInverse: {
      const ImageView v = OneChannel(level_view_, plane_);
      // Four levels at bias -1 leave three to invert; at -4 none is inverted and the lowest band
      // is the result.
      const u32 levels = static_cast<u32>(static_cast<i32>(levels_) + effective_level_bias_);
      const Status status = transform_.InverseLevels(levels, v);
      if (status.failed()) return status;
      // The 8-bit converters clamp as they convert; the 12-bit copy does not.
      if (option_ != 0 && converting_ && coded_color_mode_ != 4) {
        state_ = kConvert;
        return kStatusOk;
      }
      Clamp(v);
      state_ = converting_ ? kConvert : kIdle;
      return kStatusOk;
    }
    case kConvert: {
      if (converter_ == nullptr) return kStatusBadData;
      const ImageView target =
          OneChannel(conversion_view_.rect.IsEmpty() ? conversion_view_
                                                     : conversion_view_.SubView(destination_),
                     plane_);
      const Status status = converter_->ConvertImages(OneChannel(sample_view_, plane_), target);
      if (status.failed()) return status;
      state_ = kIdle;
      return kStatusOk;
    }
    default:
      return kStatusOk;
  }
}

// The conversion view starts at the region's corner and includes the margin before destination();
// the sample view starts at the part's first sample.
void CWaveletBandDecoder::GetOutputView(ImageView* view) const {
  if (option_ == 0)
    *view = OneChannel(converting_ ? conversion_view_ : sample_view_, plane_);
  else if (option_ <= 3)
    *view = conversion_view_;
  else
    *view = ImageView();
}

// Unlike GetOutputView, this returns the view with all its planes and ignores the option.
void CWaveletBandDecoder::GetWorkView(ImageView* view) const {
  *view = converting_ ? conversion_view_ : sample_view_;
}

}  // namespace vx

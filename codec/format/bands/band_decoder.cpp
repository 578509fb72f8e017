/*
 * Shared base of the band decoders: it keeps the image, region, part and channel that the setters
 * select, and offers derived classes the checks and stream handling that their preparation and
 * steps need. Configure and SetRegion come first, because PrepareCodedStream sizes its results
 * from the coded channel count and the region. DecodeRegion only records a selection, which
 * ReadChannelData later uses to fetch the bytes from the container. Nothing here sets the decoded
 * counts, colour modes or sample bits, so they stay 0 until a derived class fills them.
 */
#include "format/bands/band_decoder.h"

#include <cstdint>

#include "format/coding/coef_plane_coder.h"
#include "format/container/locked_container.h"
#include "imagemodel/byte_stream.h"

namespace vx {

CBandDecoder::CBandDecoder(CLockedContainer* container) : container_(container) {}

u16 CBandDecoder::GetChannelCount() const { return decoded_channel_count_; }

u16 CBandDecoder::GetColorChannelCount() const { return decoded_color_count_; }

u32 CBandDecoder::GetColorMode() const { return output_color_mode_; }

Palette* CBandDecoder::GetPalette() { return nullptr; }

u32 CBandDecoder::GetExtraColorMode() const { return extra_output_color_mode_; }

i16 CBandDecoder::GetSampleBits() const { return output_bits_; }

// On failure the outputs receive the last size kept, or 0 x 0 if there was none. Configure does
// not clear that size, so after a change of image this must run again before PrepareCodedStream,
// which asks only when a side is 0.
Status CBandDecoder::GetMaxPartSize(u32* width, u32* height) {
  u32 w = 0;
  u32 h = 0;
  const Status status = container_->GetMaxCodedSize(image_index_, &w, &h);
  if (status.ok()) {
    max_part_width_ = w;
    max_part_height_ = h;
  }
  *width = max_part_width_;
  *height = max_part_height_;
  return status;
}

u32 CBandDecoder::IsPartialData() const { return 0; }

void CBandDecoder::SetOption(u32 option) { option_ = option; }

void CBandDecoder::SetLevelBias(i16 bias) { level_bias_ = bias < 0 ? bias : 0; }

void CBandDecoder::SetOutputMode(u32 mode) { output_mode_ = mode; }

Status CBandDecoder::Configure(u32 image, const ImageInfo& info) {
  image_index_ = image;
  // Both limits are tested before the counts are derived, so the u16 sum below stays small.
  if (info.block.kind > kMaxImageKind || info.block.count > kMaxChannels) return kStatusBadData;
  coded_color_count_ = static_cast<u16>(ColorChannelsOfKind(info.block.kind));
  coded_channel_count_ = static_cast<u16>(coded_color_count_ + info.block.count);
  return kStatusOk;
}

void CBandDecoder::SetRegion(const u32 region[4]) {
  region_y_ = region[0];
  region_x_ = region[1];
  region_height_ = region[2];
  region_width_ = region[3];
}

Status CBandDecoder::DecodeRegion(u32 part, u16 channel) {
  current_part_ = part;
  current_channel_ = channel;
  return kStatusOk;
}

i16 CBandDecoder::GetMinLevelBias() const { return 0; }

Status CBandDecoder::EndRegion() { return kStatusOk; }

// With 4 coded and 3 delivered colour channels, 0 to 2 map to themselves and the first extra
// channel, 3, reads coded channel 4. The decoded colour count must be set before this is used.
u16 CBandDecoder::CodedChannelOf(u16 c) const {
  if (c < decoded_color_count_) return c;
  return static_cast<u16>(c + (coded_color_count_ - decoded_color_count_));
}

ImageView CBandDecoder::PlaneLayout(CSampleBuffer* buf, u32 width, const Rect& r) {
  ImageView v;
  v.Init(r, buf, static_cast<i32>(width * buf->pixel_stride()), 0, buf->plane_count(), nullptr, 0);
  return v;
}

ImageView CBandDecoder::OneChannel(const ImageView& view, u16 k) {
  ImageView v;
  v.InitChannels(view, 1, &k);
  return v;
}

bool CBandDecoder::RegionSamples(u32* samples) const {
  // Widened before multiplying, so the product cannot wrap: 65535 x 65537 just fits in 32 bits,
  // 65536 x 65536 is refused.
  const u64 n = static_cast<u64>(region_height_) * region_width_;
  if (n > 0xFFFFFFFFu) return false;
  *samples = static_cast<u32>(n);
  return true;
}

Status CBandDecoder::CodedStreamSize(u32* size) {
  u32 sizes[kMaxCodedChannels] = {};
  const Status status = container_->GetChannelSizes(image_index_, sizes);
  if (status.failed()) return status;
  u32 largest = 0;
  for (u32 c = 0; c < coded_channel_count_ && c < kMaxCodedChannels; ++c)
    if (sizes[c] > largest) largest = sizes[c];
  // A hostile file may announce more than it holds.
  const u32 present = container_->GetAvailableBytes();
  *size = largest < present ? largest : present;
  return kStatusOk;
}

// The sums are formed in 64 bits and cannot wrap. With offsets of 2, a coded part of 64 x 64 needs
// a region of at least 66 x 66. The last term catches a region enlarged after the buffers were
// made.
Status CBandDecoder::CheckPartInfo(const PartInfo& info) const {
  const u64 cw = info.coded_width;
  const u64 ch = info.coded_height;
  const bool fits = static_cast<u64>(info.rect.Width()) <= cw &&
                    static_cast<u64>(info.rect.Height()) <= ch && cw <= max_part_width_ &&
                    ch <= max_part_height_ && region_x_ + cw <= region_width_ &&
                    region_y_ + ch <= region_height_ && region_x_ + cw <= INT32_MAX &&
                    region_y_ + ch <= INT32_MAX &&
                    static_cast<u64>(region_height_) * region_width_ <= prepared_samples_;
  return fits ? kStatusOk : kStatusBadData;
}

Status CBandDecoder::PrepareCodedStream(CMemoryStream* stream, u32* samples) {
  if (max_part_width_ == 0 || max_part_height_ == 0) {
    u32 w = 0;
    u32 h = 0;
    const Status status = GetMaxPartSize(&w, &h);
    if (status.failed()) return status;
  }
  // The coefficient coder could not take a larger part (its Allocate would
  // answer 1 after the buffers were filled); the deflate coder is held to
  // the same size.
  if (static_cast<u64>(max_part_width_) * max_part_height_ > CCoefPlaneCoder::kMaxCells)
    return kStatusOutOfMemory;
  u32 stream_size = 0;
  const Status status = CodedStreamSize(&stream_size);
  if (status.failed()) return status;
  if (stream->Allocate(stream_size).failed()) return kStatusOutOfMemory;
  if (!RegionSamples(samples)) return kStatusOverflow;
  return kStatusOk;
}

Status CBandDecoder::GetCheckedPartInfo(u32 part, u16 coding_method, PartInfo* info) const {
  const Status status = container_->GetPartInfo(image_index_, part, info);
  if (status.failed()) return status;
  // Tested before the extents, so a part with another coding method reports the mismatch even if
  // its sizes are bad too.
  if (info->coding_method != coding_method) return kStatusCodingMismatch;
  return CheckPartInfo(*info);
}

Status CBandDecoder::ReadChannelData(CMemoryStream* stream) const {
  // Clears what an earlier read left, so a retried step starts again from an empty stream.
  stream->end = 0;
  stream->position = 0;
  stream->status = 0;
  return container_->ReadPartData(image_index_, current_part_, CodedChannelOf(current_channel_),
                                  stream);
}

}  // namespace vx

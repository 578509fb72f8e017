// The records that carry a native file's description between the container
// and the codec engine: the file, each image and each part.
#pragma once

#include "imagemodel/channel_data_block.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// Colour channels of an image kind 0 to 6 (0 above 6).
u32 ColorChannelsOfKind(u32 kind);

inline constexpr ImageKind kMaxImageKind = 6;
inline constexpr u16 kCodingWavelet = 1;
inline constexpr u16 kCodingDeflateAdam7 = 0x1001;

struct ContainerHeader {
  Rect canvas;            // read: {0, 0, height, width} of the set, or the image's
  u32 image_count = 0;
  u32 version = 0;        // low 16 bits
  u32 sequence_flag = 0;  // nonzero: the images form a sequence
  u32 sequence_value = 0;
};

struct ImageInfo {
  Rect rect;  // on the canvas
  u32 part_count = 0;
  // Kind and extra channels of the image. A record filled by the container
  // owns a copy of the channel bytes.
  ChannelDataBlock block;
  i32 palette_index = -1;
  u32 per_image_value = 0;
  float availability = 0.0f;  // read side: available over announced bytes

  ImageInfo() = default;
  ImageInfo(const ImageInfo&) = delete;
  ImageInfo& operator=(const ImageInfo&) = delete;

  // Copies every field; the block shares other's stream.
  void Assign(const ImageInfo& other);
  // Copies every field and gives the block its own copy of the bytes.
  Status CopyFrom(const ImageInfo& other);
  // The embedded block, field for field (sharing its stream).
  void CopyChannelData(ChannelDataBlock* target) const;
  // Colour channels of the kind plus the extra channels.
  u32 SegmentCount() const { return ColorChannelsOfKind(block.kind) + block.count; }
};

struct PartInfo {
  Rect rect;  // in image coordinates
  u32 coded_width = 0;
  u32 coded_height = 0;
  u16 segment_count = 0;  // coded channel streams
  u16 coding_method = 0;  // kCodingWavelet or kCodingDeflateAdam7

  // Word 6: segment count in the low 16 bits, coding method in the high.
  u32 ChannelWord() const { return segment_count | (static_cast<u32>(coding_method) << 16); }
};

}  // namespace vx

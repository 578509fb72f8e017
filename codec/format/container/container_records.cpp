/*
 * Copies image records either sharing the source's channel bytes or with a copy of their own, and
 * gives the colour channel count that image kinds add to a record's segment total.
 */
#include "format/container/container_records.h"

namespace vx {

u32 ColorChannelsOfKind(u32 kind) {
  static constexpr u8 kChannels[7] = {0, 1, 1, 1, 3, 4, 3};
  return kind <= kMaxImageKind ? kChannels[kind] : 0;
}

void ImageInfo::Assign(const ImageInfo& other) {
  if (this == &other) return;
  rect = other.rect;
  part_count = other.part_count;
  block.Assign(other.block);
  palette_index = other.palette_index;
  per_image_value = other.per_image_value;
  availability = other.availability;
}

Status ImageInfo::CopyFrom(const ImageInfo& other) {
  Assign(other);
  return block.MakeOwnCopy();
}

void ImageInfo::CopyChannelData(ChannelDataBlock* target) const {
  target->Release();
  target->kind = block.kind;
  target->count = block.count;
  for (u32 i = 0; i < kMaxChannels; ++i) target->sizes[i] = block.sizes[i];
  target->stream = block.stream;
  // The target borrows the stream, so the record it came from must stay alive meanwhile.
  target->owns = 0;
}

}  // namespace vx

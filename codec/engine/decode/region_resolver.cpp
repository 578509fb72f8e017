/*
 * Works out how far an output may be scaled up to now from the bytes present, and how many bytes a
 * given output needs. Both questions start with the same checks and then read the image rectangle
 * and the pair table. Resolve turns the fraction of coded bytes into a table key and reads the
 * scale limit from it, while CheckSize goes the other way, from scale to key to bytes. Attach has
 * to come first, and the public fields output and image must be set before either question.
 */
#include "engine/decode/region_resolver.h"

#include <algorithm>

#include "engine/decode/decode_status.h"

namespace vx {

namespace {

// value / 65535 as the file's tables mean it.
constexpr float kUnit = 1.5259022e-5f;

// At least one sample wide and high, within [0, limit).
Rect AtLeastOnePixel(Rect r, const Rect& limit) {
  // A width that rounded to 0 becomes one column inside limit. With left 400 and limit.right 400,
  // right is cut to 400 and left becomes 399.
  if (r.Width() == 0) {
    r.right = std::min(std::max(r.left, limit.left) + 1, limit.right);
    r.left = r.right - 1;
  }
  if (r.Height() == 0) {
    r.bottom = std::min(std::max(r.top, limit.top) + 1, limit.bottom);
    r.top = r.bottom - 1;
  }
  return r;
}

}  // namespace

Status CRegionResolver::Attach(CLockedContainer* container) {
  if (container == nullptr) return kDecodeNoContainer;
  container_ = container;
  ContainerHeader header;
  Status s = container->GetHeader(&header);
  if (s.failed()) return s;
  canvas_ = header.canvas;
  // The low byte alone decides, so a flag of 0x100 counts as no sequence.
  sequence_ = header.sequence_flag & 0xFF;
  return kStatusOk;
}

Status CRegionResolver::GetImageRect(u32 i, Rect* rect) {
  if (container_ == nullptr) return kDecodeNoContainer;
  // For a sequence i is not looked at, so an index past the last image also yields the canvas.
  if (sequence_ != 0) {
    *rect = canvas_;
    return kStatusOk;
  }
  ImageInfo info;
  Status s = container_->GetImageInfo(i, &info);
  if (s.ok()) *rect = info.rect;
  return s;
}

Status CRegionResolver::Check() const {
  if (container_ == nullptr) return kDecodeNoContainer;
  if (image == 0xFFFFFFFF) return kDecodeNoImageIndex;
  if (output.IsEmpty()) return kDecodeEmptyOutput;
  return kStatusOk;
}

Status CRegionResolver::ReadTable(Rect* image_rect, CPairList* table) {
  Status s = GetImageRect(image, image_rect);
  if (s.failed()) return s;
  // A damaged file: nothing to scale from.
  if (image_rect->IsEmpty()) return kStatusOverflow;
  return container_->ReadPairTable(table);
}

float CRegionResolver::AvailableFraction() {
  const u32 available = container_->GetAvailableBytes();
  const u32 head = container_->GetHeadLength();
  const u32 required = container_->GetRequiredSize();
  // Unknown size or nothing past the head: nothing; everything there (or
  // more, a caller's larger block): all.
  if (required <= head || available <= head) return 0.0f;
  if (available >= required) return 1.0f;
  // The returns above leave head < available < required, so neither unsigned subtraction wraps.
  // Head 100, required 1100 and available 350 give 250 / 1000 = 0.25.
  return static_cast<float>(available - head) / static_cast<float>(required - head);
}

Status CRegionResolver::Resolve(Rect* source, Rect* target) {
  Status s = Check();
  if (s.failed()) return s;
  const Rect wanted = area.IsEmpty() ? output : area;
  *source = output;
  *target = wanted;
  if (container_->HasPairTable() == 0) return kStatusOk;

  Rect image_rect;
  CPairList table;
  s = ReadTable(&image_rect, &table);
  if (s.failed()) return s;
  const float f = AvailableFraction();
  if (f == 1.0f) return kStatusOk;

  // f lies in [0, 1], so the rounded key fits 16 bits: 0.25 gives 16384.
  const u16 key = static_cast<u16>(static_cast<i32>(f * 65535.0f + 0.5f));
  u16 value = 0;
  s = table.ValueOfKey(key, value);
  if (s.failed()) return s;
  const float limit = static_cast<float>(value) * kUnit;
  const float sx = static_cast<float>(output.Width()) / static_cast<float>(image_rect.Width());
  const float sy = static_cast<float>(output.Height()) / static_cast<float>(image_rect.Height());
  // With limit 0.5, an 800 x 150 output of an 800 x 600 image has sx 1 and sy 0.25. Then fx is 0.5
  // and fy is capped at 1, which gives 400 x 150.
  if (std::max(sx, sy) < limit) return kStatusOk;

  // Each axis at most at the limit, and never enlarged.
  const float fx = std::min(1.0f, limit / sx);
  const float fy = std::min(1.0f, limit / sy);
  *source = AtLeastOnePixel(output.ScaleRound(fx, fy), Rect(0, 0, INT32_MAX, INT32_MAX));
  *target = AtLeastOnePixel(wanted.ScaleRound(fx, fy), *source);
  return kStatusOk;
}

Status CRegionResolver::CheckSize(u32* byte_count) {
  *byte_count = 0;
  Status s = Check();
  if (s.failed()) return s;
  const u32 required = container_->GetRequiredSize();
  if (container_->HasPairTable() == 0) {
    *byte_count = required;
    return kStatusOk;
  }
  Rect image_rect;
  CPairList table;
  s = ReadTable(&image_rect, &table);
  if (s.failed()) return s;
  const float sx = static_cast<float>(output.Width()) / static_cast<float>(image_rect.Width());
  const float sy = static_cast<float>(output.Height()) / static_cast<float>(image_rect.Height());
  const float scale = std::min(1.0f, std::max(sx, sy));
  // Capping the scale at 1 keeps this within 65535 for outputs larger than the image.
  const u16 value = static_cast<u16>(static_cast<i32>(scale * 65535.0f + 0.5f));
  u16 key = 0;
  s = table.KeyOfValue(value, key);
  if (s.failed()) return s;
  const u32 head = container_->GetHeadLength();
  if (required <= head) {
    // The size is not known yet (or there is no coded data).
    *byte_count = required;
    return kStatusOk;
  }
  // key / 65535 of the coded data, exactly.
  *byte_count = static_cast<u32>(static_cast<u64>(key) * (required - head) / 65535u) + head;
  return kStatusOk;
}

}  // namespace vx

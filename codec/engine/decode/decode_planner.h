// Which images of an image sequence a decode needs, and where each lands in
// the output: from the last image that covers the whole canvas up to the
// image shown, only those visible somewhere in the requested area, in
// ascending order.
#pragma once

#include "format/container/locked_container.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

struct PlanEntry {
  u32 image = 0;
  Rect rect;  // in output coordinates
};

class CDecodePlanner {
 public:
  static constexpr u32 kNone = 0xFFFFFFFF;

  CDecodePlanner() = default;
  ~CDecodePlanner() { DropTable(); }
  CDecodePlanner(const CDecodePlanner&) = delete;
  CDecodePlanner& operator=(const CDecodePlanner&) = delete;

  // 20 for null, 40 for a file without the sequence flag, 2 for an empty
  // canvas; else the header's status.
  Status Attach(CLockedContainer* container);
  // An empty area means the whole output.
  Status SetRects(const Rect& output, const Rect& area);
  Status SetLastImage(u32 index);
  // The first image at or after k to decode: its index, its rectangle in
  // output coordinates and the part of that inside the area (never empty);
  // *done when no image is left.
  Status NextStep(u32 k, u32* image, Rect* rect, Rect* clipped, u32* done);
  // Image i's rectangle on the canvas.
  Status ImageRect(u32 i, Rect* rect);

  u32 table_length() const { return table_length_; }
  const PlanEntry* table() const { return table_; }

 private:
  Status Check() const;
  Status BuildTable();
  Status DirectStep(u32* image, Rect* rect, Rect* clipped, u32* done);
  // The area mapped to the canvas, at least one pixel, clipped to it.
  Rect AreaOnCanvas() const;
  Rect ToOutput(const Rect& canvas_rect) const;
  void DropTable();

  CLockedContainer* container_ = nullptr;
  Rect output_;
  Rect area_;
  u32 last_image_ = kNone;
  Rect canvas_;
  u32 image_count_ = 0;
  PlanEntry* table_ = nullptr;
  u32 table_length_ = 0;
};

}  // namespace vx

// What a file that is still arriving can give: the output that the bytes
// present support (from the file's pair table), and the bytes an output
// needs. Made on the stack for one question.
#pragma once

#include "format/container/locked_container.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

class CRegionResolver {
 public:
  CRegionResolver() = default;
  CRegionResolver(const CRegionResolver&) = delete;
  CRegionResolver& operator=(const CRegionResolver&) = delete;

  // 20 for null; else the header's status.
  Status Attach(CLockedContainer* container);
  // The canvas for a sequence, else image i's rectangle.
  Status GetImageRect(u32 i, Rect* rect);
  // The output and area that the data present support: both unchanged
  // without a pair table or with every byte present; else scaled down so
  // that no axis exceeds the table's limit (never up, never empty, the
  // target no larger than the area).
  Status Resolve(Rect* source, Rect* target);
  // Bytes of the file that the output needs.
  Status CheckSize(u32* byte_count);

  // The fraction of the coded data present, clamped to [0, 1].
  float AvailableFraction();

  Rect output;  // origin (0, 0)
  Rect area;    // in output coordinates; empty: the whole output
  u32 image = 0xFFFFFFFF;

 private:
  Status Check() const;
  Status ReadTable(Rect* image_rect, CPairList* table);

  CLockedContainer* container_ = nullptr;
  Rect canvas_;
  u32 sequence_ = 0;
};

}  // namespace vx

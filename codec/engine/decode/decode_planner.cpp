/*
 * Works out which images of a sequence still show in the requested area once the later ones are
 * drawn over them, and hands them out one per NextStep call. The setters store their input and
 * drop the table, so a stale plan is not served. The first NextStep below the last image builds
 * the table and later calls scan it; a first request for the last image itself needs one rectangle
 * test and no table. A container, an output rectangle and a last image must be set before a plan
 * can be made.
 */
#include "engine/decode/decode_planner.h"

#include <algorithm>

#include "engine/decode/decode_status.h"
#include "imagemodel/alloc.h"
#include "imagemodel/sample_buffer.h"

namespace vx {

namespace {

constexpr u32 kNoImage = 0xFFFFFFFF;

// Sorted unique values; returns the count.
u32 SortUnique(i32* v, u32 n) {
  std::sort(v, v + n);
  return static_cast<u32>(std::unique(v, v + n) - v);
}

// x has to be one of the sorted values, since lower_bound would otherwise give the next larger
// grid line.
u32 IndexOf(const i32* v, u32 n, i32 x) {
  return static_cast<u32>(std::lower_bound(v, v + n, x) - v);
}

// Owns the temporary arrays of one table build.
template <typename T>
struct Scratch {
  explicit Scratch(std::size_t n) : p(NewArray<T>(n)) {}
  ~Scratch() { delete[] p; }
  Scratch(const Scratch&) = delete;
  Scratch& operator=(const Scratch&) = delete;
  T* p;
};

}  // namespace

void CDecodePlanner::DropTable() {
  delete[] table_;
  table_ = nullptr;
  table_length_ = 0;
}

Status CDecodePlanner::Attach(CLockedContainer* container) {
  if (container == nullptr) return kDecodeNoContainer;
  container_ = container;
  DropTable();
  ContainerHeader header;
  Status s = container->GetHeader(&header);
  if (s.failed()) return s;
  // The low byte alone decides: a flag of 0x100 counts as no sequence.
  if ((header.sequence_flag & 0xFF) == 0) return kDecodeNoSequence;
  if (header.canvas.IsEmpty()) return kStatusOverflow;
  canvas_ = header.canvas;
  image_count_ = header.image_count;
  return kStatusOk;
}

Status CDecodePlanner::SetRects(const Rect& output, const Rect& area) {
  output_ = output;
  area_ = area.IsEmpty() ? output : area;
  DropTable();
  return kStatusOk;
}

Status CDecodePlanner::SetLastImage(u32 index) {
  last_image_ = index;
  DropTable();
  return kStatusOk;
}

Status CDecodePlanner::ImageRect(u32 i, Rect* rect) {
  if (container_ == nullptr) return kDecodeNoContainer;
  ImageInfo info;
  Status s = container_->GetImageInfo(i, &info);
  if (s.ok()) *rect = info.rect;
  return s;
}

Status CDecodePlanner::Check() const {
  if (container_ == nullptr) return kDecodeNoContainer;
  if (last_image_ == kNone) return kDecodeNoImageIndex;
  if (output_.IsEmpty()) return kDecodeEmptyOutput;
  return kStatusOk;
}

Rect CDecodePlanner::AreaOnCanvas() const {
  const float sx = static_cast<float>(output_.Width()) / static_cast<float>(canvas_.Width());
  const float sy = static_cast<float>(output_.Height()) / static_cast<float>(canvas_.Height());
  Rect a = area_.ScaleRound(1.0f / sx, 1.0f / sy);
  // A small area can round to nothing on the canvas. With the output eight times the canvas
  // height, one output row is an eighth of a canvas row, and the minimum of one keeps the image
  // under it in the plan.
  a.bottom = a.top + std::max(1, a.Height());
  a.right = a.left + std::max(1, a.Width());
  return a.Intersect(canvas_);
}

Rect CDecodePlanner::ToOutput(const Rect& r) const {
  const float sx = static_cast<float>(output_.Width()) / static_cast<float>(canvas_.Width());
  const float sy = static_cast<float>(output_.Height()) / static_cast<float>(canvas_.Height());
  return r.ScaleRound(sx, sy);
}

Status CDecodePlanner::NextStep(u32 k, u32* image, Rect* rect, Rect* clipped, u32* done) {
  *done = 0;
  if (last_image_ != kNone && k > last_image_) {
    *done = 1;
    return kStatusOk;
  }
  if (table_ == nullptr) {
    // With no table yet, the last image can be answered directly and gives the same result,
    // because nothing is drawn over it.
    if (k == last_image_) return DirectStep(image, rect, clipped, done);
    Status s = BuildTable();
    if (s.failed()) return s;
  }
  // Entries ascend by image, so the first one at or above k that survives clipping is the next to
  // decode.
  for (u32 i = 0; i < table_length_; ++i) {
    const PlanEntry& e = table_[i];
    if (e.image < k) continue;
    const Rect c = e.rect.Intersect(area_);
    if (c.IsEmpty()) continue;  // rounded away in the output
    *image = e.image;
    *rect = e.rect;
    *clipped = c;
    return kStatusOk;
  }
  *done = 1;
  return kStatusOk;
}

Status CDecodePlanner::DirectStep(u32* image, Rect* rect, Rect* clipped, u32* done) {
  Status s = Check();
  if (s.failed()) return s;
  Rect r;
  s = ImageRect(last_image_, &r);
  if (s.failed()) return s;
  *done = 1;
  // Done is already 1, so an empty intersection here or below ends the plan. The image must meet
  // the area on the canvas and again after scaling, the same two tests that a table entry passes.
  if (AreaOnCanvas().Intersect(r).IsEmpty()) return kStatusOk;
  const Rect out = ToOutput(r);
  const Rect c = out.Intersect(area_);
  if (c.IsEmpty()) return kStatusOk;
  *done = 0;
  *image = last_image_;
  *rect = out;
  *clipped = c;
  return kStatusOk;
}

// The coverage plane holds one sample per cell of the grid that the image
// edges cut the area into: every pixel of a cell is covered by the same
// images, so the cells give the pixels' answer at a fraction of the size
// (never more cells than pixels).
Status CDecodePlanner::BuildTable() {
  DropTable();
  Status s = Check();
  if (s.failed()) return s;

  u32 start = last_image_;
  Rect r;
  for (;; --start) {
    s = ImageRect(start, &r);
    if (s.failed()) return s;
    // An image equal to the canvas hides what came before it, so the walk back ends there. Testing
    // for 0 before the decrement keeps start from wrapping when no image fills the canvas.
    if (r == canvas_ || start == 0) break;
  }
  const u32 n = last_image_ - start + 1;
  const Rect area = AreaOnCanvas();

  // Each image's part of the area; the grid's edges.
  Scratch<Rect> parts(n);
  // Room for the two edges of the area and two per image on each axis, before duplicates are
  // removed.
  Scratch<i32> xs(2 * static_cast<std::size_t>(n) + 2), ys(2 * static_cast<std::size_t>(n) + 2);
  Scratch<u8> flags(n);
  if (parts.p == nullptr || xs.p == nullptr || ys.p == nullptr || flags.p == nullptr)
    return kStatusOutOfMemory;
  u32 nx = 0, ny = 0;
  xs.p[nx++] = area.left;
  xs.p[nx++] = area.right;
  ys.p[ny++] = area.top;
  ys.p[ny++] = area.bottom;
  for (u32 i = 0; i < n; ++i) {
    s = ImageRect(start + i, &r);
    if (s.failed()) return s;
    parts.p[i] = r.Intersect(area);
    if (parts.p[i].IsEmpty()) continue;
    xs.p[nx++] = parts.p[i].left;
    xs.p[nx++] = parts.p[i].right;
    ys.p[ny++] = parts.p[i].top;
    ys.p[ny++] = parts.p[i].bottom;
  }
  u32 entries = 0;
  if (!area.IsEmpty()) {
    nx = SortUnique(xs.p, nx);
    ny = SortUnique(ys.p, ny);
    // The area is not empty, so each axis keeps at least two distinct edges and the grid has at
    // least one cell.
    const u32 columns = nx - 1, rows = ny - 1;
    u32 cells = 0;
    if (!CheckedMul(columns, rows, &cells)) return kStatusOutOfMemory;
    CPlaneBuffer coverage(32, cells);
    s = coverage.Allocate();
    if (s.failed()) return s;
    u32* plane = reinterpret_cast<u32*>(coverage.data());
    std::fill(plane, plane + cells, kNoImage);
    // Painting in ascending order lets later images overwrite earlier ones. On a 200 by 150
    // canvas, a full image and a 60 by 40 one in the corner give x edges 0, 60, 200 and y edges 0,
    // 40, 150: image 0 fills four cells, image 1 takes the first, and both remain visible.
    for (u32 i = 0; i < n; ++i) {
      const Rect& p = parts.p[i];
      if (p.IsEmpty()) continue;
      const u32 x0 = IndexOf(xs.p, nx, p.left), x1 = IndexOf(xs.p, nx, p.right);
      const u32 y0 = IndexOf(ys.p, ny, p.top), y1 = IndexOf(ys.p, ny, p.bottom);
      for (u32 y = y0; y < y1; ++y) std::fill(plane + y * columns + x0, plane + y * columns + x1, i);
    }
    for (u32 c = 0; c < cells; ++c) {
      // The flag counts an image once, however many cells it still owns.
      if (plane[c] != kNoImage && flags.p[plane[c]] == 0) {
        flags.p[plane[c]] = 1;
        ++entries;
      }
    }
  }

  table_ = NewArray<PlanEntry>(entries);
  if (table_ == nullptr) return kStatusOutOfMemory;
  for (u32 i = 0; i < n; ++i) {
    if (flags.p[i] == 0) continue;
    // The parts were cut to the area, so the full rectangle is read again; NextStep clips it in
    // output coordinates.
    s = ImageRect(start + i, &r);
    if (s.failed()) {
      // A table left half filled would look complete to the next NextStep, which tests for null
      // alone.
      DropTable();
      return s;
    }
    table_[table_length_].image = start + i;
    table_[table_length_].rect = ToOutput(r);
    ++table_length_;
  }
  return kStatusOk;
}

}  // namespace vx

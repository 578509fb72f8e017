/*
 * Allocates the stages' sample buffers and hands out views of them, clearing stored samples when
 * work starts or moves to another top. The owner sets the sizes and bits, calls Allocate, then
 * reports each rectangle through UpdateRegion or Process. An empty stored rectangle means that
 * nothing was worked on yet, so the next one clears the stores. Views are built from the extents
 * saved by Allocate, not from the public size words.
 */
#include "format/bands/image_stage.h"

#include <algorithm>
#include <cstdint>

#include "imagemodel/alloc.h"
#include "imagemodel/image_op.h"
#include "imagemodel/pixel_converter.h"

namespace vx {

namespace {

// A row of width samples must fit a view's signed 32-bit row stride.
bool RowFits(u32 width, i16 bits) {
  // Bits round up to whole bytes, so 13 or -14 bits count as 2 bytes; 0 bits count as 1.
  const u32 bytes = (static_cast<u32>(bits < 0 ? -bits : bits) + 7) / 8;
  return static_cast<u64>(width) * (bytes == 0 ? 1 : bytes) <= INT32_MAX;
}

// Rectangles use signed coordinates, so larger extents saturate instead of turning negative.
i32 ToI32(u64 v) { return v > INT32_MAX ? INT32_MAX : static_cast<i32>(v); }

void FillBuffer(CSampleBuffer* buf) {
  if (buf != nullptr) buf->Fill(0);
}

// Makes and allocates a planar buffer; 0, 1 or the Allocate status.
Status MakeBuffer(u16 planes, i16 bits, u32 width, u32 height, CSampleBuffer** out) {
  *out = CreateSampleBuffer(planes, bits, width, height, true);
  if (*out == nullptr) return kStatusOutOfMemory;
  const Status status = (*out)->Allocate();
  if (status.failed()) {
    // The half-made buffer is deleted here, so a failed status always comes with a null *out.
    delete *out;
    *out = nullptr;
  }
  return status;
}

}  // namespace

// ---- CImageStage ----

CImageStage::~CImageStage() { CImageStage::Free(); }

void CImageStage::SetSampleBits(i16 bits) { bits_ = bits; }

Status CImageStage::Allocate() {
  // The qualified call frees only the two base buffers. A virtual call would also delete the
  // rectangle table that CRegionStage::Allocate has just made.
  CImageStage::Free();
  if (!RowFits(size_e, bits_) || !RowFits(size_a, bits_)) return kStatusOverflow;
  Status status = MakeBuffer(planes, bits_, size_e, size_d, &first_);
  if (status.ok()) status = MakeBuffer(planes, bits_, size_a, size_f, &second_);
  if (status.failed()) {
    CImageStage::Free();
    return status;
  }
  // The extents are saved only once both buffers exist, so they are 0 whenever the stage holds
  // none.
  first_width_ = size_e;
  first_height_ = size_d;
  second_width_ = size_a;
  second_height_ = size_f;
  return status;
}

void CImageStage::Free() {
  delete first_;
  delete second_;
  first_ = nullptr;
  second_ = nullptr;
  first_width_ = first_height_ = second_width_ = second_height_ = 0;
}

Status CImageStage::Reset() {
  // The samples stay as they are; the empty rectangle makes the next CDiffusionStage::Process
  // clear them.
  rect_.ClearRect();
  return kStatusOk;
}

ImageView CImageStage::PlanesView(CSampleBuffer* buf, u32 width, u32 height, const Rect& r) const {
  ImageView v;
  if (buf == nullptr) return v;
  const i32 stride = static_cast<i32>(width * buf->pixel_stride());
  v.Init(r, buf, stride, height, buf->plane_count(), nullptr, 0);
  return v;
}

// ---- CRegionStage ----

CRegionStage::~CRegionStage() { CRegionStage::Free(); }

Status CRegionStage::Allocate() {
  CRegionStage::Free();
  table_ = NewArray<Rect>(planes);
  if (table_ == nullptr) return kStatusOutOfMemory;
  table_size_ = planes;
  // Emptying the rectangles before use makes the first UpdateRegion of each plane count as its
  // first.
  CRegionStage::Reset().Ignore();
  const Status status = CImageStage::Allocate();
  if (status.failed()) CRegionStage::Free();
  return status;
}

void CRegionStage::Free() {
  delete[] table_;
  table_ = nullptr;
  table_size_ = 0;
  CImageStage::Free();
}

Status CRegionStage::Reset() {
  // Without a table table_size_ is 0, so Reset also works before Allocate.
  for (u16 k = 0; k < table_size_; ++k) table_[k].ClearRect();
  return CImageStage::Reset();
}

void CRegionStage::ClearPlane(CSampleBuffer* buf, u16 k) const {
  if (buf == nullptr || k >= buf->plane_count()) return;
  u8* data = buf->PlaneData(k);
  if (data == nullptr) return;
  GetStridedFill(buf->bytes_per_sample())->Fill(0, data, buf->pixel_stride(), buf->GetCount(k));
}

void CRegionStage::UpdateRegion(const Rect& r, u16 k) {
  if (table_ == nullptr || k >= table_size_) return;
  Rect& stored = table_[k];
  // Storing an empty r makes the next call for this plane a first one again.
  if (stored.IsEmpty()) {
    ClearPlane(first_, k);
    ClearPlane(second_, k);
  } else if (r.top != stored.top) {
    ClearPlane(first_, k);
  }
  stored = r;
}

void CRegionStage::MakeBufferView(ImageView* view, u16 k) const {
  *view = ImageView();
  if (table_ == nullptr || k >= table_size_ || first_ == nullptr) return;
  // The view starts at row 0 whatever the rectangle's top: rows 2 to 6 give a height of 4.
  const i32 height = std::min(table_[k].Height(), ToI32(first_height_));
  *view = PlanesView(first_, first_width_, first_height_, Rect(0, 0, height, ToI32(first_width_)));
}

void CRegionStage::MakeRegionView(ImageView* view, u16 k) const {
  *view = ImageView();
  if (table_ == nullptr || k >= table_size_ || second_ == nullptr) return;
  const i32 a = ToI32(second_width_);
  const i32 f = ToI32(second_height_);
  // The full view is size_b high, but never more than the store holds.
  const i32 b = std::min(ToI32(size_b), f);
  *view = PlanesView(second_, second_width_, second_height_, Rect(0, 0, b, a));
  if (view->rect.IsEmpty()) return;
  // The bounds are clamped to the store: with 10 columns, -5 to 40 becomes 0 to 10.
  const Rect& r = table_[k];
  *view = view->SubView(Rect(0, std::clamp(r.left, 0, a), f, std::clamp(r.right, 0, a)));
}

// ---- CDiffusionStage ----

CDiffusionStage::CDiffusionStage() {
  // The column is one sample wide and the row one sample high, so the owner need not set these two
  // sizes.
  size_e = 1;
  size_f = 1;
}

CDiffusionStage::~CDiffusionStage() { CDiffusionStage::Free(); }

void CDiffusionStage::SetSampleBits(i16 bits) {
  // Signed depths are negative, so subtracting widens them: 8 becomes 13 and -9 becomes -14. 0
  // takes the signed branch and gives -5.
  bits_ = static_cast<i16>(bits >= 1 ? bits + 5 : bits - 5);
}

Status CDiffusionStage::Allocate() {
  CDiffusionStage::Free();
  Status status = CImageStage::Allocate();
  u32 width = 0;
  if (status.ok()) {
    // The checked sum stops a size_c near 2^32 from wrapping to a tiny work row.
    if (!CheckedAdd(size_c, 2u, &width) || !RowFits(width, bits_))
      status = kStatusOverflow;
    else
      status = MakeBuffer(planes, bits_, width, size_f, &third_);
  }
  if (status.failed()) {
    CDiffusionStage::Free();
    return status;
  }
  third_width_ = width;
  return status;
}

void CDiffusionStage::Free() {
  delete third_;
  third_ = nullptr;
  third_width_ = 0;
  CImageStage::Free();
}

Status CDiffusionStage::Process(const Rect& r) {
  // The column is one sample wide and the rows one row high at least.
  if (first_ == nullptr || second_ == nullptr || third_ == nullptr || first_width_ == 0 ||
      second_height_ == 0)
    return kStatusBadData;
  // With 64-bit values width + 2 cannot overflow in the check below.
  const i64 width = r.Width();
  const i64 height = r.Height();
  // A size_c of 32 gives a work row of 34, so a part 33 wide needs 35 and is refused. An empty r
  // skips this check.
  if (!r.IsEmpty() && (r.left < 0 || static_cast<i64>(r.right) > second_width_ ||
                       width + 2 > third_width_ || height > first_height_))
    return kStatusBadData;
  if (rect_.IsEmpty()) {
    FillBuffer(first_);
    FillBuffer(second_);
    FillBuffer(third_);
  } else if (r.top != rect_.top) {
    FillBuffer(first_);
  }
  // Stored only after the checks, so a refused part changes neither the rectangle nor the error
  // state.
  rect_ = r;
  const i32 w = static_cast<i32>(width);
  const i32 h = static_cast<i32>(height);
  // The column is addressed from the part's own top, the row by output columns, and the work row
  // from 1 to leave a spare sample in front.
  const ImageView column = PlanesView(first_, first_width_, first_height_, Rect(0, 0, h, 1));
  const ImageView row =
      PlanesView(second_, second_width_, second_height_, Rect(0, r.left, 1, r.left + w));
  const ImageView work = PlanesView(third_, third_width_, second_height_, Rect(0, 1, 1, 1 + w));
  if (converter_ != nullptr) converter_->SetViews(row, column, work);
  return kStatusOk;
}

}  // namespace vx

/*
 * Stores image samples as one plane, as separate planes or as interleaved pixels, in memory that
 * the buffer owns or borrows from a caller. The base class copies and fills through PlaneData,
 * GetCount and the pixel stride, so these work across layouts. Changing a count, the number of
 * planes or the byte width drops owned memory, and Allocate must then run again. The factories
 * pick the class and return null on failure; those named Create set up the shape only, while those
 * named Wrap take the caller's pointers.
 */
#include "imagemodel/sample_buffer.h"

#include "imagemodel/alloc.h"
#include "imagemodel/image_op.h"

namespace vx {
namespace {

// Uses the magnitude of the bit count, as it may be negative, and rounds up to whole bytes: 8
// gives 1, 13 and -13 give 2. Widening to int first keeps the negation of -32768 in range.
u16 BytesOfBits(i16 bits) {
  const int b = bits < 0 ? -static_cast<int>(bits) : bits;
  return static_cast<u16>((b + 7) / 8);
}

// Planes below the count that the fixed arrays can hold.
u16 HeldPlanes(u16 planes) { return planes > kMaxChannels ? static_cast<u16>(kMaxChannels) : planes; }

// Bytes of count samples of `bytes` each, or false when it does not fit.
bool PlaneBytes(u32 count, u32 bytes, std::size_t* out) { return ByteSize(count, bytes, out); }

// Gives false when the product exceeds 32 bits, for example 65536 by 65536.
bool RectCount(const Rect& r, u32* count) {
  return CheckedMul(static_cast<u32>(r.Width()), static_cast<u32>(r.Height()), count);
}

}  // namespace

// ---- CSampleBuffer ----

CSampleBuffer::CSampleBuffer(u16 planes, i16 bits)
    : plane_count_(planes), bits_(bits), bytes_per_sample_(BytesOfBits(bits)),
      pixel_stride_(BytesOfBits(bits)) {}

void CSampleBuffer::SetPlaneCount(u16 count) { plane_count_ = count; }

// Sets the stride to a single sample, which suits separate planes; the interleaved class has to
// widen it again afterwards.
void CSampleBuffer::SetBits(i16 bits) {
  bits_ = bits;
  bytes_per_sample_ = BytesOfBits(bits);
  pixel_stride_ = bytes_per_sample_;
}

// Copies plane by plane into memory that must already exist; without it the call succeeds and does
// nothing. Each side steps by its own stride, so interleaved 8-bit RGB (stride 3) can go to
// separate planes (stride 1). Planes missing on either side are skipped.
Status CSampleBuffer::CopyFrom(const CSampleBuffer& other) {
  if (PlaneData(0) == nullptr) return kStatusOk;
  // Copying bit for bit between widths would mix up the samples.
  if (other.bytes_per_sample_ != bytes_per_sample_) return kStatusBadData;
  const CStridedCopy* copy = GetStridedCopy(bytes_per_sample_);
  const u16 planes = HeldPlanes(plane_count_);
  for (u16 p = 0; p < planes; ++p) {
    const u32 a = other.GetCount(p);
    const u32 b = GetCount(p);
    const u8* src = other.PlaneData(p);
    u8* dst = PlaneData(p);
    if (src == nullptr || dst == nullptr) continue;
    // The shorter count wins, so further samples in the destination keep their values.
    copy->Copy(src, other.pixel_stride_, dst, pixel_stride_, a < b ? a : b);
  }
  return kStatusOk;
}

void CSampleBuffer::Fill(u32 value) {
  if (PlaneData(0) == nullptr) return;
  const CStridedFill* fill = GetStridedFill(bytes_per_sample_);
  const u16 planes = HeldPlanes(plane_count_);
  for (u16 p = 0; p < planes; ++p) {
    u8* dst = PlaneData(p);
    if (dst != nullptr) fill->Fill(value, dst, pixel_stride_, GetCount(p));
  }
}

// ---- CPlaneBuffer ----

CPlaneBuffer::CPlaneBuffer(i16 bits, u32 count) : CSampleBuffer(1, bits), count_(count), data_(nullptr) {}

// The memory stays the caller's: owns_ is not set here, so Free merely forgets the pointer.
CPlaneBuffer::CPlaneBuffer(i16 bits, u32 count, void* caller_data)
    : CSampleBuffer(1, bits), count_(count), data_(static_cast<u8*>(caller_data)) {}

CPlaneBuffer::~CPlaneBuffer() { CPlaneBuffer::Free(); }

u32 CPlaneBuffer::GetCount(u16 plane) const { return plane == 0 ? count_ : 0; }

// Deliberately without effect, because this class has exactly one plane.
void CPlaneBuffer::SetPlaneCount(u16) {}

void CPlaneBuffer::SetBits(i16 bits) {
  // Compares with the old width, so it must run before the base call overwrites it. Going from 8
  // to 5 bits keeps the memory; going from 8 to 12 needs two bytes and drops it.
  if (BytesOfBits(bits) != bytes_per_sample_) Free();
  CSampleBuffer::SetBits(bits);
}

void CPlaneBuffer::SetCount(u16, u32 count) {
  if (count == count_) return;
  Free();
  count_ = count;
}

void CPlaneBuffer::SetAllCounts(u32 count) { SetCount(0, count); }

// The old block goes first, so its samples are lost even if the new allocation fails. owns_ is set
// only on success, and after a failure the buffer is empty but keeps its count.
Status CPlaneBuffer::Allocate() {
  if (data_ != nullptr) CPlaneBuffer::Free();
  std::size_t bytes = 0;
  if (!PlaneBytes(count_, bytes_per_sample_, &bytes)) return kStatusOutOfMemory;
  data_ = NewArray<u8>(bytes);
  if (data_ == nullptr) return kStatusOutOfMemory;
  owns_ = 1;
  return kStatusOk;
}

void CPlaneBuffer::Free() {
  if (owns_) delete[] data_;
  data_ = nullptr;
  owns_ = 0;
}

// Ignores the plane number. Callers rely on GetCount, which is 0 for any plane but the first, so a
// copy from a higher plane moves no samples.
u8* CPlaneBuffer::PlaneData(u16) const { return data_; }

void CPlaneBuffer::SetExternalData(u32 count, void* caller_data) {
  // Must come first: it deletes an owned block and clears owns_, so the caller's memory is not
  // deleted later.
  Free();
  count_ = count;
  data_ = static_cast<u8*>(caller_data);
}

// ---- CGrowablePlaneBuffer ----

CGrowablePlaneBuffer::CGrowablePlaneBuffer(i16 bits, const Rect& r) : CPlaneBuffer(bits) {
  u32 n = 0;
  // A size that does not fit in 32 bits leaves the count 0 (EnsureRect
  // refuses it).
  if (RectCount(r, &n)) count_ = n;
}

// Borrowed memory counts as capacity, so EnsureRect goes on using it for every rectangle that
// fits.
CGrowablePlaneBuffer::CGrowablePlaneBuffer(i16 bits, u32 count, void* caller_data)
    : CPlaneBuffer(bits, count, caller_data), capacity_(caller_data ? count : 0) {}

Status CGrowablePlaneBuffer::Allocate() {
  const Status s = CPlaneBuffer::Allocate();
  if (s.ok()) capacity_ = count_;
  return s;
}

void CGrowablePlaneBuffer::Free() {
  CPlaneBuffer::Free();
  capacity_ = 0;
}

// Grows but never shrinks. With a capacity of 100, an 8 by 8 rectangle changes nothing, not even
// the count, while 11 by 10 replaces the block with 110 samples and loses the contents.
Status CGrowablePlaneBuffer::EnsureRect(const Rect& r) {
  u32 n = 0;
  if (!RectCount(r, &n)) return kStatusOutOfMemory;
  if (n <= capacity_) return kStatusOk;
  SetAllCounts(n);
  return Allocate();
}

// ---- CPlanarBuffer ----

CPlanarBuffer::CPlanarBuffer(u16 planes, i16 bits, u32 count) : CSampleBuffer(planes, bits) {
  // The arrays hold kMaxChannels planes, so the loop is capped; a larger plane count is still
  // stored, and Allocate refuses it.
  for (u16 p = 0; p < HeldPlanes(planes); ++p) counts_[p] = count;
}

CPlanarBuffer::CPlanarBuffer(u16 planes, i16 bits, u32 count, void* const* caller_planes)
    : CSampleBuffer(planes, bits) {
  for (u16 p = 0; p < HeldPlanes(planes); ++p) {
    counts_[p] = count;
    data_[p] = caller_planes ? static_cast<u8*>(caller_planes[p]) : nullptr;
  }
}

// Takes over the shape, with each plane's own count, but no samples and no memory. A null shape
// gives one plane of 8 bits.
CPlanarBuffer::CPlanarBuffer(const CSampleBuffer* shape)
    : CSampleBuffer(shape ? shape->plane_count() : 1, shape ? shape->bits() : 8) {
  if (shape == nullptr) return;
  for (u16 p = 0; p < HeldPlanes(plane_count_); ++p) counts_[p] = shape->GetCount(p);
}

CPlanarBuffer::~CPlanarBuffer() { CPlanarBuffer::Free(); }

u32 CPlanarBuffer::GetCount(u16 plane) const {
  return plane < plane_count_ && plane < kMaxChannels ? counts_[plane] : 0;
}

void CPlanarBuffer::SetPlaneCount(u16 count) {
  if (count == plane_count_) return;
  // Free loops over the current plane count, so it must run before the change; lowering 3 to 1
  // first would leave two planes undeleted.
  Free();
  plane_count_ = count;
}

void CPlanarBuffer::SetBits(i16 bits) {
  if (BytesOfBits(bits) != bytes_per_sample_) Free();
  CSampleBuffer::SetBits(bits);
}

void CPlanarBuffer::SetCount(u16 plane, u32 count) {
  if (plane >= kMaxChannels || counts_[plane] == count) return;
  // A new count for one plane releases the memory of all of them, as they are allocated together.
  Free();
  counts_[plane] = count;
}

void CPlanarBuffer::SetAllCounts(u32 count) {
  for (u16 p = 0; p < HeldPlanes(plane_count_); ++p) SetCount(p, count);
}

// Succeeds for all planes or for none.
Status CPlanarBuffer::Allocate() {
  if (plane_count_ > kMaxChannels) return kStatusBadData;
  if (data_[0] != nullptr) Free();
  // Caller planes (not owned) are replaced by owned ones.
  for (u16 p = 0; p < plane_count_; ++p) data_[p] = nullptr;
  for (u16 p = 0; p < plane_count_; ++p) {
    std::size_t bytes = 0;
    u8* block = PlaneBytes(counts_[p], bytes_per_sample_, &bytes) ? NewArray<u8>(bytes) : nullptr;
    if (block == nullptr) {
      // owns_ is not yet set at this point, so Free would skip the planes already made; they have
      // to be deleted here.
      for (u16 q = 0; q < p; ++q) {
        delete[] data_[q];
        data_[q] = nullptr;
      }
      return kStatusOutOfMemory;
    }
    data_[p] = block;
  }
  owns_ = 1;
  return kStatusOk;
}

void CPlanarBuffer::Free() {
  if (owns_) {
    for (u16 p = 0; p < HeldPlanes(plane_count_); ++p) {
      delete[] data_[p];
      data_[p] = nullptr;
    }
  }
  owns_ = 0;
}

u8* CPlanarBuffer::PlaneData(u16 plane) const {
  return plane < plane_count_ && plane < kMaxChannels ? data_[plane] : nullptr;
}

void CPlanarBuffer::SetExternalPlanes(u32 count, void* const* caller_planes) {
  Free();
  // Runs over the whole array, so planes beyond the count end up empty and hold no stale pointers.
  for (u16 p = 0; p < kMaxChannels; ++p) {
    const bool held = p < plane_count_;
    counts_[p] = held ? count : 0;
    data_[p] = held && caller_planes ? static_cast<u8*>(caller_planes[p]) : nullptr;
  }
}

// ---- CInterleavedBuffer ----

namespace {
// Bits of one whole pixel of `planes` samples (saturating; a pixel wider
// than 32,767 bits cannot be allocated anyway).
i16 PixelBits(u16 planes, i16 bits) {
  // Counts whole bytes per sample: three planes of 12 bits make 3 * 2 * 8 = 48 bits. The
  // arithmetic is done in 32 bits, which holds even the largest product.
  const i32 b = static_cast<i32>(planes) * BytesOfBits(bits) * 8;
  return static_cast<i16>(b > 32760 ? 32760 : b);
}
}  // namespace

CInterleavedBuffer::CInterleavedBuffer(u16 planes, i16 bits, u32 count)
    : CSampleBuffer(planes, bits), inner_(PixelBits(planes, bits), count) {
  UpdatePixel();
}

CInterleavedBuffer::CInterleavedBuffer(u16 planes, i16 bits, u32 count, void* caller_data)
    : CSampleBuffer(planes, bits), inner_(PixelBits(planes, bits), count, caller_data) {
  // inner_ was built with the same pixel width, so the SetBits call inside UpdatePixel finds no
  // change and leaves the caller's pointer in place.
  UpdatePixel();
}

CInterleavedBuffer::CInterleavedBuffer(const CSampleBuffer* shape)
    : CSampleBuffer(shape ? shape->plane_count() : 1, shape ? shape->bits() : 8),
      inner_(PixelBits(plane_count_, bits_), shape ? shape->GetCount(0) : 0) {
  UpdatePixel();
}

// Makes one sample of inner_ stand for one whole pixel, so its count is in pixels. If the pixel's
// byte width changes, inner_ drops its memory.
void CInterleavedBuffer::UpdatePixel() {
  const u32 stride = static_cast<u32>(plane_count_) * bytes_per_sample_;
  pixel_stride_ = static_cast<u16>(stride > 0xFFFF ? 0xFFFF : stride);
  inner_.SetBits(PixelBits(plane_count_, bits_));
}

u32 CInterleavedBuffer::GetCount(u16 plane) const {
  return plane < plane_count_ ? inner_.count() : 0;
}

void CInterleavedBuffer::SetPlaneCount(u16 count) {
  if (count == plane_count_) return;
  Free();
  plane_count_ = count;
  UpdatePixel();
}

void CInterleavedBuffer::SetBits(i16 bits) {
  if (BytesOfBits(bits) != bytes_per_sample_) Free();
  CSampleBuffer::SetBits(bits);
  // Needed after the base call, which has just reset the stride to a single sample.
  UpdatePixel();
}

// The plane number is ignored: all planes share the pixels of inner_ and so have one common count.
void CInterleavedBuffer::SetCount(u16, u32 count) {
  if (count == inner_.count()) return;
  Free();
  inner_.SetAllCounts(count);
}

void CInterleavedBuffer::SetAllCounts(u32 count) { SetCount(0, count); }

Status CInterleavedBuffer::Allocate() {
  if (plane_count_ > kMaxChannels) return kStatusBadData;
  return inner_.Allocate();
}

void CInterleavedBuffer::Free() { inner_.Free(); }

u8* CInterleavedBuffer::PlaneData(u16 plane) const {
  u8* d = inner_.data();
  if (d == nullptr || plane >= plane_count_) return nullptr;
  // A plane begins at its own sample within the first pixel: with two-byte samples, plane 2 starts
  // at byte 4.
  return d + static_cast<std::size_t>(plane) * bytes_per_sample_;
}

void CInterleavedBuffer::SetExternalData(u32 count, void* caller_data) {
  inner_.SetExternalData(count, caller_data);
}

// ---- factories ----

CPlaneBuffer* CreatePlaneBuffer(i16 bits, u32 width, u32 height) {
  u32 count = 0;
  if (!CheckedMul(width, height, &count)) return nullptr;
  return New<CPlaneBuffer>(bits, count);
}

CPlaneBuffer* CreatePlaneBufferForRect(i16 bits, const Rect& r) {
  return CreatePlaneBuffer(bits, static_cast<u32>(r.Width()), static_cast<u32>(r.Height()));
}

// A single plane gets the plain class whatever `planar` says, since both layouts are then the
// same. The buffer has no memory until Allocate is called.
CSampleBuffer* CreateSampleBuffer(u16 planes, i16 bits, u32 width, u32 height, bool planar) {
  u32 count = 0;
  if (planes > kMaxChannels || !CheckedMul(width, height, &count)) return nullptr;
  if (planes == 1) return New<CPlaneBuffer>(bits, count);
  if (planar) return New<CPlanarBuffer>(planes, bits, count);
  return New<CInterleavedBuffer>(planes, bits, count);
}

CSampleBuffer* CreateSampleBufferForRect(u16 planes, i16 bits, const Rect& r, bool planar) {
  return CreateSampleBuffer(planes, bits, static_cast<u32>(r.Width()),
                            static_cast<u32>(r.Height()), planar);
}

CPlaneBuffer* WrapPlaneBuffer(i16 bits, u32 count, void* data) {
  return New<CPlaneBuffer>(bits, count, data);
}

CSampleBuffer* WrapInterleavedBuffer(u16 planes, i16 bits, u32 count, void* data) {
  if (planes > kMaxChannels) return nullptr;
  if (planes == 1) return New<CPlaneBuffer>(bits, count, data);
  return New<CInterleavedBuffer>(planes, bits, count, data);
}

CSampleBuffer* WrapPlanarBuffer(u16 planes, i16 bits, u32 count, void* const* planes_data) {
  if (planes > kMaxChannels) return nullptr;
  // The plain class takes one pointer, not an array, so the first entry is picked out here; a null
  // array gives a buffer without data.
  if (planes == 1) return New<CPlaneBuffer>(bits, count, planes_data ? planes_data[0] : nullptr);
  return New<CPlanarBuffer>(planes, bits, count, planes_data);
}

}  // namespace vx

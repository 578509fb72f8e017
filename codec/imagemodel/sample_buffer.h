// Sample buffers: up to 24 planes of 1-, 2- or 4-byte samples, allocated by
// the buffer or laid over the caller's memory.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// Abstract holder of planes. Constructors and setters never allocate; only
// Allocate does. Setters that really change the shape release owned data.
// Not copyable: re-point a buffer at caller memory with SetExternalData.
class CSampleBuffer {
 public:
  CSampleBuffer() : CSampleBuffer(1, 8) {}
  explicit CSampleBuffer(u16 planes) : CSampleBuffer(planes, 8) {}
  CSampleBuffer(u16 planes, i16 bits);
  CSampleBuffer(const CSampleBuffer&) = delete;
  CSampleBuffer& operator=(const CSampleBuffer&) = delete;

  virtual ~CSampleBuffer() = default;
  // Sample count of a plane, 0 for a plane not held.
  virtual u32 GetCount(u16 plane) const = 0;
  virtual void SetPlaneCount(u16 count);
  // Stores bits and sets bytes per sample and pixel stride to (|bits|+7)/8.
  virtual void SetBits(i16 bits);
  virtual void SetCount(u16 plane, u32 count) = 0;
  virtual void SetAllCounts(u32 count) = 0;
  // 0, 1 when memory runs out or the byte size does not fit in size_t, 4
  // when the plane count exceeds kMaxChannels.
  virtual Status Allocate() = 0;
  virtual void Free() = 0;
  // First sample of a plane; null without data (and, except for the one
  // plane of a CPlaneBuffer, for a plane not held).
  virtual u8* PlaneData(u16 plane) const = 0;
  // Copies min(counts) samples of every plane bit for bit; nothing when this
  // buffer has no data. 4 (and nothing copied) when the sample widths differ.
  virtual Status CopyFrom(const CSampleBuffer& other);
  // Writes value truncated to the sample width into every sample.
  virtual void Fill(u32 value);

  u16 plane_count() const { return plane_count_; }
  i16 bits() const { return bits_; }
  u16 bytes_per_sample() const { return bytes_per_sample_; }
  u16 pixel_stride() const { return pixel_stride_; }

 protected:
  u16 plane_count_;
  i16 bits_;
  u16 bytes_per_sample_;
  u16 pixel_stride_;
};

// One contiguous plane (the plane count stays 1).
class CPlaneBuffer : public CSampleBuffer {
 public:
  CPlaneBuffer() : CPlaneBuffer(8, 0) {}
  explicit CPlaneBuffer(i16 bits) : CPlaneBuffer(bits, 0) {}
  CPlaneBuffer(i16 bits, u32 count);
  CPlaneBuffer(i16 bits, u32 count, void* caller_data);
  ~CPlaneBuffer() override;

  u32 GetCount(u16 plane) const override;
  void SetPlaneCount(u16 count) override;
  void SetBits(i16 bits) override;
  void SetCount(u16 plane, u32 count) override;
  void SetAllCounts(u32 count) override;
  Status Allocate() override;
  void Free() override;
  u8* PlaneData(u16 plane) const override;

  // Releases owned data, then lays the buffer over caller memory (not owned).
  void SetExternalData(u32 count, void* caller_data);

  u32 count() const { return count_; }
  u8* data() const { return data_; }
  u32 owns() const { return owns_; }

 protected:
  u32 count_;
  u8* data_;
  u32 owns_ = 0;
};

// One plane that only grows: EnsureRect reallocates only for a larger size.
class CGrowablePlaneBuffer : public CPlaneBuffer {
 public:
  CGrowablePlaneBuffer() : CPlaneBuffer(8) {}
  explicit CGrowablePlaneBuffer(i16 bits) : CPlaneBuffer(bits) {}
  CGrowablePlaneBuffer(i16 bits, const Rect& r);
  CGrowablePlaneBuffer(i16 bits, u32 count, void* caller_data);

  Status Allocate() override;
  void Free() override;
  // When r's width x height exceeds the capacity: SetAllCounts and
  // Allocate (status 1 on failure or overflow); else 0 and nothing changes.
  Status EnsureRect(const Rect& r);

  u32 capacity() const { return capacity_; }

 private:
  u32 capacity_ = 0;
};

// Separately allocated planes (one owns flag for all).
class CPlanarBuffer : public CSampleBuffer {
 public:
  CPlanarBuffer() : CPlanarBuffer(1, 8, 0) {}
  explicit CPlanarBuffer(u16 planes) : CPlanarBuffer(planes, 8, 0) {}
  CPlanarBuffer(u16 planes, i16 bits) : CPlanarBuffer(planes, bits, 0) {}
  CPlanarBuffer(u16 planes, i16 bits, u32 count);
  // Over caller planes: one pointer for each plane below `planes`.
  CPlanarBuffer(u16 planes, i16 bits, u32 count, void* const* caller_planes);
  // The shape (planes, bits, per-plane counts) of another buffer, no data.
  explicit CPlanarBuffer(const CSampleBuffer* shape);
  ~CPlanarBuffer() override;

  u32 GetCount(u16 plane) const override;
  void SetPlaneCount(u16 count) override;
  void SetBits(i16 bits) override;
  void SetCount(u16 plane, u32 count) override;
  void SetAllCounts(u32 count) override;
  Status Allocate() override;
  void Free() override;
  u8* PlaneData(u16 plane) const override;

  // Releases owned data, then lays the buffer over caller planes (one for
  // each plane below the plane count), each holding count samples.
  void SetExternalPlanes(u32 count, void* const* caller_planes);

  u32 owns() const { return owns_; }

 private:
  u32 counts_[kMaxChannels] = {};
  u8* data_[kMaxChannels] = {};
  u32 owns_ = 0;
};

// Planes interleaved sample by sample in one block held by an embedded
// plane whose sample is a whole pixel.
class CInterleavedBuffer : public CSampleBuffer {
 public:
  CInterleavedBuffer() : CInterleavedBuffer(1, 8, 0) {}
  explicit CInterleavedBuffer(u16 planes) : CInterleavedBuffer(planes, 8, 0) {}
  CInterleavedBuffer(u16 planes, i16 bits) : CInterleavedBuffer(planes, bits, 0) {}
  CInterleavedBuffer(u16 planes, i16 bits, u32 count);
  CInterleavedBuffer(u16 planes, i16 bits, u32 count, void* caller_data);
  // The shape (planes, bits, plane-0 count) of another buffer, no data.
  explicit CInterleavedBuffer(const CSampleBuffer* shape);

  u32 GetCount(u16 plane) const override;
  void SetPlaneCount(u16 count) override;
  void SetBits(i16 bits) override;
  void SetCount(u16 plane, u32 count) override;
  void SetAllCounts(u32 count) override;
  Status Allocate() override;
  void Free() override;
  u8* PlaneData(u16 plane) const override;

  CPlaneBuffer& Inner() { return inner_; }
  const CPlaneBuffer& Inner() const { return inner_; }
  // Releases owned data, then lays the buffer over a caller block of count
  // pixels (not owned).
  void SetExternalData(u32 count, void* caller_data);

 private:
  void UpdatePixel();
  CPlaneBuffer inner_;
};

// Factories: a new buffer that the caller deletes, or null when memory runs
// out, the sample count width x height does not fit in 32 bits, or more than
// kMaxChannels planes are asked for. None allocates sample memory.
CPlaneBuffer* CreatePlaneBuffer(i16 bits, u32 width, u32 height);
CPlaneBuffer* CreatePlaneBufferForRect(i16 bits, const Rect& r);
// One plane: CPlaneBuffer; planar: CPlanarBuffer; else CInterleavedBuffer.
CSampleBuffer* CreateSampleBuffer(u16 planes, i16 bits, u32 width, u32 height, bool planar);
CSampleBuffer* CreateSampleBufferForRect(u16 planes, i16 bits, const Rect& r, bool planar);
CPlaneBuffer* WrapPlaneBuffer(i16 bits, u32 count, void* data);
CSampleBuffer* WrapInterleavedBuffer(u16 planes, i16 bits, u32 count, void* data);
CSampleBuffer* WrapPlanarBuffer(u16 planes, i16 bits, u32 count, void* const* plane_data);

}  // namespace vx

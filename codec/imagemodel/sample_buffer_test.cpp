/*
 * Exercises the plane buffers from shape arithmetic through allocation, filling and copying to
 * release. Pointers serve as evidence of ownership: an unchanged PlaneData means that a setter
 * kept the block, and null means that it was released. Out-of-memory paths are reached with
 * SetAllocationFailure, which the tests switch off again with 0 before they go on. Buffers laid
 * over stack arrays also depend on Free and the destructors leaving that memory alone.
 */
#include "imagemodel/sample_buffer.h"

#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <memory>
#include <type_traits>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

TEST(SampleBuffer, BytesPerSampleFollowsTheBits) {
  struct Case {
    i16 bits;
    u16 bytes;
  };
  // The width is (|bits|+7)/8: 9 gives 16/8 = 2, and -9 gives the same 2 because the sign is
  // dropped first. A bit count of 1 still takes a whole byte.
  for (const Case c : {Case{8, 1}, Case{9, 2}, Case{12, 2}, Case{16, 2}, Case{-9, 2}, Case{32, 4},
                       Case{1, 1}}) {
    CPlaneBuffer b(c.bits);
    EXPECT_EQ(b.bytes_per_sample(), c.bytes) << c.bits;
    EXPECT_EQ(b.pixel_stride(), c.bytes) << c.bits;
    EXPECT_EQ(b.bits(), c.bits);
  }
  CPlaneBuffer d;
  EXPECT_EQ(d.bits(), 8);
  EXPECT_EQ(d.plane_count(), 1);
  EXPECT_EQ(d.PlaneData(0), nullptr);
}

TEST(SampleBuffer, InterleavedLayout) {
  CInterleavedBuffer b(3, 8, 100);
  EXPECT_EQ(b.pixel_stride(), 3);
  EXPECT_EQ(b.bytes_per_sample(), 1);
  // The embedded plane counts whole pixels, so its sample is 3 planes x 1 byte = 3 bytes, while
  // the outer buffer still reports 1 byte per sample.
  EXPECT_EQ(b.Inner().bytes_per_sample(), 3);
  ASSERT_TRUE(b.Allocate().ok());
  EXPECT_EQ(b.PlaneData(2), b.PlaneData(0) + 2);
  EXPECT_EQ(b.GetCount(2), 100u);
  EXPECT_EQ(b.GetCount(3), 0u);
  EXPECT_EQ(b.PlaneData(3), nullptr);
  b.Fill(7);
  for (int i = 0; i < 300; ++i) ASSERT_EQ(b.PlaneData(0)[i], 7);

  // 16-bit samples: a 6-byte pixel; changing the plane count re-shapes it.
  CInterleavedBuffer w(3, 16, 10);
  EXPECT_EQ(w.pixel_stride(), 6);
  ASSERT_TRUE(w.Allocate().ok());
  // A fourth plane widens the pixel from 3 x 2 to 4 x 2 = 8 bytes, which the old block can't hold,
  // so the data goes and a new Allocate is needed.
  w.SetPlaneCount(4);
  EXPECT_EQ(w.PlaneData(0), nullptr);
  EXPECT_EQ(w.pixel_stride(), 8);
  w.SetBits(8);
  EXPECT_EQ(w.pixel_stride(), 4);

  CInterleavedBuffer shape(&b);
  EXPECT_EQ(shape.plane_count(), 3);
  EXPECT_EQ(shape.GetCount(0), 100u);
  EXPECT_EQ(shape.PlaneData(0), nullptr);
}

TEST(SampleBuffer, PlanarSettersKeepOrReleaseTheData) {
  CPlanarBuffer b(3, 16, 50);
  ASSERT_TRUE(b.Allocate().ok());
  EXPECT_EQ(b.owns(), 1u);
  u8* p1 = b.PlaneData(1);
  ASSERT_NE(p1, nullptr);
  b.SetCount(1, 50);
  EXPECT_EQ(b.PlaneData(1), p1);
  b.SetBits(9);  // still 2 bytes per sample
  EXPECT_EQ(b.PlaneData(1), p1);
  // One changed count drops the data of all three planes, as a single owns flag covers them; the
  // other counts stay as they were.
  b.SetCount(1, 60);
  for (u16 p = 0; p < 3; ++p) EXPECT_EQ(b.PlaneData(p), nullptr);
  EXPECT_EQ(b.GetCount(1), 60u);
  EXPECT_EQ(b.GetCount(0), 50u);
  ASSERT_TRUE(b.Allocate().ok());
  b.SetBits(8);
  EXPECT_EQ(b.PlaneData(0), nullptr);
  EXPECT_EQ(b.GetCount(5), 0u);
  EXPECT_EQ(b.PlaneData(5), nullptr);

  CPlanarBuffer shape(&b);
  EXPECT_EQ(shape.plane_count(), 3);
  EXPECT_EQ(shape.GetCount(1), 60u);
  EXPECT_EQ(shape.PlaneData(0), nullptr);

  CPlaneBuffer plane(16, 10);
  ASSERT_TRUE(plane.Allocate().ok());
  u8* d = plane.PlaneData(0);
  plane.SetBits(-9);
  EXPECT_EQ(plane.PlaneData(0), d);
  plane.SetAllCounts(10);
  EXPECT_EQ(plane.PlaneData(0), d);
  plane.SetBits(8);
  EXPECT_EQ(plane.PlaneData(0), nullptr);
}

TEST(SampleBuffer, PlanarAllocationFailureLeavesNoData) {
  CPlanarBuffer b(3, 8, 16);
  // Two planes are already allocated when the third request fails, so Allocate must give those
  // back and leave neither pointers nor the owns flag behind.
  SetAllocationFailure(3);  // the third plane
  EXPECT_EQ(b.Allocate().code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  for (u16 p = 0; p < 3; ++p) EXPECT_EQ(b.PlaneData(p), nullptr);
  EXPECT_EQ(b.owns(), 0u);
  EXPECT_TRUE(b.Allocate().ok());

  CPlaneBuffer one(8, 16);
  SetAllocationFailure(1);
  EXPECT_EQ(one.Allocate().code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  EXPECT_EQ(one.PlaneData(0), nullptr);
  EXPECT_EQ(one.owns(), 0u);
}

TEST(SampleBuffer, HugeSizesAreRefusedNotWrapped) {
  // Counts whose byte size wraps a 32-bit size_t (0x80000001 four-byte
  // samples would be a 4-byte block).
  if constexpr (sizeof(std::size_t) == 4) {
    CPlaneBuffer b(32, 0x80000001u);
    EXPECT_EQ(b.Allocate().code(), kStatusOutOfMemory);
    EXPECT_EQ(b.PlaneData(0), nullptr);
    CPlanarBuffer p(2, 16, 0x80000001u);
    EXPECT_EQ(p.Allocate().code(), kStatusOutOfMemory);
  }
  // 0x10000 x 0x10000 is 2^32, which would wrap to 0 in 32 bits; the next product, 2^32 + 0x10000,
  // would wrap to a plausible 65536 samples.
  EXPECT_EQ(CreatePlaneBuffer(8, 0x10000, 0x10000), nullptr);
  EXPECT_EQ(CreateSampleBuffer(3, 8, 0x10000, 0x10001, true), nullptr);
  CGrowablePlaneBuffer g(8);
  EXPECT_EQ(g.EnsureRect(Rect(0, 0, 0x10000, 0x10000)).code(), kStatusOutOfMemory);
}

TEST(SampleBuffer, MoreThan24PlanesAreRefused) {
  EXPECT_EQ(CreateSampleBuffer(25, 8, 4, 4, true), nullptr);
  EXPECT_EQ(CreateSampleBuffer(25, 8, 4, 4, false), nullptr);
  EXPECT_EQ(WrapPlanarBuffer(25, 8, 4, nullptr), nullptr);
  EXPECT_EQ(WrapInterleavedBuffer(25, 8, 4, nullptr), nullptr);
  // Constructors can't report a status, so 25 planes are accepted here and refused by Allocate.
  // Index 24 lies just past the 24 array entries, and the getters must answer it without reading
  // there.
  CPlanarBuffer p(25, 8, 4);
  EXPECT_EQ(p.Allocate().code(), kStatusBadData);
  EXPECT_EQ(p.PlaneData(24), nullptr);
  EXPECT_EQ(p.GetCount(24), 0u);
  CInterleavedBuffer i(25, 8, 4);
  EXPECT_EQ(i.Allocate().code(), kStatusBadData);
  p.Fill(1);  // no data: nothing happens
}

TEST(SampleBuffer, GrowableNeverShrinks) {
  CGrowablePlaneBuffer g(8, Rect(0, 0, 10, 20));
  EXPECT_EQ(g.count(), 200u);
  // The rectangle sets the count, but capacity describes memory and stays 0 until Allocate
  // succeeds.
  EXPECT_EQ(g.capacity(), 0u);
  ASSERT_TRUE(g.Allocate().ok());
  EXPECT_EQ(g.capacity(), 200u);
  u8* d = g.PlaneData(0);
  // 100 samples fit in 200, so EnsureRect leaves the count at 200 instead of lowering it to the
  // request.
  EXPECT_TRUE(g.EnsureRect(Rect(0, 0, 10, 10)).ok());
  EXPECT_EQ(g.PlaneData(0), d);
  EXPECT_EQ(g.count(), 200u);
  EXPECT_TRUE(g.EnsureRect(Rect(0, 0, 20, 20)).ok());
  EXPECT_EQ(g.count(), 400u);
  EXPECT_EQ(g.capacity(), 400u);
  EXPECT_NE(g.PlaneData(0), nullptr);
  g.Free();
  EXPECT_EQ(g.capacity(), 0u);
  EXPECT_EQ(g.PlaneData(0), nullptr);

  u8 caller[50];
  // Caller memory counts as capacity too. 5 x 10 = 50 only equals it, and growth needs a larger
  // size, so the buffer stays on the caller's array.
  CGrowablePlaneBuffer over(8, 50, caller);
  EXPECT_EQ(over.capacity(), 50u);
  EXPECT_TRUE(over.EnsureRect(Rect(0, 0, 5, 10)).ok());
  EXPECT_EQ(over.PlaneData(0), caller);
}

TEST(SampleBuffer, CopyAndFill) {
  CPlanarBuffer two(2, 8, 4), three(3, 8, 6);
  ASSERT_TRUE(two.Allocate().ok());
  ASSERT_TRUE(three.Allocate().ok());
  two.Fill(5);
  // 300 is 0x12C, and an 8-bit sample keeps 0x2C = 44.
  three.Fill(300);  // low byte
  EXPECT_EQ(three.PlaneData(2)[5], 44);
  // Planes 0 and 1 take min(4, 6) = 4 samples. Plane 2 isn't held by the source, whose count there
  // is 0, so it keeps 44.
  EXPECT_TRUE(three.CopyFrom(two).ok());
  for (u16 p = 0; p < 2; ++p) {
    for (int i = 0; i < 4; ++i) EXPECT_EQ(three.PlaneData(p)[i], 5);
    for (int i = 4; i < 6; ++i) EXPECT_EQ(three.PlaneData(p)[i], 44);
  }
  for (int i = 0; i < 6; ++i) EXPECT_EQ(three.PlaneData(2)[i], 44);

  CPlaneBuffer wide(16, 4);
  ASSERT_TRUE(wide.Allocate().ok());
  wide.Fill(300);
  u16 v = 0;
  std::memcpy(&v, wide.PlaneData(0) + 6, 2);
  EXPECT_EQ(v, 300);

  // Interleaved to planar, stepping by each side's pixel stride.
  CInterleavedBuffer inter(2, 8, 3);
  ASSERT_TRUE(inter.Allocate().ok());
  // Bytes 0 to 5 put 0, 2, 4 in plane 0 and 1, 3, 5 in plane 1, so a copy that ignored the source
  // stride of 2 would give different values below.
  for (int i = 0; i < 6; ++i) inter.PlaneData(0)[i] = static_cast<u8>(i);
  CPlanarBuffer planar(2, 8, 3);
  ASSERT_TRUE(planar.Allocate().ok());
  EXPECT_TRUE(planar.CopyFrom(inter).ok());
  EXPECT_EQ(planar.PlaneData(1)[2], 5);
  EXPECT_EQ(planar.PlaneData(0)[1], 2);

  // Into a buffer without data: nothing; between widths: refused.
  CPlaneBuffer none(8, 4);
  EXPECT_TRUE(none.CopyFrom(two).ok());
  EXPECT_EQ(wide.CopyFrom(two).code(), kStatusBadData);
  std::memcpy(&v, wide.PlaneData(0), 2);
  EXPECT_EQ(v, 300);
}

TEST(SampleBuffer, CallerMemoryAndRepointing) {
  u8 a[8] = {}, b[8] = {};
  {
    // The temporary array dies at the end of this statement, so the wrapper must have read the
    // pointer out of it by then. One plane yields a CPlaneBuffer even from the planar factory.
    std::unique_ptr<CSampleBuffer> w(WrapPlanarBuffer(1, 8, 8, std::array<void*, 1>{a}.data()));
    ASSERT_NE(w, nullptr);
    EXPECT_NE(dynamic_cast<CPlaneBuffer*>(w.get()), nullptr);
    EXPECT_EQ(w->PlaneData(0), a);
    w->Fill(3);
    w->Free();  // caller memory is never released
  }
  EXPECT_EQ(a[7], 3);
  {
    void* planes[2] = {a, b};
    std::unique_ptr<CSampleBuffer> w(WrapPlanarBuffer(2, 8, 8, planes));
    EXPECT_NE(dynamic_cast<CPlanarBuffer*>(w.get()), nullptr);
    EXPECT_EQ(w->PlaneData(1), b);
    w->Free();
    EXPECT_EQ(w->PlaneData(1), b);  // caller planes stay in place
  }
  {
    std::unique_ptr<CSampleBuffer> w(WrapInterleavedBuffer(2, 8, 4, a));
    EXPECT_NE(dynamic_cast<CInterleavedBuffer*>(w.get()), nullptr);
    EXPECT_EQ(w->PlaneData(1), a + 1);
    std::unique_ptr<CSampleBuffer> one(WrapInterleavedBuffer(1, 8, 4, a));
    EXPECT_NE(dynamic_cast<CPlaneBuffer*>(one.get()), nullptr);
  }
  // Re-pointing an owning buffer releases its own block first (no leak under
  // the sanitiser) and never takes ownership of the caller's.
  CPlaneBuffer p(8, 16);
  ASSERT_TRUE(p.Allocate().ok());
  p.SetExternalData(8, b);
  EXPECT_EQ(p.owns(), 0u);
  EXPECT_EQ(p.PlaneData(0), b);
  EXPECT_EQ(p.count(), 8u);

  CPlanarBuffer q(2, 8, 8);
  ASSERT_TRUE(q.Allocate().ok());
  void* planes[2] = {b, a};
  q.SetExternalPlanes(8, planes);
  EXPECT_EQ(q.PlaneData(0), b);
  EXPECT_EQ(q.PlaneData(1), a);
  EXPECT_EQ(q.owns(), 0u);
  // Allocating over caller planes replaces them with owned ones.
  ASSERT_TRUE(q.Allocate().ok());
  EXPECT_NE(q.PlaneData(0), b);

  // A copied buffer would leave two objects releasing one block, so copying has to fail at compile
  // time.
  static_assert(!std::is_copy_constructible_v<CPlaneBuffer>);
  static_assert(!std::is_copy_assignable_v<CPlanarBuffer>);
}

TEST(SampleBuffer, Factories) {
  std::unique_ptr<CSampleBuffer> one(CreateSampleBuffer(1, 16, 4, 3, true));
  ASSERT_NE(dynamic_cast<CPlaneBuffer*>(one.get()), nullptr);
  EXPECT_EQ(one->GetCount(0), 12u);
  // The right and bottom edges are exclusive: (4 - 1) x (5 - 1) = 12 samples.
  std::unique_ptr<CSampleBuffer> planar(CreateSampleBufferForRect(3, 8, Rect(1, 1, 4, 5), true));
  ASSERT_NE(dynamic_cast<CPlanarBuffer*>(planar.get()), nullptr);
  EXPECT_EQ(planar->GetCount(2), 12u);
  EXPECT_EQ(planar->PlaneData(0), nullptr);  // factories never allocate samples
  std::unique_ptr<CSampleBuffer> inter(CreateSampleBuffer(3, 8, 4, 3, false));
  ASSERT_NE(dynamic_cast<CInterleavedBuffer*>(inter.get()), nullptr);
  std::unique_ptr<CPlaneBuffer> rect(CreatePlaneBufferForRect(12, Rect(0, 0, 2, 7)));
  EXPECT_EQ(rect->GetCount(0), 14u);
  EXPECT_EQ(rect->bytes_per_sample(), 2);
  // An inverted Rect has no samples.
  std::unique_ptr<CPlaneBuffer> inverted(CreatePlaneBufferForRect(8, Rect(5, 5, 0, 0)));
  EXPECT_EQ(inverted->GetCount(0), 0u);

  SetAllocationFailure(1);
  EXPECT_EQ(CreatePlaneBuffer(8, 2, 2), nullptr);
  SetAllocationFailure(0);
}

}  // namespace
}  // namespace vx

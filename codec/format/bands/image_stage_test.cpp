/*
 * Tests the region and diffusion stages through their public buffers: a test fills them with a
 * nonzero marker, reports a rectangle, and sees from the zeros which stores were cleared. A
 * recording converter keeps the views that the diffusion stage hands over. Other tests change the
 * size words after Allocate, make allocations fail, or pass parts that do not fit.
 */
#include "format/bands/image_stage.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>

#include "imagemodel/alloc.h"
#include "imagemodel/pixel_converter.h"

namespace vx {
namespace {

// Records the views a stage hands over.
class CRecordingConverter : public CPixelConverter {
 public:
  CRecordingConverter() : CPixelConverter(6, 13) {}
  Status Convert(const ImageView&, const ImageView&) override { return kStatusOk; }
  // The views are kept for comparison, and the call count shows that a refused part never reaches
  // the converter.
  void SetViews(const ImageView& row, const ImageView& column, const ImageView& work) override {
    this->row = row;
    this->column = column;
    this->work = work;
    ++calls;
  }
  ImageView row, column, work;
  int calls = 0;
};

u32 At(CSampleBuffer* buf, u16 plane, u32 i) {
  const u8* p = buf->PlaneData(plane) + i * buf->pixel_stride();
  // Any width other than 1 byte is read as 2, which fits the 13-bit error samples; memcpy avoids
  // an unaligned read.
  if (buf->bytes_per_sample() == 1) return *p;
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

bool PlaneIs(CSampleBuffer* buf, u16 plane, u32 value) {
  // A plane without samples passes for any value, so the tests also check the sample counts.
  for (u32 i = 0; i < buf->GetCount(plane); ++i)
    if (At(buf, plane, i) != value) return false;
  return true;
}

TEST(ImageStage, SampleBits) {
  CImageStage base;
  base.SetSampleBits(-9);
  EXPECT_EQ(base.bits(), -9);
  CDiffusionStage diffusion;
  // The 0 case pins the boundary: only depths of 1 and more are widened upward.
  const struct { i16 in, out; } cases[] = {{-9, -14}, {8, 13}, {0, -5}, {1, 6}};
  for (auto c : cases) {
    diffusion.SetSampleBits(c.in);
    EXPECT_EQ(diffusion.bits(), c.out) << c.in;
  }
  EXPECT_EQ(diffusion.size_e, 1u);
  EXPECT_EQ(diffusion.size_f, 1u);
}

CRegionStage* MakeRegionStage(CRegionStage* s) {
  // The five sizes all differ, so a swapped width or height shows up in the counts and views.
  s->planes = 2;
  s->SetSampleBits(8);
  s->size_a = 10;  // row store width
  s->size_b = 3;   // full view height
  s->size_d = 6;   // column store height
  s->size_e = 12;  // column store width
  s->size_f = 4;   // row store height
  EXPECT_EQ(s->Allocate(), 0u);
  return s;
}

TEST(RegionStage, UpdateRegionClearsOnFirstUseAndOnANewTop) {
  CRegionStage s;
  MakeRegionStage(&s);
  ASSERT_TRUE(s.first_buffer() && s.second_buffer());
  // The column store has 12 x 6 = 72 samples per plane, the row store 10 x 4 = 40.
  EXPECT_EQ(s.first_buffer()->GetCount(0), 72u);
  EXPECT_EQ(s.second_buffer()->GetCount(0), 40u);
  auto fill = [&] {
    // Any nonzero marker would do, since clearing writes 0.
    s.first_buffer()->Fill(7);
    s.second_buffer()->Fill(7);
  };
  fill();
  s.UpdateRegion(Rect(0, 2, 4, 8), 0);
  EXPECT_TRUE(PlaneIs(s.first_buffer(), 0, 0));
  EXPECT_TRUE(PlaneIs(s.second_buffer(), 0, 0));
  EXPECT_TRUE(PlaneIs(s.first_buffer(), 1, 7));  // other plane untouched
  fill();
  s.UpdateRegion(Rect(0, 8, 4, 10), 0);  // same top: nothing cleared
  EXPECT_TRUE(PlaneIs(s.first_buffer(), 0, 7));
  EXPECT_TRUE(PlaneIs(s.second_buffer(), 0, 7));
  s.UpdateRegion(Rect(4, 0, 6, 5), 0);  // new band: column store only
  EXPECT_TRUE(PlaneIs(s.first_buffer(), 0, 0));
  EXPECT_TRUE(PlaneIs(s.second_buffer(), 0, 7));
  s.UpdateRegion(Rect(0, 0, 1, 1), 9);  // beyond the stage: ignored
  ASSERT_EQ(s.Reset(), 0u);
  fill();
  // The top is the same as before Reset, so only the emptied rectangle can cause the row store to
  // be cleared.
  s.UpdateRegion(Rect(4, 0, 6, 5), 0);  // first again after Reset
  EXPECT_TRUE(PlaneIs(s.second_buffer(), 0, 0));
}

TEST(RegionStage, ViewsAreBoundedByTheirStores) {
  CRegionStage s;
  MakeRegionStage(&s);
  ImageView v;
  s.UpdateRegion(Rect(2, 3, 6, 7), 1);
  s.MakeBufferView(&v, 1);
  // Rows 2 to 6 make 4 rows, counted from 0, over the full store width of 12.
  EXPECT_EQ(v.rect, Rect(0, 0, 4, 12));
  EXPECT_EQ(v.channel_count, 2);
  EXPECT_EQ(v.row_stride, 12);
  EXPECT_EQ(v.buffer, s.first_buffer());
  s.MakeRegionView(&v, 1);
  // Columns 3 to 7 come from the plane's rectangle, while the 4 rows are the height of the row
  // store.
  EXPECT_EQ(v.rect, Rect(0, 3, 4, 7));
  EXPECT_EQ(v.row_stride, 10);
  EXPECT_EQ(v.buffer, s.second_buffer());
  // A rectangle reaching past the stores.
  s.UpdateRegion(Rect(0, -5, 50, 40), 0);
  s.MakeBufferView(&v, 0);
  // The rectangle is 50 rows high, but the column store has only 6.
  EXPECT_EQ(v.rect, Rect(0, 0, 6, 12));
  s.MakeRegionView(&v, 0);
  // Left -5 is raised to 0 and right 40 lowered to 10.
  EXPECT_EQ(v.rect, Rect(0, 0, 4, 10));
  s.size_e = 500;  // changed after Allocate: the views keep to the stores
  s.size_b = 500;
  s.MakeBufferView(&v, 0);
  EXPECT_EQ(v.rect, Rect(0, 0, 6, 12));
  s.MakeRegionView(&v, 0);
  EXPECT_EQ(v.rect, Rect(0, 0, 4, 10));
  s.MakeRegionView(&v, 2);  // no such plane
  EXPECT_EQ(v.buffer, nullptr);
  EXPECT_TRUE(v.rect.IsEmpty());
}

TEST(RegionStage, FailedAllocationLeavesNoBuffers) {
  // The loop ends at the first Allocate that succeeds, so it need not know how many allocations
  // one takes.
  for (long n = 1; n <= 6; ++n) {
    CRegionStage s;
    s.planes = 2;
    s.SetSampleBits(16);
    // Such small rows fit the stride, so a failure here can only come from memory and must give 1,
    // not 2.
    s.size_a = s.size_b = s.size_d = s.size_e = s.size_f = 8;
    SetAllocationFailure(n);
    const Status status = s.Allocate();
    // Switched off before the checks, so that later allocations are not affected.
    SetAllocationFailure(0);
    if (status.ok()) break;
    EXPECT_EQ(status, 1u) << n;
    EXPECT_EQ(s.first_buffer(), nullptr);
    EXPECT_EQ(s.second_buffer(), nullptr);
    EXPECT_EQ(s.plane_rect(0), nullptr);
  }
}

struct DiffusionFixture {
  DiffusionFixture() {
    // size_e and size_f keep the 1 set by the constructor.
    s.planes = 3;
    s.SetSampleBits(8);
    s.size_a = 100;  // output width
    s.size_b = 80;
    s.size_c = 32;  // widest part
    s.size_d = 24;  // tallest part
    EXPECT_EQ(s.Allocate(), 0u);
    s.SetConverter(&conv);
  }
  // The stage does not own the converter and does not touch it when freed, so conv may be
  // destroyed first.
  CDiffusionStage s;
  CRecordingConverter conv;
};

TEST(DiffusionStage, HandsTheConverterViewsAroundEachPart) {
  DiffusionFixture f;
  ASSERT_TRUE(f.s.third_buffer());
  EXPECT_EQ(f.s.first_buffer()->GetCount(0), 24u);    // the column
  EXPECT_EQ(f.s.second_buffer()->GetCount(0), 100u);  // the row
  EXPECT_EQ(f.s.third_buffer()->GetCount(0), 34u);    // the work row
  EXPECT_EQ(f.s.first_buffer()->bits(), 13);
  f.s.first_buffer()->Fill(5);
  f.s.second_buffer()->Fill(5);
  f.s.third_buffer()->Fill(5);
  // The first rectangle must clear all three buffers, which were filled with 5.
  ASSERT_EQ(f.s.Process(Rect(0, 0, 20, 30)), 0u);
  EXPECT_TRUE(PlaneIs(f.s.first_buffer(), 2, 0));
  EXPECT_TRUE(PlaneIs(f.s.second_buffer(), 2, 0));
  EXPECT_TRUE(PlaneIs(f.s.third_buffer(), 2, 0));
  EXPECT_EQ(f.conv.row.rect, Rect(0, 0, 1, 30));
  EXPECT_EQ(f.conv.column.rect, Rect(0, 0, 20, 1));
  EXPECT_EQ(f.conv.work.rect, Rect(0, 1, 1, 31));
  EXPECT_EQ(f.conv.row.channel_count, 3);
  EXPECT_EQ(f.conv.row.buffer, f.s.second_buffer());
  EXPECT_EQ(f.conv.column.buffer, f.s.first_buffer());
  EXPECT_EQ(f.conv.work.buffer, f.s.third_buffer());

  // A part to the right keeps all error state.
  f.s.first_buffer()->Fill(5);
  f.s.second_buffer()->Fill(5);
  ASSERT_EQ(f.s.Process(Rect(0, 30, 20, 60)), 0u);
  EXPECT_TRUE(PlaneIs(f.s.first_buffer(), 0, 5));
  // The row view follows the part to columns 30 to 60.
  EXPECT_EQ(f.conv.row.rect, Rect(0, 30, 1, 60));
  // A new row of parts clears the column only.
  ASSERT_EQ(f.s.Process(Rect(20, 0, 44, 32)), 0u);
  EXPECT_TRUE(PlaneIs(f.s.first_buffer(), 0, 0));
  // The row still holds 5, because the recording converter writes nothing and a new top leaves the
  // row alone.
  EXPECT_TRUE(PlaneIs(f.s.second_buffer(), 0, 5));
  EXPECT_EQ(f.conv.column.rect, Rect(0, 0, 24, 1));
  // 32 columns plus two spare samples use the 34-sample work row completely.
  EXPECT_EQ(f.conv.work.rect, Rect(0, 1, 1, 33));
  EXPECT_EQ(f.conv.calls, 3);
}

TEST(DiffusionStage, RefusesPartsBeyondItsBuffers) {
  DiffusionFixture f;
  // Each rectangle breaks exactly one limit, so each check is tested by itself.
  const Rect bad[] = {Rect(0, 90, 10, 110),  // past the output's width
                      Rect(0, -1, 10, 20),   // left of it
                      Rect(0, 0, 10, 33),    // wider than the work row
                      Rect(0, 0, 25, 10)};   // taller than the column
  for (const Rect& r : bad) EXPECT_EQ(f.s.Process(r), 4u);
  EXPECT_EQ(f.conv.calls, 0);
  CDiffusionStage unallocated;
  EXPECT_EQ(unallocated.Process(Rect(0, 0, 1, 1)), 4u);
  // Size words changed after Allocate do not widen the views.
  f.s.size_a = 1000;
  f.s.size_c = 1000;
  f.s.size_d = 1000;
  EXPECT_EQ(f.s.Process(Rect(0, 90, 10, 110)), 4u);
  // The height of 30 exceeds the 24 rows the column was made with, although size_d now says 1000.
  EXPECT_EQ(f.s.Process(Rect(0, 0, 30, 10)), 4u);
  EXPECT_EQ(f.conv.calls, 0);
}

}  // namespace
}  // namespace vx

/*
 * Checks the decode job on a single thread, first its planning and monitor, then its part
 * dispenser. Plan cases give the job a null container, feed the setters, SetImage and Configure,
 * and read back level, mode and scales. Dispenser cases build a small file in memory, open it and
 * take the job through Configure, Start and Run before asking for parts. With no second thread to
 * post a hand-over, a wait must already be satisfied or cancelled, or the test hangs.
 */
#include "engine/decode/decode_job.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/decode/native_file_builder_testonly.h"
#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"
#include "scaling/resampler.h"

namespace vx {
namespace {

struct Plan {
  i16 level;
  u32 mode;
  float sx, sy;
};

// Sizes come in as width then height, but Rect takes top, left, bottom, right, hence the swapped
// order below. The extent equals the area, so the whole output is asked for. The plan is copied
// out even when a call failed; check the status before using it.
Status PlanOf(i32 w0, i32 h0, i32 w, i32 h, u32 method, Plan* out) {
  CDecodeJob job(nullptr);
  ImageInfo info;
  info.rect = Rect(0, 0, h0, w0);
  info.part_count = 1;
  info.block.kind = 4;
  job.SetScaleMethod(method, 0);
  job.SetRects(Rect(0, 0, h, w), Rect(0, 0, h, w));
  Status s = job.SetImage(0, info);
  if (s.ok()) s = job.Configure();
  *out = {job.level(), job.plan_mode(), job.scale_x(), job.scale_y()};
  return s;
}

TEST(DecodeJob, PlanExamples) {
  struct Case {
    i32 w0, h0, w, h;
    u32 method;
    Plan plan;
  };
  // Level is a power of two applied to both axes, and the scales cover what remains. For 1200 x
  // 600, level 1 gives 2000 x 1600, then 1200/2000 = 0.6 and 600/1600 = 0.375. Reduced sizes round
  // to nearest: at level -8, 1000/256 = 3.9 counts as 4 and 800/256 = 3.1 as 3, hence 1/4 and 1/3.
  // Methods 7 and 1 give the same numbers but differ in whether a reduce step follows the
  // enlargement.
  const Case cases[] = {
      {1000, 800, 400, 320, 6, {0, kPlanReduce, 0.4f, 0.4f}},
      {1000, 800, 200, 160, 6, {-1, kPlanReduce, 0.4f, 0.4f}},
      {1000, 800, 1000, 800, 6, {0, kPlanSame, 1.0f, 1.0f}},
      {1000, 800, 4000, 3200, 7, {2, kPlanEnlarge, 1.0f, 1.0f}},
      {1000, 800, 3000, 2400, 7, {2, kPlanEnlargeReduce, 0.75f, 0.75f}},
      {1000, 800, 3000, 2400, 1, {2, kPlanEnlarge, 0.75f, 0.75f}},
      {1000, 800, 1, 1, 6, {-8, kPlanReduce, 0.25f, 1.0f / 3.0f}},
      {1000, 800, 1200, 600, 7, {1, kPlanEnlargeReduce, 0.6f, 0.375f}},
      {1000, 800, 1200, 600, 1, {1, kPlanEnlarge, 0.6f, 0.375f}},
      {1, 1, 1, 1, 6, {0, kPlanSame, 1.0f, 1.0f}},
      {7, 5, 1, 1, 6, {-1, kPlanReduce, 0.25f, 1.0f / 3.0f}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w0 << "x" << c.h0 << " -> " << c.w << "x" << c.h << " method " << c.method);
    Plan p;
    ASSERT_EQ(PlanOf(c.w0, c.h0, c.w, c.h, c.method, &p).code(), 0u);
    EXPECT_EQ(p.level, c.plan.level);
    EXPECT_EQ(p.mode, c.plan.mode);
    EXPECT_FLOAT_EQ(p.sx, c.plan.sx);
    EXPECT_FLOAT_EQ(p.sy, c.plan.sy);
  }
}

TEST(DecodeJob, RefusesPlansThatCannotBeMade) {
  Plan p;
  // A damaged file's empty image would be doubled forever.
  EXPECT_EQ(PlanOf(0, 800, 100, 100, 6, &p).code(), kStatusOverflow);
  EXPECT_EQ(PlanOf(1000, 0, 100, 100, 6, &p).code(), kStatusOverflow);
  // Enlargements whose coordinates leave 32 bits.
  EXPECT_EQ(PlanOf(1, 1, INT32_MAX, INT32_MAX, 7, &p).code(), kStatusSizeOutOfRange);
  // Level 29 reaches only 3 * 2^29, about 1.61e9, which is short of the target, and level 30 would
  // need about 3.2e9, beyond a signed 32-bit coordinate.
  EXPECT_EQ(PlanOf(3, 1, INT32_MAX, 1, 7, &p).code(), kStatusSizeOutOfRange);
  // The largest power of two that still fits: 1 doubled 30 times is exactly the target.
  EXPECT_EQ(PlanOf(1, 1, 1 << 30, 1 << 30, 7, &p).code(), 0u);
  EXPECT_EQ(p.level, 30);
}

TEST(DecodeJob, MapToOutputShiftsThenScales) {
  CDecodeJob job(nullptr);
  ImageInfo info;
  info.rect = Rect(0, 0, 800, 1000);
  job.SetScaleMethod(7, 0);
  job.SetRects(Rect(0, 0, 2400, 3000), Rect(0, 0, 2400, 3000));
  ASSERT_EQ(job.SetImage(0, info).code(), 0u);
  ASSERT_EQ(job.Configure().code(), 0u);
  // Level 2 and scale 0.75: 256 becomes 1024, then 768.
  EXPECT_EQ(job.MapToOutput(Rect(0, 0, 256, 256)), Rect(0, 0, 768, 768));
  EXPECT_EQ(job.MapToOutput(Rect(256, 512, 512, 768)), Rect(768, 1536, 1536, 2304));
}

TEST(DecodeJob, FormatKeepsTheExtraModeAndRefusesLongLists) {
  CDecodeJob job(nullptr);
  u16 list[25] = {};
  EXPECT_EQ(job.SetFormat(16, 25, list, nullptr).code(), kStatusTooManyChannels);
  EXPECT_EQ(job.SetFormat(16, 24, list, nullptr).code(), 0u);
  EXPECT_EQ(job.extra_count(), 24);
}

TEST(DecodeJob, MonitorOrdersHandOversAndCancelReleasesWaiters) {
  CDecodeJob job(nullptr);
  ASSERT_EQ(job.Start().code(), 0u);
  // Without Run there is no results table: the waits answer the status.
  EXPECT_EQ(job.WaitForTurn(kNoKey).code(), 0u);
  // kNoKey has the bit pattern of -1, the initial value of turn_, so the holder of the first part
  // waits for nobody.
  job.SetTurn(3);
  EXPECT_EQ(job.WaitForTurn(3).code(), 0u);
  job.Cancel(0);
  EXPECT_EQ(job.Step().code(), 0u);
  job.Cancel(7);
  job.Cancel(9);
  EXPECT_EQ(job.Step().code(), 7u);
  EXPECT_EQ(job.WaitForTurn(12345).code(), 7u);  // returns at once once cancelled
  job.AddWrittenRect(Rect(0, 0, 10, 10));
  // An empty rectangle must leave the union unchanged.
  job.AddWrittenRect(Rect());
  job.AddWrittenRect(Rect(5, 20, 30, 40));
  Rect r;
  job.GetSourceRect(&r);
  EXPECT_EQ(r, Rect(0, 0, 30, 40));
  job.Stop();
  job.Stop();  // harmless
  // One Start and two Stops end at zero; the unsigned count must not wrap.
  EXPECT_EQ(job.start_count(), 0u);
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

using namespace enginetest;

// A job over a 4 x 2-part file, set up by one renderer's Run.
struct JobFixture {
  // Configure works from what the setters and SetImage stored, so it follows them. The extent
  // matches the image size, so nothing is scaled and the area alone decides which parts are
  // needed.
  explicit JobFixture(const Rect& area, ColorMode mode = 16, Palette* palette = nullptr)
      : file(BuildNativeFile(MakeImage(4, 128, 64), 32)), stream(file.data(), static_cast<u32>(file.size())),
        job(&container) {
    EXPECT_EQ(container.Open(&stream).code(), 0u);
    EXPECT_EQ(container.GetImageInfo(0, &info).code(), 0u);
    job.SetScaleMethod(6, 0);
    EXPECT_EQ(job.SetFormat(mode, 0, nullptr, palette).code(), 0u);
    job.SetRects(Rect(0, 0, 64, 128), area);
    EXPECT_EQ(job.SetImage(0, info).code(), 0u);
    EXPECT_EQ(job.Configure().code(), 0u);
    EXPECT_EQ(job.Start().code(), 0u);
    slots.band_decoder = &decoder;
    slots.smoother = &smoother;
    slots.buffer1 = &b1;
    slots.buffer2 = &b2;
    slots.enlarger = &enlarger;
    slots.reducer = &reducer;
    slots.color_converter = &cc;
    slots.extra_converter = &ec;
    slots.first_pass = &first_pass;
    EXPECT_EQ(job.Run(slots).code(), 0u);
  }
  ~JobFixture() {
    delete decoder;
    delete smoother;
    // Run may hand out operations and converters that are not transient; those are not the
    // renderer's to delete.
    for (CImageOp* op : {enlarger, reducer})
      if (op != nullptr && op->IsTransient()) delete op;
    for (CPixelConverter* c : {cc, ec})
      if (c != nullptr && c->IsTransient()) delete c;
    job.Stop();
  }
  // Declaration order matters: the stream reads the file's bytes and the job points at the
  // container, so each is destroyed before what it uses.
  Bytes file;
  CMemoryStream stream;
  CLockedContainer container;
  ImageInfo info;
  CDecodeJob job;
  RendererSlots slots;
  CBandDecoder* decoder = nullptr;
  CEdgeSmoother* smoother = nullptr;
  CPlanarBuffer b1, b2;
  CImageOp *enlarger = nullptr, *reducer = nullptr;
  CPixelConverter *cc = nullptr, *ec = nullptr;
  u32 first_pass = 0;
};

TEST(PartDispenser, HandsOutPartsInsideTheAreaOnceWithTheLastHandedOutAsKey) {
  // Parts are 32 x 32 in a 4 x 2 grid; the area covers columns 1 and 2.
  JobFixture f(Rect(0, 40, 64, 90));
  std::vector<std::pair<u32, u32>> got;
  for (;;) {
    PartTicket t;
    ASSERT_EQ(f.job.NextPart(0, &t).code(), 0u);
    if (t.part >= f.job.part_count()) break;
    got.emplace_back(t.part, t.key);
  }
  // Parts count along rows, so columns 1 and 2 of the second row are 5 and 6. Part 5 has key 2,
  // not 4: part 4 is never handed out, so waiting for it would never end.
  const std::vector<std::pair<u32, u32>> want = {{1, kNoKey}, {2, 1}, {5, 2}, {6, 5}};
  EXPECT_EQ(got, want);
  PartTicket t;
  ASSERT_EQ(f.job.NextPart(0, &t).code(), 0u);  // still nothing left
  EXPECT_EQ(t.part, f.job.part_count());
  EXPECT_EQ(f.job.Finish().code(), 0u);  // the dispenser starts again
  ASSERT_EQ(f.job.NextPart(0, &t).code(), 0u);
  EXPECT_EQ(t.part, 1u);
  EXPECT_EQ(t.key, kNoKey);
}

TEST(PartDispenser, FirstPassEndsOnceAndLateAskersWait) {
  const TestImage indexed = MakeImage(3, 8, 8);
  Palette p;
  p.count = 16;
  ASSERT_EQ(p.AllocateEntries().code(), 0u);
  // Eight fixed colours and eight reserved entries still to be built, which makes the decode
  // two-pass.
  for (u32 i = 0; i < 16; ++i) p.entries[i] = i < 8 ? indexed.palette[i] : PaletteEntry{0, 0, 0, kEntryReserved};
  // The job keeps the palette pointer, so p is declared first and outlives the fixture.
  JobFixture f(Rect(0, 0, 64, 128), 12, &p);
  ASSERT_EQ(f.first_pass, 1u);
  ASSERT_EQ(f.job.palette_pending(), 1u);
  PartTicket t;
  for (u32 k = 0; k < 8; ++k) {
    ASSERT_EQ(f.job.NextPart(1, &t).code(), 0u);
    EXPECT_EQ(t.wait, 0u);
    EXPECT_EQ(t.part, k);
  }
  ASSERT_EQ(f.job.NextPart(1, &t).code(), 0u);
  EXPECT_EQ(t.wait, 1u);  // the first pass is over for this renderer
  f.job.FinishFirstPass();
  EXPECT_EQ(f.job.palette_pending(), 0u);
  // The total covers both passes, so the end of the first is half.
  EXPECT_EQ(f.job.Progress(), f.job.ProgressTotal() >> 1);
  f.job.FinishFirstPass();  // nothing more
  // A late first-pass asker must not take a part from the second pass; the next request still gets
  // part 0 with no key.
  ASSERT_EQ(f.job.NextPart(1, &t).code(), 0u);  // another first-pass asker
  EXPECT_EQ(t.wait, 1u);
  ASSERT_EQ(f.job.NextPart(0, &t).code(), 0u);  // the second pass starts at part 0
  EXPECT_EQ(t.part, 0u);
  EXPECT_EQ(t.key, kNoKey);
}

}  // namespace
}  // namespace vx

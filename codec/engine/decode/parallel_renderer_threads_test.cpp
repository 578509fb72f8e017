/*
 * Checks the threaded renderer against the single-thread one: the same file and request go through
 * both, and pixels, bands and failure codes must agree. Tests that look inside a run, such as a
 * damaged part, a deletion in mid-decode or a thread that cannot start, drive the renderer by hand
 * through Fixture, with SetUp first and then Round again and again. The live thread count is
 * compared with 0 afterwards to show that the workers were joined.
 */
#include "engine/decode/parallel_renderer.h"

#include <gtest/gtest.h>

#include <chrono>

#include "engine/decode/native_file_builder_testonly.h"
#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enginetest;

// The destructor also runs when an ASSERT leaves the test early, so a forced count does not leak
// into the next test. The count must be in place before Attach, which reads it to decide how many
// children to build.
struct ProcessorCount {
  explicit ProcessorCount(u16 n) { SetProcessorCountForTesting(n); }
  ~ProcessorCount() { SetProcessorCountForTesting(0); }
};

DecodeOutput Parallel(u16 processors, const Bytes& file, const DecodeRequest& q) {
  ProcessorCount forced(processors);
  return DecodeThrough(New<CMultiRenderer>(), file, q);
}

struct OutputPalette {
  explicit OutputPalette(const std::vector<PaletteEntry>& colours) {
    p.count = static_cast<u16>(colours.size());
    EXPECT_EQ(p.AllocateEntries(), 0u);
    for (size_t i = 0; i < colours.size(); ++i) p.entries[i] = colours[i];
  }
  Palette p;
};

// Neither side is a multiple of the 32-pixel tile (130 = 4 x 32 + 2, 100 = 3 x 32 + 4), so the
// right and bottom edges do not fall on tile borders.
TEST(ParallelRenderer, OutputIsBitIdenticalToTheSingleThreadRenderer) {
  const TestImage rgb = MakeImage(4, 130, 100, 2);
  const TestImage grey = MakeImage(1, 130, 100, 1);
  const TestImage indexed = MakeImage(3, 130, 100);
  const TestImage grey12 = MakeImage(2, 130, 100, 1);
  const TestImage rgba = MakeImage(5, 130, 100);
  const TestImage bands = MakeImage(6, 130, 100);
  const TestImage extras = MakeImage(0, 130, 100, 2);
  const Bytes rgb_file = BuildNativeFile(rgb, 32);
  // A file of which less than 0.4 is present: its seams are smoothed.
  const Bytes partial(rgb_file.begin(), rgb_file.begin() + static_cast<long>(rgb_file.size() * 3 / 10));
  // Case::file indexes this array, so its order must match the table below; index 7 is the partial
  // file.
  const Bytes files[] = {rgb_file,                    BuildNativeFile(grey, 32), BuildNativeFile(indexed, 32),
                         BuildNativeFile(grey12, 32), BuildNativeFile(rgba, 32), BuildNativeFile(bands, 32),
                         BuildNativeFile(extras, 32), partial};
  OutputPalette pal(indexed.palette);
  struct Case {
    int file;
    ColorMode mode;
    u16 extras;
    i32 w, h;
    u32 method;
    bool crop;
  };
  // Sizes other than 130 x 100 scale the image: 260 x 200 doubles it, 65 x 50 halves it, and 200 x
  // 150 uses slightly different factors across and down (1.54 and 1.5).
  const Case cases[] = {
      {0, 16, 0, 130, 100, 6, false}, {0, 16, 1, 130, 100, 6, true},  {0, 16, 2, 78, 60, 6, false},
      {0, 14, 0, 130, 100, 6, false}, {0, 15, 0, 130, 100, 6, false}, {0, 12, 0, 91, 70, 6, false},
      {0, 13, 0, 130, 100, 6, true},  {0, 13, 1, 260, 200, 7, false}, {0, 6, 0, 39, 30, 6, false},
      {0, 16, 1, 260, 200, 7, true},  {0, 16, 0, 195, 150, 7, false}, {0, 16, 0, 195, 150, 1, false},
      {0, 15, 0, 195, 150, 5, false}, {1, 16, 0, 130, 100, 6, false}, {1, 16, 1, 260, 200, 6, false},
      {1, 13, 0, 130, 100, 6, false}, {1, 6, 1, 65, 50, 6, true},     {2, 16, 0, 130, 100, 6, false},
      {2, 12, 0, 130, 100, 6, true},  {2, 16, 0, 65, 50, 6, false},   {3, 7, 1, 130, 100, 6, false},
      {3, 16, 0, 200, 150, 1, false}, {3, 13, 0, 130, 100, 6, false}, {4, 17, 0, 130, 100, 6, false},
      {5, 19, 0, 97, 75, 6, false},   {6, 0, 2, 130, 100, 6, false},  {7, 16, 0, 130, 100, 6, false},
      {7, 13, 1, 130, 100, 6, true},  {7, 16, 0, 91, 70, 6, false},   {7, 16, 0, 260, 200, 7, false},
  };
  for (const Case& c : cases) {
    DecodeRequest q;
    q.mode = c.mode;
    q.width = c.w;
    q.height = c.h;
    q.main_method = c.method;
    // Extra channels are listed in falling order, so a request for two gives 1, 0 and differs from
    // the order in the file.
    for (u16 e = 0; e < c.extras; ++e) q.extras.push_back(static_cast<u16>(c.extras - 1 - e));
    if (c.mode == 12 || c.mode == 13) q.palette = &pal.p;
    // Rect takes top, left, bottom, right: for 130 x 100 this is 25, 43, 75, 108, an area 65 wide
    // and 50 high that starts inside a tile.
    if (c.crop) q.area = Rect(c.h / 4, c.w / 3, c.h / 4 + c.h / 2, c.w / 3 + c.w / 2);
    // Made once per case, before band_mode changes, so that the five parallel runs are held to one
    // result.
    const DecodeOutput single = DecodeThrough(New<CSimpleRenderer>(), files[c.file], q);
    ASSERT_EQ(single.status.code(), 0u);
    for (u16 n : {1, 2, 3, 4, 8}) {
      // Every other run takes the bands in buffers of their own.
      q.band_mode = n % 2 == 0;
      SCOPED_TRACE(testing::Message() << "file " << c.file << " mode " << c.mode << " extras " << c.extras << " size "
                                      << c.w << " method " << c.method << " crop " << c.crop << " processors " << n);
      const DecodeOutput out = Parallel(n, files[c.file], q);
      ASSERT_EQ(out.status.code(), 0u) << "stage " << out.stage;
      EXPECT_EQ(out.color, single.color);
      EXPECT_EQ(out.extra, single.extra);
      EXPECT_EQ(out.bands, single.bands);  // the same ascending sequence
      EXPECT_EQ(out.written, single.written);
      EXPECT_TRUE(out.progress_monotonic);
      EXPECT_TRUE(out.bands_fit);
      EXPECT_EQ(LiveThreadCountForTesting(), 0u);
    }
  }
}

// Eight children compete for two parts, so at least six get none in Begin and stay at kNothing
// with kNoKey; SelectNext has to pass over them and AllFinished has to count them as done.
TEST(ParallelRenderer, MoreProcessorsThanParts) {
  const TestImage im = MakeImage(4, 64, 32);
  const Bytes file = BuildNativeFile(im, 32);  // two parts
  DecodeRequest q;
  q.mode = 16;
  q.width = 64;
  q.height = 32;
  const DecodeOutput single = DecodeThrough(New<CSimpleRenderer>(), file, q);
  const DecodeOutput out = Parallel(8, file, q);
  ASSERT_EQ(out.status.code(), 0u);
  EXPECT_EQ(out.color, single.color);
  EXPECT_EQ(out.bands.size(), 2u);
}

// A renderer over an open container, run by hand.
struct Fixture {
  explicit Fixture(const Bytes& bytes) : file(bytes), stream(file.data(), static_cast<u32>(file.size())) {
    EXPECT_EQ(container.Open(&stream).code(), 0u);
    EXPECT_EQ(container.GetImageInfo(0, &info).code(), 0u);
  }
  // The order matters: Attach makes the children that the setters act on, Configure comes before
  // Start, which sizes buffers from the job, and Begin hands out parts once the threads exist.
  // Output is fixed at mode 16, three interleaved 8-bit channels.
  Status SetUp(CRenderer* r, i32 w, i32 h) {
    Status s = r->Attach(&container);
    if (s.failed()) return s;
    r->SetScaleMethod(6, 0);
    if ((s = r->SetFormat(16, 0, nullptr, nullptr)).failed()) return s;
    r->SetRects(Rect(0, 0, h, w), Rect(0, 0, h, w));
    if ((s = r->SetImage(0, info)).failed()) return s;
    if ((s = r->Configure()).failed()) return s;
    if ((s = r->Start()).failed()) {
      // CMultiRenderer::Start has already stopped its children when it fails there, so Stop can
      // run twice and has to allow that.
      r->Stop();
      return s;
    }
    pixels.assign(static_cast<size_t>(w) * h * 3, 0);
    buffer = New<CInterleavedBuffer>(u16{3}, i16{8}, static_cast<u32>(w * h), pixels.data());
    view.InitFromBuffer(Rect(0, 0, h, w), buffer);
    return r->Begin();
  }
  // One round of the session's loop: views when idle, else a step.
  Status Round(CRenderer* r) {
    if (r->GetState() == kRendererIdle) {
      Rect band;
      r->GetOutputRect(&band);
      r->SetViews(view.SubView(band), ImageView());
      return kStatusOk;
    }
    return r->Step();
  }
  ~Fixture() { delete buffer; }

  // Declared ahead of stream, whose constructor takes file.data(); members are initialised in this
  // order.
  Bytes file;
  CMemoryStream stream;
  CLockedContainer container;
  ImageInfo info;
  std::vector<u8> pixels;
  CInterleavedBuffer* buffer = nullptr;
  ImageView view;
};

TEST(ParallelRenderer, ADamagedPartFailsEveryChildWithOneStatus) {
  const TestImage im = MakeImage(4, 128, 96);
  Bytes file = BuildNativeFile(im, 32);
  // Changes each byte of the second half: b * 5 + 3 equals b modulo 256 only if 4b + 3 is a
  // multiple of 256, and that sum is odd. For example, 10 becomes 53 and 255 becomes 254.
  for (size_t i = file.size() / 2; i < file.size(); ++i) file[i] = static_cast<u8>(file[i] * 5 + 3);
  DecodeRequest q;
  q.mode = 16;
  q.width = 128;
  q.height = 96;
  const DecodeOutput single = DecodeThrough(New<CSimpleRenderer>(), file, q);
  ASSERT_TRUE(single.status.failed());
  for (u16 n : {2, 4, 8}) {
    ProcessorCount forced(n);
    Fixture f(file);
    CMultiRenderer* r = New<CMultiRenderer>();
    ASSERT_EQ(f.SetUp(r, 128, 96).code(), 0u);
    Status s;
    // The cap ends a decode that makes no headway, which would otherwise hang the test.
    for (int i = 0; i < 100000 && s.ok() && r->GetState() != kRendererFinished; ++i) s = f.Round(r);
    EXPECT_EQ(s.code(), single.status.code()) << n;
    for (u32 i = 0; i < r->child_count(); ++i) {
      // Every child that worked stopped with the job's status.
      CJobRenderer* c = r->child(i);
      // kBusy at this point marks a child that could not complete its part; Step held the failure
      // back until none of these had an ok result.
      if (c->GetState() == CJobRenderer::kBusy) {
        EXPECT_EQ(c->LastResult().code(), s.code());
      }
    }
    // The phase stays busy after a failure, so another step reports the same status.
    EXPECT_EQ(r->Step().code(), s.code());
    delete r;
    EXPECT_EQ(LiveThreadCountForTesting(), 0u);
  }
}

// The 512 x 384 image has 8 x 6 = 48 tiles of 64. A band takes at least two rounds, one for the
// views and one step, so six rounds deliver three at most and the deletion falls in mid-decode.
TEST(ParallelRenderer, StepsReturnWithinTheirWaitAndDestroyingMidDecodeIsBounded) {
  const TestImage im = MakeImage(4, 512, 384);
  const Bytes file = BuildNativeFile(im, 64);
  ProcessorCount forced(4);
  Fixture f(file);
  CMultiRenderer* r = New<CMultiRenderer>();
  ASSERT_EQ(f.SetUp(r, 1536, 1152).code(), 0u);  // 3x: slow steps
  using Clock = std::chrono::steady_clock;
  long worst = 0;
  for (int i = 0; i < 6; ++i) {
    const auto t0 = Clock::now();
    ASSERT_EQ(f.Round(r).code(), 0u);
    worst = std::max<long>(worst, static_cast<long>(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count()));
  }
  EXPECT_LT(worst, 100 + 400);  // the wait plus generous slack for loaded machines
  EXPECT_GT(LiveThreadCountForTesting(), 0u);
  const auto t0 = Clock::now();
  delete r;  // mid-decode
  EXPECT_LT(std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count(), 5000);
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

TEST(ParallelRenderer, AThreadThatCannotStartStopsTheOthers) {
  const TestImage im = MakeImage(4, 128, 96);
  const Bytes file = BuildNativeFile(im, 32);
  for (long failing : {1, 2, 4}) {
    ProcessorCount forced(4);
    Fixture f(file);
    CMultiRenderer* r = New<CMultiRenderer>();
    SetThreadStartFailureForTesting(failing);
    const Status s = f.SetUp(r, 128, 96);
    // Set back to 0 before the checks, so that the next round's setup is not affected.
    SetThreadStartFailureForTesting(0);
    // CWorkerRenderer::Start returns this status when its thread does not start, and
    // CMultiRenderer passes it on.
    EXPECT_EQ(s.code(), kStatusOutOfMemory) << failing;
    EXPECT_EQ(LiveThreadCountForTesting(), 0u);
    EXPECT_EQ(r->child(0)->job()->start_count(), 0u);  // every start undone
    delete r;
  }
}

TEST(ParallelRenderer, FinishStopsEveryThreadAndProgressEndsOneShort) {
  const TestImage im = MakeImage(4, 128, 96);
  const Bytes file = BuildNativeFile(im, 32);
  ProcessorCount forced(3);
  Fixture f(file);
  CMultiRenderer* r = New<CMultiRenderer>();
  ASSERT_EQ(f.SetUp(r, 128, 96).code(), 0u);
  for (int i = 0; i < 100000 && r->GetState() != kRendererFinished; ++i) ASSERT_EQ(f.Round(r).code(), 0u);
  EXPECT_EQ(r->Progress(), r->ProgressTotal() - 1);
  EXPECT_EQ(r->Finish().code(), 0u);
  // Checked before the deletion, so it is Finish and not the destructor that ended the threads.
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
  delete r;
}

TEST(ParallelRenderer, TwoPassDecodesRunOnTheCallersThread) {
  const TestImage im = MakeImage(4, 96, 64);
  const Bytes file = BuildNativeFile(im, 32);
  const TestImage indexed = MakeImage(3, 8, 8);
  for (u16 n : {2, 4}) {
    Palette a, b;
    // Sixteen of the 24 entries are reserved, which calls for two passes in mode 12. The output
    // palette is built during the decode, so each run gets its own copy and the two are compared
    // afterwards.
    for (Palette* p : {&a, &b}) {
      p->count = 24;
      ASSERT_EQ(p->AllocateEntries().code(), 0u);
      for (u32 i = 0; i < 24; ++i) p->entries[i] = i < 8 ? indexed.palette[i] : PaletteEntry{0, 0, 0, kEntryReserved};
    }
    DecodeRequest q;
    q.mode = 12;
    q.width = 96;
    q.height = 64;
    q.palette = &a;
    const DecodeOutput single = DecodeThrough(New<CSimpleRenderer>(), file, q);
    q.palette = &b;
    const DecodeOutput out = Parallel(n, file, q);
    ASSERT_EQ(out.status.code(), 0u);
    EXPECT_EQ(out.color, single.color);
    EXPECT_EQ(out.bands, single.bands);
    for (u32 i = 0; i < 24; ++i) {
      EXPECT_EQ(a.entries[i].red, b.entries[i].red);
      EXPECT_EQ(a.entries[i].flag, b.entries[i].flag);
    }
    EXPECT_EQ(LiveThreadCountForTesting(), 0u);
  }
}

// Of one processor, four with two passes and four with a single pass, just the last gives the
// parallel renderer.
TEST(ParallelRenderer, FactoryKeepsTwoPassDecodesOnTheCallersThread) {
  CRenderer* a = NewRenderer(1, false);
  CRenderer* b = NewRenderer(4, true);
  CRenderer* c = NewRenderer(4, false);
  EXPECT_NE(dynamic_cast<CSimpleRenderer*>(a), nullptr);
  EXPECT_NE(dynamic_cast<CSimpleRenderer*>(b), nullptr);
  EXPECT_NE(dynamic_cast<CMultiRenderer*>(c), nullptr);
  delete a;
  delete b;
  delete c;
  Palette p;
  p.count = 2;
  ASSERT_EQ(p.AllocateEntries().code(), 0u);
  EXPECT_FALSE(NeedsTwoPasses(12, &p));
  // One reserved entry is enough to need a second pass in modes 12 and 13; mode 16 ignores it.
  p.entries[1].flag = kEntryReserved;
  EXPECT_TRUE(NeedsTwoPasses(12, &p));
  EXPECT_TRUE(NeedsTwoPasses(13, &p));
  EXPECT_FALSE(NeedsTwoPasses(16, &p));
  EXPECT_FALSE(NeedsTwoPasses(12, nullptr));
}

}  // namespace
}  // namespace vx

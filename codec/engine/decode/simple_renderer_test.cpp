/*
 * Small files are built in memory, decoded through the single-thread renderer and checked against
 * the image they were built from, or against another decode of the same picture. Most tests hand a
 * fresh renderer and a request to DecodeThrough and judge its status, samples, bands and progress.
 * The tests of failing parts, of the lifecycle and of cut files also drive a renderer directly:
 * attach, format, rectangles, image, configure, start and begin, then views whenever it is idle
 * and steps otherwise. Rectangles are written top, left, bottom, right, so a picture 90 wide and
 * 70 high is Rect(0, 0, 70, 90).
 */
#include "engine/decode/simple_renderer.h"

#include <gtest/gtest.h>

#include <cstdlib>

#include "engine/decode/native_file_builder_testonly.h"
#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

using namespace enginetest;

// Each decode gets a renderer of its own, so no state is carried from one request to the next. The
// tests pass the pointer straight on and keep no copy.
CRenderer* Simple() { return New<CSimpleRenderer>(); }

// Planes are stored row by row without padding: in an image 90 wide, x = 5 and y = 2 give index
// 185. Extra channels follow the colour planes, so k runs past the colour count to reach them.
u32 Sample(const TestImage& im, u16 k, i32 x, i32 y) { return im.planes[k][static_cast<size_t>(y) * im.width + x]; }

DecodeRequest Request(ColorMode mode, i32 w, i32 h) {
  DecodeRequest q;
  q.mode = mode;
  q.width = w;
  q.height = h;
  return q;
}

// A palette of the test image's 64 colours (all normal entries).
struct OutputPalette {
  // The given colours come first and keep their order, and the reserved entries follow. With 8
  // colours and 24 reserved there are 32 entries, 8 to 31 being reserved. The count is set before
  // AllocateEntries because that call is passed no size.
  explicit OutputPalette(const std::vector<PaletteEntry>& colours, u32 reserved = 0) {
    p.count = static_cast<u16>(colours.size() + reserved);
    EXPECT_EQ(p.AllocateEntries(), 0u);
    for (size_t i = 0; i < colours.size(); ++i) p.entries[i] = colours[i];
    for (u32 i = 0; i < reserved; ++i) p.entries[colours.size() + i] = {0, 0, 0, kEntryReserved};
  }
  // Requests point at this member, so the object must outlive each decode that uses it. A two-pass
  // decode also writes new entries into it.
  Palette p;
};

TEST(SimpleRenderer, LosslessFilesDecodeExactlyAtTheStoredSize) {
  const TestImage indexed = MakeImage(3, 90, 70);
  struct Case {
    u32 kind;
    ColorMode mode;
    u16 extras;
  };
  // The last case stores no colour channel, so its two extras are all there is to compare.
  const Case cases[] = {
      {1, 6, 0}, {1, 6, 1}, {2, 7, 0}, {2, 7, 1}, {3, 12, 0}, {3, 12, 1},
      {4, 16, 0}, {4, 16, 2}, {5, 17, 0}, {6, 19, 1}, {0, 0, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "kind " << c.kind << " mode " << c.mode << " extras " << c.extras);
    const TestImage im = MakeImage(c.kind, 90, 70, c.extras);
    const Bytes file = BuildNativeFile(im, 32);
    DecodeRequest q = Request(c.mode, 90, 70);
    for (u16 e = 0; e < c.extras; ++e) q.extras.push_back(e);
    OutputPalette pal(indexed.palette);
    // Mode 12 is compared index for index, which works because the output palette lists the stored
    // image's colours in the same order.
    if (c.mode == 12) q.palette = &pal.p;
    const DecodeOutput out = DecodeThrough(Simple(), file, q);
    ASSERT_EQ(out.status.code(), 0u) << "stage " << out.stage;
    const u16 colors = im.ColorCount();
    // Mismatches are counted rather than asserted one by one, so a bad decode reports one failure
    // for the case and not thousands.
    int diffs = 0;
    for (i32 y = 0; y < 70; ++y) {
      for (i32 x = 0; x < 90; ++x) {
        for (u16 k = 0; k < colors; ++k) diffs += out.At(x, y, k) != Sample(im, k, x, y);
        for (u16 e = 0; e < c.extras; ++e) diffs += out.ExtraAt(x, y, e) != Sample(im, static_cast<u16>(colors + e), x, y);
      }
    }
    EXPECT_EQ(diffs, 0);
    EXPECT_EQ(out.written, Rect(0, 0, 70, 90));
    EXPECT_EQ(out.bands.size(), 9u);  // 3 x 3 parts of 32
    EXPECT_TRUE(out.progress_monotonic);
  }
}

TEST(SimpleRenderer, GreyAndIndexedToRgb) {
  for (u32 kind : {1u, 3u}) {
    const TestImage im = MakeImage(kind, 64, 40);
    const DecodeOutput out = DecodeThrough(Simple(), BuildNativeFile(im, 32), Request(16, 64, 40));
    ASSERT_EQ(out.status.code(), 0u);
    int diffs = 0;
    for (i32 y = 0; y < 40; ++y) {
      for (i32 x = 0; x < 64; ++x) {
        const u32 s = Sample(im, 0, x, y);
        // A kind 3 sample is an index and has to be looked up in the palette. A grey sample is its
        // own value in all three channels, so grey 100 must come back as 100, 100, 100.
        const PaletteEntry e = kind == 3 ? im.palette[s] : PaletteEntry{u8(s), u8(s), u8(s), 0};
        diffs += out.At(x, y, 0) != e.red || out.At(x, y, 1) != e.green || out.At(x, y, 2) != e.blue;
      }
    }
    EXPECT_EQ(diffs, 0) << kind;
  }
}

// Largest and mean absolute difference of two outputs of one request.
void ExpectClose(const DecodeOutput& a, const DecodeOutput& b, u32 max_diff, double mean_diff) {
  // The loop below indexes b by the length of a, so unequal sizes must stop here. A failed ASSERT
  // leaves just this helper; the calling test carries on.
  ASSERT_EQ(a.color.size(), b.color.size());
  u32 worst = 0;
  double sum = 0;
  for (size_t i = 0; i < a.color.size(); ++i) {
    // Both samples become int first, so the difference may be negative before its absolute value
    // is taken.
    const u32 d = static_cast<u32>(std::abs(int(a.color[i]) - int(b.color[i])));
    worst = std::max(worst, d);
    sum += d;
  }
  EXPECT_LE(worst, max_diff);
  // With no samples at all the mean is 0 / 0, which fails this comparison, so two empty outputs do
  // not pass as close.
  EXPECT_LE(sum / static_cast<double>(a.color.size()), mean_diff);
}

// Each part is resampled on its own from its band's rounded source region,
// so resized multi-part output differs from a single-part decode by a small
// fraction of a pixel's phase: mean absolute difference at most 6 levels.
constexpr double kResizeTolerance = 6.0;

TEST(SimpleRenderer, PartsAndAreasAgreeWithSinglePartDecodes) {
  const TestImage im = MakeImage(4, 200, 150, 1);
  // At 200 x 150 the 256 tile holds the whole image in one part, while the 64 tile cuts it into 4
  // x 3 = 12. Any difference between the two decodes therefore comes from the division into parts.
  const Bytes whole = BuildNativeFile(im, 256);
  const Bytes tiled = BuildNativeFile(im, 64);
  struct Case {
    i32 w, h;
    u32 method;  // main resampling method
  };
  const Case cases[] = {
      {200, 150, 6},  // same size: identical
      {120, 90, 6},   // reduce
      {50, 37, 6},    // reduce through a lower wavelet level
      {400, 300, 7},  // 2x edge-directed
      {400, 300, 6},  // 2x combined
      {400, 300, 5},  // 2x block matching with weights
      {300, 225, 7},  // enlarge then reduce
      {300, 225, 1},  // straight from the decoded size
      {240, 150, 1},  // wider only
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " method " << c.method);
    DecodeRequest q = Request(16, c.w, c.h);
    q.main_method = c.method;
    q.extras = {0};
    const DecodeOutput a = DecodeThrough(Simple(), whole, q);
    const DecodeOutput b = DecodeThrough(Simple(), tiled, q);
    ASSERT_EQ(a.status.code(), 0u);
    ASSERT_EQ(b.status.code(), 0u);
    EXPECT_EQ(b.written, Rect(0, 0, c.h, c.w));
    // Equal width is enough to pick out the unscaled case, because no other case in the table is
    // 200 wide.
    const bool same = c.w == 200;
    if (same) {
      EXPECT_EQ(a.color, b.color);
      EXPECT_EQ(a.extra, b.extra);
    } else {
      // A limit of 255 lets any byte difference through, so the mean alone decides.
      ExpectClose(a, b, 255, kResizeTolerance);
    }
    // An area decode is the crop of the full decode (exactly at the stored
    // size; resized, within the tolerance).
    DecodeRequest qa = q;
    // For the 200 x 150 case this is Rect(30, 50, 105, 150), an area 100 wide and 75 high. It
    // starts off the tile borders, so parts are cut on the way.
    qa.area = Rect(c.h / 5, c.w / 4, c.h / 5 + c.h / 2, c.w / 4 + c.w / 2);
    const DecodeOutput crop = DecodeThrough(Simple(), tiled, qa);
    ASSERT_EQ(crop.status.code(), 0u);
    EXPECT_EQ(crop.written, Rect(0, 0, c.h / 2, c.w / 2));
    int diffs = 0;
    double sum = 0;
    for (i32 y = 0; y < crop.height; ++y) {
      for (i32 x = 0; x < crop.width; ++x) {
        for (u16 k = 0; k < 3; ++k) {
          // The crop counts from its own corner, so the area's left and top are added to find the
          // same pixel in the full decode.
          const int d = std::abs(int(crop.At(x, y, k)) - int(b.At(x + qa.area.left, y + qa.area.top, k)));
          diffs += d != 0;
          sum += d;
        }
      }
    }
    if (same)
      EXPECT_EQ(diffs, 0);
    else
      EXPECT_LE(sum / (3.0 * crop.width * crop.height), kResizeTolerance);
  }
}


TEST(SimpleRenderer, TwoPassPaletteDecodeAsksForTheViewsTwiceAndBuildsThePaletteOnce) {
  const TestImage indexed = MakeImage(3, 8, 8);
  for (i32 tile : {256, 32}) {
    SCOPED_TRACE(tile);
    const TestImage im = MakeImage(4, 80, 60);
    const Bytes file = BuildNativeFile(im, tile);
    // Eight fixed colours cannot represent an RGB picture well, and the 24 reserved entries leave
    // room for the quantiser. The palette is rebuilt for each tile size because the decode before
    // it has changed the entries.
    OutputPalette pal(std::vector<PaletteEntry>(indexed.palette.begin(), indexed.palette.begin() + 8), 24);
    DecodeRequest q = Request(12, 80, 60);
    q.palette = &pal.p;
    const DecodeOutput out = DecodeThrough(Simple(), file, q);
    ASSERT_EQ(out.status.code(), 0u);
    // An 80 x 60 image fits in one 256 tile, or takes 3 x 2 = 6 tiles of 32.
    const size_t parts = tile == 256 ? 1 : 6;
    // One part: its band twice (the first pass writes nothing); several
    // parts: the first pass needs no views.
    EXPECT_EQ(out.bands.size(), parts == 1 ? 2u : parts);
    u32 reserved = 0;
    for (u32 i = 0; i < pal.p.count; ++i) reserved += pal.p.entries[i].flag == kEntryReserved;
    // One filled entry is enough to pass; the test does not demand that all 24 are used.
    EXPECT_LT(reserved, 24u);  // the quantiser filled the reserved entries
    EXPECT_EQ(pal.p.entries[0].red, indexed.palette[0].red);  // fixed entries stay
    for (u8 v : out.color) EXPECT_LT(v, pal.p.count);
    EXPECT_TRUE(out.progress_monotonic);
  }
}

TEST(SimpleRenderer, ErrorDiffusedOutputsOverSeveralParts) {
  const TestImage rgb = MakeImage(4, 96, 64);
  const TestImage grey = MakeImage(1, 96, 64);
  const TestImage indexed = MakeImage(3, 8, 8);
  OutputPalette pal(indexed.palette);
  for (const TestImage* im : {&rgb, &grey}) {
    // Only mode 13 needs a palette here. The diffused samples are not compared with a reference:
    // the test asks for success and for full coverage of the 96 x 64 area.
    for (ColorMode mode : {13u, 15u}) {
      DecodeRequest q = Request(mode, 96, 64);
      if (mode == 13) q.palette = &pal.p;
      const DecodeOutput a = DecodeThrough(Simple(), BuildNativeFile(*im, 32), q);
      ASSERT_EQ(a.status.code(), 0u) << mode;
      EXPECT_EQ(a.written, Rect(0, 0, 64, 96));
    }
  }
}

TEST(SimpleRenderer, AFailingPartRepeatsItsStatusOnEveryLaterStep) {
  const TestImage im = MakeImage(4, 96, 64);
  Bytes file = BuildNativeFile(im, 32);
  // Damage the coded data of the later parts.
  for (size_t i = file.size() * 2 / 3; i < file.size(); ++i) file[i] = static_cast<u8>(file[i] * 7 + 13);
  CMemoryStream stream(file.data(), static_cast<u32>(file.size()));
  CLockedContainer container;
  ASSERT_EQ(container.Open(&stream).code(), 0u);
  ImageInfo info;
  ASSERT_EQ(container.GetImageInfo(0, &info).code(), 0u);
  CSimpleRenderer r;
  ASSERT_EQ(r.Attach(&container).code(), 0u);
  r.SetScaleMethod(6, 0);
  ASSERT_EQ(r.SetFormat(16, 0, nullptr, nullptr).code(), 0u);
  // Target and stored size are equal, so no resampling stands between the damaged data and the
  // result.
  r.SetRects(Rect(0, 0, 64, 96), Rect(0, 0, 64, 96));
  ASSERT_EQ(r.SetImage(0, info).code(), 0u);
  ASSERT_EQ(r.Configure().code(), 0u);
  ASSERT_EQ(r.Start().code(), 0u);
  ASSERT_EQ(r.Begin().code(), 0u);
  std::vector<u8> pixels(96 * 64 * 3);
  CInterleavedBuffer buf(3, 8, 96 * 64, pixels.data());
  ImageView view;
  view.InitFromBuffer(Rect(0, 0, 64, 96), &buf);
  Status failure;
  // The loop ends at the first failed step or when the renderer finishes. The round limit turns a
  // renderer that never gets there into a failed test instead of a hang.
  for (int i = 0; i < 100000 && r.GetState() != kRendererFinished && failure.ok(); ++i) {
    // An idle renderer waits for the views of its current band. The band is in target coordinates,
    // so the same rectangle cuts the matching piece out of the full view.
    if (r.GetState() == kRendererIdle) {
      Rect band;
      r.GetOutputRect(&band);
      r.SetViews(view.SubView(band), ImageView());
      continue;
    }
    failure = r.Step();
  }
  ASSERT_TRUE(failure.failed());
  for (int i = 0; i < 3; ++i) EXPECT_EQ(r.Step().code(), failure.code());
  // The job keeps the failure as well, so another caller stepping the shared job meets the same
  // status.
  EXPECT_EQ(r.job()->Step().code(), failure.code());
}

TEST(SimpleRenderer, LifecycleEdges) {
  CSimpleRenderer r;
  EXPECT_EQ(r.GetState(), kRendererFinished);  // constructed, not begun
  CLockedContainer container;
  // The container has not been opened: attaching creates the job without needing an image.
  ASSERT_EQ(r.Attach(&container).code(), 0u);
  CDecodeJob* job = r.job();
  ASSERT_EQ(r.Attach(&container).code(), 0u);
  EXPECT_EQ(r.job(), job);  // one job
  // The last unit of progress is held back, so even a renderer in the finished state reports one
  // less than the total.
  EXPECT_EQ(r.Progress(), r.ProgressTotal() - 1);
  r.SetViews(ImageView(), ImageView());  // not idle: ignored
  EXPECT_EQ(r.GetState(), kRendererFinished);
  // This renderer never started, so neither call may lower the job's start count. Taking one off
  // an unsigned zero would wrap to a huge value.
  r.Stop();
  r.Stop();
  EXPECT_EQ(job->start_count(), 0u);
}

// Every pair of stored kind and output mode that the session accepts either
// writes every sample of the area or is refused with 35; never "success with
// nothing written".
TEST(SimpleRenderer, EveryAcceptedPairWritesEverySample) {
  const TestImage indexed = MakeImage(3, 8, 8);
  OutputPalette pal(indexed.palette);
  const ColorMode outputs[] = {0, 6, 7, 12, 13, 14, 15, 16, 17, 19};
  for (u32 kind = 0; kind <= 6; ++kind) {
    for (u16 extras : {0, 1}) {
      if (kind == 0 && extras == 0) continue;  // no channel at all
      const TestImage im = MakeImage(kind, 64, 64, extras);
      const Bytes file = BuildNativeFile(im, 32);
      for (ColorMode mode : outputs) {
        // Mode 0 needs an extra channel. The other modes up to 16, except 11, take kinds 1 to 4,
        // mode 17 takes kind 5, and what is left, mode 19, takes kind 6. Kind 4 with mode 6 is
        // thus decoded, while kind 5 with mode 16 is skipped.
        const bool accepted = mode == 0  ? extras > 0
                              : mode <= 16 && mode != 11 ? kind != 0 && kind != 5 && kind != 6
                              : mode == 17 ? kind == 5
                                           : kind == 6;
        if (!accepted) continue;
        for (auto [w, h] : {std::pair{64, 64}, std::pair{40, 40}, std::pair{128, 128}}) {
          SCOPED_TRACE(testing::Message() << "kind " << kind << " extras " << extras << " mode " << mode << " size " << w);
          DecodeRequest q = Request(mode, w, h);
          if (extras) q.extras = {0};
          if (mode == 12 || mode == 13) q.palette = &pal.p;
          // The same request runs over two different backgrounds. A sample that is never written
          // would stay 0x00 in one output and 0xFF in the other, so equal outputs show that each
          // one was written.
          q.fill = 0x00;
          const DecodeOutput a = DecodeThrough(Simple(), file, q);
          q.fill = 0xFF;
          const DecodeOutput b = DecodeThrough(Simple(), file, q);
          ASSERT_EQ(a.status.code(), b.status.code());
          // A refusal is recorded as a failure, but the loop goes on, so one run lists each
          // refused combination. The ASSERT below would end the test at the first.
          if (a.status.code() == kStatusNoConversion) {
            ADD_FAILURE() << "refused";
            continue;
          }
          ASSERT_EQ(a.status.code(), 0u);
          EXPECT_EQ(a.color, b.color);
          EXPECT_EQ(a.extra, b.extra);
        }
      }
    }
  }
}

TEST(SimpleRenderer, EveryAllocationFailureOfTheSetUpIsOutOfMemory) {
  const TestImage im = MakeImage(4, 64, 48, 1);
  const Bytes file = BuildNativeFile(im, 32);
  const TestImage indexed = MakeImage(3, 8, 8);
  OutputPalette pal(indexed.palette, 8);
  for (ColorMode mode : {16u, 13u}) {
    for (auto [w, h] : {std::pair{64, 48}, std::pair{40, 30}, std::pair{100, 75}}) {
      DecodeRequest q = Request(mode, w, h);
      q.extras = {0};
      if (mode == 13) q.palette = &pal.p;
      // A run without forced failures comes first. It proves that the request works and measures
      // how many allocations it makes.
      SetAllocationFailure(0);
      ASSERT_EQ(DecodeThrough(Simple(), file, q).status.code(), 0u);
      const long needed = AllocationCount();
      bool done = false;
      // Each round makes a later allocation fail. If a clean run needs 50, rounds 1 to 50 can each
      // hit one and round 51 hits none, so a success must turn up by then.
      for (long n = 1; n <= needed + 1 && !done; ++n) {
        SCOPED_TRACE(testing::Message() << "mode " << mode << " width " << w << " allocation " << n);
        SetAllocationFailure(n);
        const DecodeOutput out = DecodeThrough(Simple(), file, q);
        // Switched off right after the decode, so that no later allocation, here or in another
        // test, runs into it.
        SetAllocationFailure(0);
        if (out.status.ok())
          done = true;
        else
          EXPECT_EQ(out.status.code(), kStatusOutOfMemory) << "stage " << out.stage;
      }
      EXPECT_TRUE(done);
    }
  }
}

TEST(SimpleRenderer, PartiallyPresentFilesDecodeWithSmoothedSeams) {
  const TestImage im = MakeImage(4, 96, 64);
  const Bytes file = BuildNativeFile(im, 32);
  for (double keep : {0.3, 0.6}) {
    SCOPED_TRACE(keep);
    // The cut keeps the front of the file, so the header is still there and the coded data breaks
    // off part of the way through.
    Bytes head(file.begin(), file.begin() + static_cast<long>(file.size() * keep));
    CMemoryStream stream(head.data(), static_cast<u32>(head.size()));
    CLockedContainer container;
    ASSERT_EQ(container.Open(&stream).code(), 0u);
    ImageInfo info;
    ASSERT_EQ(container.GetImageInfo(0, &info).code(), 0u);
    CSimpleRenderer r;
    ASSERT_EQ(r.Attach(&container).code(), 0u);
    ASSERT_EQ(r.SetFormat(16, 0, nullptr, nullptr).code(), 0u);
    r.SetRects(Rect(0, 0, 64, 96), Rect(0, 0, 64, 96));
    ASSERT_EQ(r.SetImage(0, info).code(), 0u);
    ASSERT_EQ(r.Configure().code(), 0u);
    ASSERT_EQ(r.Start().code(), 0u);
    // Smoothing is expected with 30 percent of the file and not with 60. The 0.4 merely separates
    // these two test values and is no threshold of the decoder.
    EXPECT_EQ(r.job()->smoothing(), keep < 0.4 ? 1u : 0u);
    r.Stop();
    const DecodeOutput out = DecodeThrough(Simple(), head, Request(16, 96, 64));
    EXPECT_EQ(out.status.code(), 0u);
    EXPECT_EQ(out.written, Rect(0, 0, 64, 96));
    // A smoothed band reaches past its part: the largest band says so.
    EXPECT_TRUE(out.bands_fit);
  }
}

TEST(SimpleRenderer, ReductionMethodAndTwoPassRules) {
  const TestImage im = MakeImage(4, 128, 96);
  const Bytes file = BuildNativeFile(im, 32);
  const auto decode = [&](i32 w, i32 h, u32 reduction) {
    DecodeRequest q = Request(16, w, h);
    q.reduction_method = reduction;
    return DecodeThrough(Simple(), file, q);
  };
  // Both scales at least 0.5: the fixed-point cubic (method 1) unless the
  // session names one.
  EXPECT_EQ(decode(77, 58, 0).color, decode(77, 58, 1).color);
  // 77 / 128 and 58 / 96 are both about 0.6, so the default takes the fixed-point method. The
  // unequal result for method 2 shows that the comparison can tell methods apart. In the next pair
  // 45 / 96 is about 0.47, which is enough to change the default although the width is not
  // reduced.
  EXPECT_NE(decode(77, 58, 0).color, decode(77, 58, 2).color);
  // Below 0.5 in one axis: the floating-point cubic.
  EXPECT_NE(decode(128, 45, 0).color, decode(128, 45, 1).color);

  const TestImage indexed = MakeImage(3, 8, 8);
  OutputPalette plain(indexed.palette);
  // The four reserved entries are the sole difference between the two requests, and they are what
  // brings in the second pass.
  OutputPalette reserved(indexed.palette, 4);
  DecodeRequest q = Request(12, 128, 96);
  q.palette = &plain.p;
  const DecodeOutput one = DecodeThrough(Simple(), file, q);
  q.palette = &reserved.p;
  const DecodeOutput two = DecodeThrough(Simple(), file, q);
  ASSERT_EQ(one.status.code(), 0u);
  ASSERT_EQ(two.status.code(), 0u);
  EXPECT_EQ(one.bands.size(), 12u);  // one pass
  EXPECT_EQ(two.bands.size(), 12u);  // the first pass asks for no views
  // The whole total doubles, its closing 1 included: one pass counts 12 x 11 x 3 + 1 = 397 and two
  // passes 794.
  EXPECT_EQ(two.progress_total, 2 * one.progress_total);
  EXPECT_EQ(one.progress_total, 12u * (5 + 6) * 3 + 1);
}

}  // namespace
}  // namespace vx

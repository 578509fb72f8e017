/*
 * Runs the quantisers from CreateQuantizer through their whole protocol and checks which palette
 * entries change and to which colours. The tests set a colour count, add small hand-made images,
 * build the palette, then compare entries with means worked out by hand. They cover fixed and
 * reserved entries, the order in which leaves merge, the reading of each pixel format, a source
 * palette, and allocation and view errors. The last test adds a photograph in two bands and sends
 * it through the converters that write and read palette indices.
 */
#include "imagemodel/quantizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imagemodel/alloc.h"
#include "imagemodel/converter_factory.h"
#include "testsupport/png.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;
using pixtest::SetEntries;

// Scope guard for a created quantiser. CreateQuantizer can hand out a shared object, so the
// destructor deletes only what reports IsTransient; deleting the shared one would break every
// later user of it.
struct Quantizer {
  CQuantizer* q;
  explicit Quantizer(ColorMode m) : q(CreateQuantizer(m)) {}
  ~Quantizer() {
    if (q && q->IsTransient()) delete q;
  }
  CQuantizer* operator->() const { return q; }
};

// The colour 9, 9, 9 is a marker: an entry that still reads 9 after BuildPalette was not written.
constexpr PaletteEntry kReserved = {9, 9, 9, kEntryReserved};

// Three distinct greys meet five reserved entries, so no leaf has to merge. The means go out in
// ascending order, 10, 77, 200, into the reserved slots 0, 2 and 3; slot 1 is fixed and skipped,
// and slots 4 and 5 stay reserved.
TEST(Quantizer, FewGreysBecomeReservedEntriesInOrder) {
  Quantizer q(6);
  ASSERT_NE(q.q, nullptr);
  Palette p;
  SetEntries(p, {kReserved, {1, 2, 3, kEntryFixed}, kReserved, kReserved, kReserved, kReserved});
  q->SetColorCount(p.count);
  TestImage img(1, 8, 4, 2);
  const int values[8] = {200, 10, 200, 77, 10, 10, 200, 77};
  for (int i = 0; i < 8; ++i) img.Set(0, i % 4, i / 4, values[i]);
  ASSERT_EQ(q->AddImage(img.view).code(), 0u);
  // A grey map has to exist here, or the null check after BuildPalette would prove nothing.
  ASSERT_EQ(p.BuildGreyMap().code(), 0u);
  ASSERT_EQ(q->BuildPalette(p).code(), 0u);
  EXPECT_EQ(p.grey_map, nullptr);  // maps dropped
  const int expect[3] = {10, 77, 200};
  const int slots[3] = {0, 2, 3};
  for (int k = 0; k < 3; ++k) {
    const PaletteEntry& e = p.entries[slots[k]];
    EXPECT_EQ(e.red, expect[k]);
    EXPECT_EQ(e.green, expect[k]);
    EXPECT_EQ(e.flag, kEntryFixed);
  }
  EXPECT_EQ(p.entries[1].red, 1);  // fixed entry untouched
  EXPECT_EQ(p.entries[4].flag, kEntryReserved);
  EXPECT_EQ(p.entries[5].red, 9);
}

// The image holds just black and white, and both are already fixed entries. Their leaves are
// covered, so nothing is left for entry 2, which keeps its flag and marker colour. Mode 6 checks
// this for the quad-tree and mode 16 for the octree.
TEST(Quantizer, CoveredLeavesLeaveTheReservedEntryAlone) {
  for (ColorMode m : {6u, 16u}) {
    Quantizer q(m);
    Palette p;
    SetEntries(p, {{0, 0, 0, kEntryFixed}, {255, 255, 255, kEntryFixed}, kReserved});
    q->SetColorCount(p.count);
    const u16 channels = m == 16 ? 3 : 1;
    TestImage img(channels, 8, 2, 2);
    for (int i = 0; i < 4; ++i)
      for (u16 c = 0; c < channels; ++c) img.Set(c, i % 2, i / 2, i % 2 ? 255 : 0);
    ASSERT_EQ(q->AddImage(img.view).code(), 0u);
    ASSERT_EQ(q->BuildPalette(p).code(), 0u);
    EXPECT_EQ(p.entries[2].flag, kEntryReserved) << m;
    EXPECT_EQ(p.entries[2].red, 9);
  }
}

// One allowed leaf forces all pixels together, so the entry is the mean of the whole image. Each
// channel is rounded to nearest by adding half the pixel count before dividing: for three pixels
// that adds 1, as in (220 + 1) / 3 = 73.
TEST(Quantizer, SingleReservedEntryGetsTheMeanColour) {
  Quantizer q(16);
  Palette p;
  SetEntries(p, {kReserved});
  q->SetColorCount(1);
  TestImage img(3, 8, 3, 1, false);
  const int px[3][3] = {{10, 20, 30}, {11, 200, 31}, {12, 0, 200}};
  for (int x = 0; x < 3; ++x)
    for (u16 c = 0; c < 3; ++c) img.Set(c, x, 0, px[x][c]);
  ASSERT_EQ(q->AddImage(img.view).code(), 0u);
  ASSERT_EQ(q->BuildPalette(p).code(), 0u);
  EXPECT_EQ(p.entries[0].red, 11);                 // 33 / 3
  EXPECT_EQ(p.entries[0].green, (220 + 1) / 3);    // 73.3 -> 73
  EXPECT_EQ(p.entries[0].blue, (261 + 1) / 3);     // 87
  EXPECT_EQ(p.entries[0].flag, kEntryFixed);
}

// Adds the values, in order, as one row of a grey (mode 6) or RGB grey (16)
// image, then builds the palette.
void Quantize(ColorMode m, const std::vector<int>& values, Palette& p) {
  Quantizer q(m);
  ASSERT_NE(q.q, nullptr);
  // The limit must be known before pixels arrive, and it counts every entry of the palette, fixed
  // ones included.
  q->SetColorCount(p.count);
  const u16 channels = m == 16 ? 3 : 1;
  TestImage img(channels, 8, static_cast<i32>(values.size()), 1);
  for (size_t i = 0; i < values.size(); ++i)
    for (u16 c = 0; c < channels; ++c) img.Set(c, static_cast<i32>(i), 0, values[i]);
  ASSERT_EQ(q->AddImage(img.view).code(), 0u);
  ASSERT_EQ(q->BuildPalette(p).code(), 0u);
}

// While there are too many leaves, the node merged is the one of the deepest
// level with the fewest passes; of equal counts the most recently made.
TEST(Quantizer, ReductionTakesTheFewestPassesAndTheNewestOfEqualOnes) {
  // `palette` lists the expected colours of the three entries in order. The test compares red and
  // blue, which must agree because the inputs are grey.
  struct Case {
    ColorMode mode;
    std::vector<int> values;
    std::vector<int> palette;
  };
  // Each case makes four leaves for three entries, so exactly one merge happens. In mode 6 the
  // pair 4, 5 becomes (9 + 1) / 2 = 5; in mode 16 the values 16 and 24 share their upper four bits
  // and become 20.
  const Case cases[] = {
      // 4, 5 pass their node twice; 0, 0, 0, 1 theirs four times: 4 and 5
      // merge, though their node is the older.
      {6, {4, 5, 0, 0, 0, 1}, {0, 1, 5}},
      // Two passes each: the newer node (4, 5) merges.
      {6, {0, 1, 4, 5}, {0, 1, 5}},
      {16, {16, 24, 0, 0, 0, 8}, {0, 8, 20}},
      {16, {0, 8, 16, 24}, {0, 8, 20}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Palette p;
    SetEntries(p, {kReserved, kReserved, kReserved});
    Quantize(c.mode, c.values, p);
    for (int k = 0; k < 3; ++k) {
      EXPECT_EQ(p.entries[k].red, c.palette[k]) << k;
      EXPECT_EQ(p.entries[k].blue, c.palette[k]) << k;
    }
  }
}

// A fixed entry covers the leaf its value reaches when the leaf's mean lies
// within the threshold of the leaf's level: the leaf is dropped and the
// reserved entry takes the other one (200 or 255); otherwise the two leaves
// merge into one. Each pair of cases stands on either side of a threshold.
TEST(Quantizer, CoveredLeafThresholdsByLevel) {
  // `level` appears only in the trace message; the values themselves decide where the leaf ends
  // up. `reserved` is the grey expected in entry 1.
  struct Case {
    ColorMode mode;
    int level;
    std::vector<int> values;  // a leaf at `level` holding the first ones
    int fixed, reserved;
  };
  // For {0, 8, 255} in mode 16, two allowed leaves force 0 and 8 into one leaf of mean 4. A fixed
  // 10 is 6 away and covers it, so the reserved entry gets 255. A fixed 11 is 7 away and does not,
  // so everything merges into (263 + 1) / 3 = 88.
  const Case cases[] = {
      {6, 4, {0, 200}, 0, 200},       {6, 4, {0, 200}, 1, 100},
      {6, 3, {0, 1, 200}, 1, 67},     {6, 3, {0, 1, 200}, 0, 67},  // never at level 3
      {6, 2, {0, 4, 200}, 7, 200},    {6, 2, {0, 4, 200}, 8, 68},  // mean 2: |d| <= 5
      {6, 1, {0, 16, 200}, 37, 200},  {6, 1, {0, 16, 200}, 38, 72},  // mean 8: |d| <= 29
      {16, 5, {0, 255}, 2, 255},      {16, 5, {0, 255}, 3, 128},
      {16, 4, {0, 8, 255}, 10, 255},  {16, 4, {0, 8, 255}, 11, 88},
      {16, 3, {0, 16, 255}, 22, 255}, {16, 3, {0, 16, 255}, 23, 90},
      {16, 2, {0, 32, 255}, 46, 255}, {16, 2, {0, 32, 255}, 47, 96},
      {16, 1, {0, 64, 255}, 94, 255}, {16, 1, {0, 64, 255}, 95, 106},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "mode " << c.mode << " level " << c.level << " fixed "
                                    << c.fixed);
    Palette p;
    const u8 f = static_cast<u8>(c.fixed);
    // One fixed and one reserved entry give a limit of two leaves but just one free place, so the
    // outcome shows whether the fixed entry covered its leaf.
    SetEntries(p, {{f, f, f, kEntryFixed}, kReserved});
    Quantize(c.mode, c.values, p);
    EXPECT_EQ(p.entries[0].red, c.fixed);
    EXPECT_EQ(p.entries[1].red, c.reserved);
    EXPECT_EQ(p.entries[1].green, c.reserved);
    EXPECT_EQ(p.entries[1].flag, kEntryFixed);
  }
}

TEST(Quantizer, EveryMemberReadsItsMode) {
  // `pixels` holds raw samples as stored in the image. Only the colours of `mean` are compared, so
  // its flag of 0 has no effect.
  struct Case {
    ColorMode mode;
    std::vector<std::vector<i32>> pixels;  // two pixels, channels each
    PaletteEntry mean;
  };
  const std::vector<Case> cases = {
      {0, {{10}, {21}}, {16, 16, 16, 0}},                 // (31 + 1) / 2
      {1, {{0}, {255}}, {128, 128, 128, 0}},
      {2, {{-5}, {300}}, {128, 128, 128, 0}},             // clamp8: 0 and 255
      {4, {{0x0FF0}, {0x1010}}, {128, 128, 128, 0}},      // low byte of x >> 4: 255, 1
      {7, {{0x0100}, {0x0300}}, {32, 32, 32, 0}},
      {5, {{0xFF00}, {0x0100}}, {128, 128, 128, 0}},      // high byte
      {8, {{0x1234}, {0x1234}}, {0x12, 0x12, 0x12, 0}},
      {14, {{0x7C00}, {0x7C00}}, {255, 0, 0, 0}},
      {15, {{0x83E0}, {0x03E0}}, {0, 255, 0, 0}},         // bit 15 ignored
      {16, {{10, 20, 30}, {20, 30, 41}}, {15, 25, 36, 0}},
      {9, {{64, 0, 128}, {64, 0, 128}}, {255, 0, 0, 0}},  // rule 15 then the inverse transform
      {10, {{64, -255, 0}, {64, -300, 0}}, {255, 0, 0, 0}},  // U clamped to -255 first
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.mode);
    Quantizer q(c.mode);
    Palette p;
    SetEntries(p, {kReserved});
    // With a single leaf the entry equals the rounded mean of both pixels, which exposes how the
    // mode decodes its samples. In mode 7, 0x0100 and 0x0300 shifted right by 4 give 16 and 48,
    // mean 32.
    q->SetColorCount(1);
    const u16 channels = static_cast<u16>(c.pixels[0].size());
    TestImage img(channels, BitsOfColorMode(c.mode), 2, 1);
    for (int x = 0; x < 2; ++x)
      for (u16 ch = 0; ch < channels; ++ch) img.Set(ch, x, 0, c.pixels[x][ch]);
    ASSERT_EQ(q->AddImage(img.view).code(), 0u);
    ASSERT_EQ(q->BuildPalette(p).code(), 0u);
    EXPECT_EQ(p.entries[0].red, c.mean.red);
    EXPECT_EQ(p.entries[0].green, c.mean.green);
    EXPECT_EQ(p.entries[0].blue, c.mean.blue);
  }
}

// Checks the tree under pressure: 4096 pixels with many colours must fit 16 entries. The exact
// number of leaves depends on the merges, so the test sets bounds rather than a fixed count.
TEST(Quantizer, ManyColoursReduceToTheReservedCount) {
  for (ColorMode m : {6u, 8u, 16u, 9u, 10u, 14u}) {
    SCOPED_TRACE(m);
    Quantizer q(m);
    Palette p;
    p.count = 16;
    ASSERT_EQ(p.AllocateEntries().code(), 0u);
    for (int i = 0; i < 16; ++i) p.entries[i] = kReserved;
    q->SetColorCount(16);
    const u16 channels = (m == 9 || m == 10 || m == 16) ? 3 : 1;
    TestImage img(channels, BitsOfColorMode(m), 64, 64);
    for (int y = 0; y < 64; ++y)
      for (int x = 0; x < 64; ++x)
        for (u16 c = 0; c < channels; ++c) {
          // The factor c + 1 gives each channel its own slope, so the three-channel images hold
          // real colours and not just greys.
          int v = (x * 4 + y * 13 * (c + 1)) & 255;
          // Multiplying by 257 repeats the byte in both halves of the sample: 255 becomes 65535,
          // and the high byte is still v.
          if (m == 8) v = v * 257;
          // Moves the second and third channel to -128..127, since this mode takes signed values
          // there.
          if (m == 10 && c > 0) v = v - 128;
          // The mask keeps the packed pixel within 15 bits.
          if (m == 14) v = (x * 517 + y * 33) & 0x7FFF;
          img.Set(c, x, y, v);
        }
    ASSERT_EQ(q->AddImage(img.view).code(), 0u);
    ASSERT_EQ(q->BuildPalette(p).code(), 0u);
    int written = 0;
    for (int i = 0; i < 16; ++i) written += p.entries[i].flag == kEntryFixed;
    EXPECT_GE(written, 2);
    EXPECT_LE(written, 16);
  }
}

// Indices 250 and 0 both read entry 0, so two leaves result, with reds 10 and 200. The third
// reserved entry stays free, which shows that the out-of-range index added no colour of its own.
TEST(Quantizer, IndexedImagesReadTheSourcePaletteBounded) {
  Quantizer q(12);
  Palette src;
  SetEntries(src, {{10, 20, 30, 0}, {200, 100, 50, 0}});
  q->SetSourcePalette(&src);
  Palette p;
  SetEntries(p, {kReserved, kReserved, kReserved});
  q->SetColorCount(3);
  TestImage img(1, 8, 3, 1);
  img.Set(0, 0, 0, 1);
  img.Set(0, 1, 0, 250);  // past the count: entry 0
  img.Set(0, 2, 0, 0);
  ASSERT_EQ(q->AddImage(img.view).code(), 0u);
  ASSERT_EQ(q->BuildPalette(p).code(), 0u);
  EXPECT_EQ(p.entries[0].red, 10);
  EXPECT_EQ(p.entries[1].red, 200);
  EXPECT_EQ(p.entries[2].flag, kEntryReserved);
}

TEST(Quantizer, NullQuantizerAndFailures) {
  for (ColorMode m : {3u, 11u, 17u, 18u, 19u, 1000u}) {
    // A raw pointer is enough, as these modes all yield the shared object, which must not be
    // deleted. Comparing it with the result for mode 3 proves that it is one and the same.
    CQuantizer* q = CreateQuantizer(m);
    EXPECT_EQ(q, CreateQuantizer(3));
    EXPECT_EQ(q->IsTransient(), 0u);
    Palette p;
    SetEntries(p, {kReserved});
    TestImage img(3, 8, 2, 2);
    EXPECT_EQ(q->AddImage(img.view).code(), 0u);
    EXPECT_EQ(q->BuildPalette(p).code(), 0u);
    EXPECT_EQ(p.entries[0].flag, kEntryReserved);
  }
  SetAllocationFailure(1);
  EXPECT_EQ(CreateQuantizer(16), nullptr);
  SetAllocationFailure(0);

  Quantizer q(16);
  q->SetColorCount(8);
  TestImage img(3, 8, 2, 2);
  img.Fill(5);
  // The quantiser already exists, so the failure strikes while AddImage is building the tree.
  // Setting 0 afterwards turns failures off again, so the view checks below cannot be confused
  // with memory errors.
  SetAllocationFailure(3);
  EXPECT_EQ(q->AddImage(img.view).code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  TestImage grey(1, 8, 2, 2), wide(3, 16, 2, 2);
  EXPECT_EQ(q->AddImage(grey.view).code(), kStatusBadData);  // lacks channels
  EXPECT_EQ(q->AddImage(wide.view).code(), kStatusBadData);  // wrong sample width
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// A photograph through the whole indexed path: an optimal palette of 64
// reserved entries, then the nearest-entry and error-diffused conversions.
TEST(Quantizer, PhotographToOptimalPalette) {
  test::Image photo;
  ASSERT_TRUE(test::LoadCorpusImage("chelsea.png", &photo));
  ASSERT_EQ(photo.channels, 3);
  const i32 w = photo.width, h = photo.height;
  // Wraps the photo's pixels without copying them, so `photo` must outlive `buf`. The count is in
  // pixels, not bytes.
  std::unique_ptr<CSampleBuffer> buf(
      WrapInterleavedBuffer(3, 8, static_cast<u32>(w * h), photo.pixels.data()));
  ASSERT_NE(buf, nullptr);
  ImageView rgb;
  rgb.InitFromBuffer(Rect(0, 0, h, w), buf.get());

  Quantizer q(16);
  Palette p;
  p.count = 64;
  ASSERT_EQ(p.AllocateEntries().code(), 0u);
  for (int i = 0; i < 64; ++i) p.entries[i] = kReserved;
  q->SetColorCount(64);
  // Rect takes top, left, bottom, right. The bands meet at h / 2 without gap or overlap, also for
  // an odd height: 5 rows split into 0 to 1 and 2 to 4.
  ASSERT_EQ(q->AddImage(rgb.SubView(Rect(0, 0, h / 2, w))).code(), 0u);  // two bands
  ASSERT_EQ(q->AddImage(rgb.SubView(Rect(h / 2, 0, h, w))).code(), 0u);
  ASSERT_EQ(q->BuildPalette(p).code(), 0u);
  int written = 0;
  for (int i = 0; i < 64; ++i) written += p.entries[i].flag == kEntryFixed;
  EXPECT_EQ(written, 64);

  TestImage index(1, 8, w, h), back(3, 8, w, h);
  CPixelConverter* to_index = GetPixelConverter(16, 12);
  CPixelConverter* to_rgb = GetPixelConverter(12, 16);
  // The palette goes in second place when it belongs to the destination and in first place when it
  // belongs to the source.
  ASSERT_EQ(to_index->SetPalette(nullptr, &p).code(), 0u);
  ASSERT_EQ(to_rgb->SetPalette(&p, nullptr).code(), 0u);
  ASSERT_EQ(to_index->ConvertImages(rgb, index.view).code(), 0u);
  ASSERT_EQ(to_rgb->ConvertImages(index.view, back.view).code(), 0u);
  double error = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      for (u16 c = 0; c < 3; ++c) error += std::abs(back.Get(c, x, y) - photo.at(x, y, c));
  // The sum covers w * h pixels of three channels, so the quotient is the mean absolute error of
  // one sample.
  EXPECT_LT(error / (3.0 * w * h), 7.0);  // 4.8 as built

  // Error diffusion keeps each channel's mean close to the photograph's.
  CPixelConverter* diffuse = GetPixelConverter(16, 13);
  ASSERT_EQ(diffuse->SetPalette(nullptr, &p).code(), 0u);
  CPlanarBuffer row(3, 13, static_cast<u32>(w)), column(3, 13, static_cast<u32>(h)),
      work(3, 13, static_cast<u32>(w + 2));
  // Allocate has to come first, because Fill returns without effect on a buffer that has no
  // memory. The zeros give the diffusion a defined start.
  for (CPlanarBuffer* b : {&row, &column, &work}) {
    ASSERT_EQ(b->Allocate().code(), 0u);
    b->Fill(0);
  }
  const u16 map[3] = {0, 1, 2};
  ImageView a, b, c;
  // Samples of 13 bits take two bytes, hence the row strides of w * 2, 2 and (w + 2) * 2.
  a.Init(Rect(0, 0, 1, w), &row, w * 2, 1, 3, map, 0);
  b.Init(Rect(0, 0, h, 1), &column, 2, static_cast<u32>(h), 3, map, 0);
  // This view starts at column 1 of a row that is w + 2 samples long, which leaves one spare
  // sample on either side of it.
  c.Init(Rect(0, 1, 1, 1 + w), &work, (w + 2) * 2, 1, 3, map, 0);
  diffuse->SetViews(a, b, c);
  ASSERT_EQ(diffuse->ConvertImages(rgb, index.view).code(), 0u);
  ASSERT_EQ(to_rgb->ConvertImages(index.view, back.view).code(), 0u);
  for (u16 ch = 0; ch < 3; ++ch) {
    double src = 0, out = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        src += photo.at(x, y, ch);
        out += back.Get(ch, x, y);
      }
    // Single pixels may be far off, since diffusion trades local accuracy for a correct average;
    // only the channel means are held to within 1.
    EXPECT_NEAR(out / (w * h), src / (w * h), 1.0) << ch;
  }
  delete to_index;
  delete to_rgb;
  delete diffuse;
}

}  // namespace
}  // namespace vx

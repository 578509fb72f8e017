#include "imagemodel/diffusion_converter.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imagemodel/converter_factory.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;
using pixtest::SetEntries;
using pixtest::Owned;

// The caller's error state: a row over the whole width, a column over the
// rows of a band and a work row with one spare sample at each end.
struct ErrorState {
  static constexpr u16 kMap[3] = {0, 1, 2};
  u16 channels;
  i32 width, band_height;
  CPlanarBuffer row, column, work;
  ErrorState(u16 n, i32 w, i32 h)
      : channels(n), width(w), band_height(h), row(n, 13, w), column(n, 13, h), work(n, 13, w + 2) {
    EXPECT_EQ(row.Allocate().code(), 0u);
    EXPECT_EQ(column.Allocate().code(), 0u);
    EXPECT_EQ(work.Allocate().code(), 0u);
    row.Fill(0);
    column.Fill(0);
    work.Fill(0);
  }
  // Views for the tile of columns left..right and h rows.
  void Give(CPixelConverter* c, i32 left, i32 right, i32 h) {
    ImageView a, b, w;
    a.Init(Rect(0, left, 1, right), &row, width * 2, 1, channels, kMap, 0);
    b.Init(Rect(0, 0, h, 1), &column, 2, band_height, channels, kMap, 0);
    w.Init(Rect(0, 1, 1, 1 + right - left), &work, (width + 2) * 2, 1, channels, kMap, 0);
    c->SetViews(a, b, w);
  }
  i16 Row(u16 ch, i32 x) const { return reinterpret_cast<const i16*>(row.PlaneData(ch))[x]; }
  i16 Column(u16 ch, i32 y) const { return reinterpret_cast<const i16*>(column.PlaneData(ch))[y]; }
};

TEST(DiffusionConverter, GreyRowIntoBlackAndWhite) {
  Palette bw;
  SetEntries(bw, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  Owned conv(GetPixelConverter(6, 13));
  ASSERT_EQ(conv->SetPalette(nullptr, &bw).code(), 0u);
  ErrorState e(1, 4, 1);
  e.Give(conv.c, 0, 4, 1);
  TestImage in(1, 8, 4, 1), out(1, 8, 4, 1);
  in.Fill(128);
  ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
  const int outputs[4] = {1, 0, 1, 0}, errors[4] = {-743, 235, -418, 819};
  for (int x = 0; x < 4; ++x) {
    EXPECT_EQ(out.Get(0, x, 0), outputs[x]);
    EXPECT_EQ(e.Row(0, x), errors[x]);
  }
  EXPECT_EQ(e.Column(0, 0), 1092);
}

TEST(DiffusionConverter, FiveFiveFiveCarriesTheSourceError) {
  // Tile of width 1: C[-1], C[0] and C[1] are used; B receives 12/32.
  for (int incoming : {320, 0}) {
    Owned conv(GetPixelConverter(16, 15));
    ErrorState e(3, 1, 1);
    for (u16 ch = 0; ch < 3; ++ch) reinterpret_cast<i16*>(e.row.PlaneData(ch))[0] = static_cast<i16>(incoming);
    e.Give(conv.c, 0, 1, 1);
    TestImage in(3, 8, 1, 1), out(1, 16, 1, 1);
    in.Fill(100);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    const int field = incoming ? 13 : 12, err = incoming ? -7 : 1;
    EXPECT_EQ(out.Get(0, 0, 0), (field << 10) | (field << 5) | field);
    for (u16 ch = 0; ch < 3; ++ch) {
      EXPECT_EQ(e.Row(ch, 0), 9 * err);
      EXPECT_EQ(e.Column(ch, 0), 12 * err);
    }
  }
}

TEST(DiffusionConverter, GreyMembersClampTheAdjustedValue) {
  struct Case {
    ColorMode s;
    i32 white, black;
  };
  for (const Case& c : std::vector<Case>{{6, 255, 0}, {0, 255, 0}, {2, 255, 0}, {7, 4095, 0}, {8, 65535, 0}}) {
    SCOPED_TRACE(c.s);
    for (bool up : {true, false}) {
      Owned conv(GetPixelConverter(c.s, 15));
      ErrorState e(1, 1, 1);
      reinterpret_cast<i16*>(e.row.PlaneData(0))[0] = static_cast<i16>(up ? 4096 : -4096);
      e.Give(conv.c, 0, 1, 1);
      TestImage in(1, BitsOfColorMode(c.s), 1, 1), out(1, 16, 1, 1);
      in.Set(0, 0, 0, up ? c.white : c.black);
      ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
      EXPECT_EQ(out.Get(0, 0, 0), up ? 0x7FFF : 0);
    }
  }
}

// The diffusion written out plainly over a whole image, for tiles split at
// the given columns: the 5/32 share that crosses a seam to the left is
// dropped, as the tile on the left is already done.
std::vector<int> Reference(const std::vector<int>& img, int w, int h, const u8* grey_map,
                           const Palette& p, const std::vector<int>& seams) {
  std::vector<int> out(img.size());
  std::vector<i16> above(w, 0);
  std::vector<int> edges = seams;
  edges.insert(edges.begin(), 0);
  edges.push_back(w);
  std::vector<i16> column(h, 0);
  for (size_t t = 0; t + 1 < edges.size(); ++t) {
    const int l = edges[t], r = edges[t + 1], tw = r - l;
    std::vector<i16> c(tw + 2);
    for (int x = 0; x < tw; ++x) c[x + 1] = above[l + x];
    for (int y = 0; y < h; ++y) {
      c[tw + 1] = 0;
      c[1] = static_cast<i16>(c[1] + (t == 0 ? 0 : column[y]));
      for (int x = 0; x < tw; ++x) {
        const int v = std::clamp(img[y * w + l + x] + (c[x + 1] >> 5), 0, 255);
        const int i = grey_map[v];
        out[y * w + l + x] = i;
        const i16 e = static_cast<i16>(v - ((p.entries[i].red + 2 * p.entries[i].green + p.entries[i].blue + 3) >> 2));
        c[x + 1] = static_cast<i16>(9 * e);
        c[x] = static_cast<i16>(c[x] + 5 * e);
        c[x + 2] = static_cast<i16>(c[x + 2] + 12 * e);
      }
      column[y] = c[tw + 1];
    }
    for (int x = 0; x < tw; ++x) above[l + x] = c[x + 1];
  }
  return out;
}

TEST(DiffusionConverter, ErrorCarriesAcrossTiles) {
  constexpr int kW = 12, kH = 8;
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}});
  TestImage img(1, 8, kW, kH);
  std::vector<int> pixels(kW * kH);
  std::mt19937 rng(3);
  for (int i = 0; i < kW * kH; ++i) {
    pixels[i] = static_cast<int>(rng() % 256);
    img.Set(0, i % kW, i / kW, pixels[i]);
  }
  // Tiles as (top, left, bottom, right), converted in order.
  auto run = [&](const std::vector<Rect>& tiles) {
    Owned conv(GetPixelConverter(6, 13));
    EXPECT_EQ(conv->SetPalette(nullptr, &p).code(), 0u);
    ErrorState e(1, kW, kH);
    TestImage out(1, 8, kW, kH);
    for (const Rect& t : tiles) {
      if (t.left == 0) e.column.Fill(0);
      e.Give(conv.c, t.left, t.right, t.Height());
      EXPECT_EQ(conv->ConvertImages(img.view.SubView(t), out.view.SubView(t)).code(), 0u);
    }
    std::vector<int> v;
    for (int i = 0; i < kW * kH; ++i) v.push_back(out.Get(0, i % kW, i / kW));
    return v;
  };
  const std::vector<int> one = run({Rect(0, 0, kH, kW)});
  EXPECT_EQ(one, Reference(pixels, kW, kH, p.grey_map, p, {}));
  EXPECT_EQ(run({Rect(0, 0, 3, kW), Rect(3, 0, kH, kW)}), one);  // stacked bands
  const std::vector<int> side = run({Rect(0, 0, kH, 5), Rect(0, 5, kH, kW)});
  EXPECT_EQ(side, Reference(pixels, kW, kH, p.grey_map, p, {5}));
  // Four tiles, two bands of two.
  const std::vector<int> four =
      run({Rect(0, 0, 4, 5), Rect(0, 5, 4, kW), Rect(4, 0, kH, 5), Rect(4, 5, kH, kW)});
  EXPECT_EQ(four, side);
}

TEST(DiffusionConverter, ColourMembersReachThePalette) {
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 255, 0, 0}, {0, 0, 255, 0}, {255, 255, 255, 0}});
  struct Case {
    ColorMode s;
    std::vector<i32> px;
  };
  // Pure red in every source form maps to entry 1 with no error left.
  for (const Case& c : std::vector<Case>{{16, {255, 0, 0}}, {10, {64, -255, 0}}, {9, {64, 0, 128}}, {12, {1}}}) {
    SCOPED_TRACE(c.s);
    Owned conv(GetPixelConverter(c.s, 13));
    ASSERT_EQ(conv->SetPalette(&p, &p).code(), 0u);
    ErrorState e(3, 2, 1);
    e.Give(conv.c, 0, 2, 1);
    TestImage in(static_cast<u16>(c.px.size()), BitsOfColorMode(c.s), 2, 1), out(1, 8, 2, 1);
    for (u16 ch = 0; ch < c.px.size(); ++ch)
      for (int x = 0; x < 2; ++x) in.Set(ch, x, 0, c.px[ch]);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    EXPECT_EQ(out.Get(0, 0, 0), 1);
    EXPECT_EQ(out.Get(0, 1, 0), 1);
    for (u16 ch = 0; ch < 3; ++ch) EXPECT_EQ(e.Row(ch, 0), 0);
  }
  // Y/U/V into 5-5-5: white comes out as 0x7FFF.
  for (ColorMode s : {9u, 10u}) {
    Owned conv(GetPixelConverter(s, 15));
    ErrorState e(3, 1, 1);
    e.Give(conv.c, 0, 1, 1);
    TestImage in(3, BitsOfColorMode(s), 1, 1), out(1, 16, 1, 1);
    in.Set(0, 0, 0, 255);
    in.Set(1, 0, 0, s == 9 ? 128 : 0);
    in.Set(2, 0, 0, s == 9 ? 128 : 0);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    EXPECT_EQ(out.Get(0, 0, 0), 0x7FFF);
  }
}

// Members carrying an incoming error: a tile of one pixel whose error row
// holds C[0]; the pixel is written from the adjusted values, and its error e
// goes 9e to the row (the pixel below) and 12e to the column (the next tile).
TEST(DiffusionConverter, MembersWithIncomingErrors) {
  Palette bw, source;
  SetEntries(bw, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  SetEntries(source, {{100, 100, 100, 0}, {10, 200, 30, 0}});
  struct Case {
    ColorMode s, t;
    std::vector<i32> pixel;
    std::vector<i16> incoming;  // C[0] per error channel, in 1/32 levels
    i32 out;
    std::vector<i16> e;  // error per channel
  };
  const Case cases[] = {
      // Grey sources: v = clamp8(sample + C >> 5), 100 + 60 = 160 is white;
      // 100 - 60 = 40 is black.
      {2, 13, {100}, {1920}, 1, {-95}},
      {7, 13, {1600}, {1920}, 1, {-95}},
      {8, 13, {25600}, {1920}, 1, {-95}},
      {2, 13, {100}, {-1920}, 0, {40}},
      {7, 13, {1600}, {-1920}, 0, {40}},
      {8, 13, {25600}, {-1920}, 0, {40}},
      // Y/U/V into indices: the error of Y against the entry's luma, of U and
      // V against its differences.
      {9, 13, {100, 128, 128}, {3200, 0, 0}, 1, {-55, 0, 0}},
      {10, 13, {100, 0, 0}, {3200, 0, 0}, 1, {-55, 0, 0}},
      {10, 13, {100, 0, 0}, {-1920, 0, 0}, 0, {40, 0, 0}},
      // Y/U/V into 5-5-5: (120, 10, -10) is RGB (110, 120, 130), written
      // as the fields 13, 15, 16, which stand for (107, 123, 132).
      {9, 15, {100, 128, 128}, {640, 320, -320}, (13 << 10) | (15 << 5) | 16, {-2, -6, -1}},
      {10, 15, {100, 0, 0}, {640, 320, -320}, (13 << 10) | (15 << 5) | 16, {-2, -6, -1}},
      // Indices into 5-5-5: entry 1 (10, 200, 30) adjusted to (20, 190, 32),
      // the fields 2, 23, 4 stand for (16, 189, 33); the error is the entry's
      // colour minus that.
      {12, 15, {1}, {320, -320, 64}, (2 << 10) | (23 << 5) | 4, {-6, 11, -3}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.s << ", " << c.t << ") incoming " << c.incoming[0]);
    Owned conv(GetPixelConverter(c.s, c.t));
    ASSERT_NE(conv.c, nullptr);
    ASSERT_EQ(conv->SetPalette(&source, &bw).code(), 0u);
    const u16 n = static_cast<u16>(c.incoming.size());
    ErrorState e(n, 1, 1);
    for (u16 ch = 0; ch < n; ++ch) reinterpret_cast<i16*>(e.row.PlaneData(ch))[0] = c.incoming[ch];
    e.Give(conv.c, 0, 1, 1);
    TestImage in(static_cast<u16>(c.pixel.size()), BitsOfColorMode(c.s), 1, 1);
    TestImage out(1, BitsOfColorMode(c.t), 1, 1);
    for (u16 ch = 0; ch < c.pixel.size(); ++ch) in.Set(ch, 0, 0, c.pixel[ch]);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    EXPECT_EQ(out.Get(0, 0, 0), c.out);
    for (u16 ch = 0; ch < n; ++ch) {
      EXPECT_EQ(e.Row(ch, 0), 9 * c.e[ch]) << ch;
      EXPECT_EQ(e.Column(ch, 0), 12 * c.e[ch]) << ch;
    }
  }
}

// A palette far from the image leaves a large error behind every pixel; the
// adjusted values saturate, so a white image never turns black.
TEST(DiffusionConverter, LargeErrorsSaturateInsteadOfWrapping) {
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}, {90, 90, 90, 0}});
  struct Case {
    ColorMode s;
    std::vector<i32> white;
  };
  for (const Case& c : std::vector<Case>{{6, {255}}, {16, {255, 255, 255}}, {10, {255, 0, 0}}}) {
    SCOPED_TRACE(c.s);
    constexpr int kW = 16, kH = 8;
    Owned conv(GetPixelConverter(c.s, 13));
    ASSERT_EQ(conv->SetPalette(&p, &p).code(), 0u);
    ErrorState e(3, kW, kH);
    e.Give(conv.c, 0, kW, kH);
    TestImage in(static_cast<u16>(c.white.size()), BitsOfColorMode(c.s), kW, kH), out(1, 8, kW, kH);
    for (u16 ch = 0; ch < c.white.size(); ++ch)
      for (int i = 0; i < kW * kH; ++i) in.Set(ch, i % kW, i / kW, c.white[ch]);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    int black = 0;
    for (int i = 0; i < kW * kH; ++i) black += out.Get(0, i % kW, i / kW) == 0;
    EXPECT_EQ(black, 0);
  }
}

// Views of unequal size, bottom-up ones included: the common top-left region
// is converted, as from top-down views of exactly that region.
TEST(DiffusionConverter, UnequalBottomUpViewsTakeTheCommonTopLeftSize) {
  Palette p;
  SetEntries(p, {{0, 0, 0, 0}, {85, 85, 85, 0}, {170, 170, 170, 0}, {255, 255, 255, 0}});
  const u16 map[1] = {0};
  auto flipped = [&](TestImage& im) {
    ImageView v;
    v.Init(im.view.rect, im.buffer.get(), im.view.row_stride, im.view.plane_height, 1, map, 1);
    return v;
  };
  constexpr int kW = 7, kH = 4;
  auto convert = [&](const ImageView& in, const ImageView& out) {
    Owned conv(GetPixelConverter(6, 13));
    EXPECT_EQ(conv->SetPalette(nullptr, &p).code(), 0u);
    ErrorState e(1, kW, kH);
    e.Give(conv.c, 0, kW, kH);
    EXPECT_EQ(conv->Convert(in, out).code(), 0u);
  };
  TestImage exact(1, 8, kW, kH), want(1, 8, kW, kH);
  for (int y = 0; y < kH; ++y)
    for (int x = 0; x < kW; ++x) exact.Set(0, x, y, (37 * x + 91 * y) % 256);
  convert(exact.view, want.view);
  for (int bu = 1; bu < 4; ++bu) {
    SCOPED_TRACE(bu);
    TestImage big_in(1, 8, 10, 6), small_out(1, 8, kW, kH);
    const ImageView in = bu & 1 ? flipped(big_in) : big_in.view;
    const ImageView out = bu & 2 ? flipped(small_out) : small_out.view;
    for (int y = 0; y < 6; ++y)
      for (int x = 0; x < 10; ++x)
        *in.SampleAddress(0, x, y) = static_cast<u8>(x < kW && y < kH ? exact.Get(0, x, y) : 7);
    convert(in, out);
    for (int y = 0; y < kH; ++y)
      for (int x = 0; x < kW; ++x)
        ASSERT_EQ(*out.SampleAddress(0, x, y), want.Get(0, x, y)) << x << "," << y;
  }
}

TEST(DiffusionConverter, MissingOrShortViewsAreRefused) {
  Palette bw;
  SetEntries(bw, {{0, 0, 0, 0}, {255, 255, 255, 0}});
  TestImage in(1, 8, 4, 2), out(1, 8, 4, 2);
  Owned conv(GetPixelConverter(6, 13));
  ASSERT_EQ(conv->SetPalette(nullptr, &bw).code(), 0u);
  EXPECT_EQ(conv->ConvertImages(in.view, out.view).code(), kStatusViewMismatch);  // no views
  ErrorState e(1, 4, 2);
  ImageView a, b, c;
  a.Init(Rect(0, 0, 1, 4), &e.row, 8, 1, 1, ErrorState::kMap, 0);
  b.Init(Rect(0, 0, 2, 1), &e.column, 2, 2, 1, ErrorState::kMap, 0);
  c.Init(Rect(0, 0, 1, 4), &e.work, 12, 1, 1, ErrorState::kMap, 0);  // no room for C[-1]
  conv->SetViews(a, b, c);
  EXPECT_EQ(conv->ConvertImages(in.view, out.view).code(), kStatusViewMismatch);
  c.Init(Rect(0, 2, 1, 6), &e.work, 12, 1, 1, ErrorState::kMap, 0);  // none for C[W]
  conv->SetViews(a, b, c);
  EXPECT_EQ(conv->ConvertImages(in.view, out.view).code(), kStatusViewMismatch);
  b.Init(Rect(0, 0, 1, 1), &e.column, 2, 1, 1, ErrorState::kMap, 0);
  CPlanarBuffer short_column(1, 13, 1);
  ASSERT_EQ(short_column.Allocate().code(), 0u);
  b.Init(Rect(0, 0, 2, 1), &short_column, 2, 2, 1, ErrorState::kMap, 0);  // one row, two asked
  c.Init(Rect(0, 1, 1, 5), &e.work, 12, 1, 1, ErrorState::kMap, 0);
  conv->SetViews(a, b, c);
  EXPECT_EQ(conv->ConvertImages(in.view, out.view).code(), kStatusViewMismatch);
  // No palette given: 50.
  Owned bare(GetPixelConverter(6, 13));
  e.Give(bare.c, 0, 4, 2);
  EXPECT_EQ(bare->ConvertImages(in.view, out.view).code(), kStatusNoUsableEntry);
}

}  // namespace
}  // namespace vx

/*
 * Checks the lookups between samples and palette indices, in both directions, through converters
 * got from GetPixelConverter. A test fills a palette with SetEntries and hands it over with
 * SetPalette, which builds the map on a target palette, and only then converts; without that step
 * the conversion is refused. Expected samples are written out by hand, so the tables also record
 * how the colour rules round.
 */
#include "imagemodel/palette_converter.h"

#include <gtest/gtest.h>

#include <vector>

#include "imagemodel/converter_factory.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;
using pixtest::SetEntries;
using pixtest::Owned;

TEST(PaletteConverter, SetPaletteBuildsTheMapTheSourceNeeds) {
  Palette colours;
  // Pure red and pure blue: no entry has three equal channels, so the grey map has nothing to
  // start from, while the RGB and Y/U/V maps build from the same two entries.
  SetEntries(colours, {{255, 0, 0, 0}, {0, 0, 255, 0}});
  Owned grey(GetPixelConverter(6, 12));
  EXPECT_EQ(grey->SetPalette(nullptr, &colours).code(), kStatusNoUsableEntry);
  EXPECT_EQ(colours.grey_map, nullptr);
  Owned rgb(GetPixelConverter(16, 12));
  EXPECT_EQ(rgb->SetPalette(nullptr, &colours).code(), 0u);
  EXPECT_NE(colours.rgb_map, nullptr);
  Owned yuv(GetPixelConverter(10, 12));
  EXPECT_EQ(yuv->SetPalette(nullptr, &colours).code(), 0u);
  EXPECT_NE(colours.yuv_map, nullptr);

  Palette q;
  SetEntries(q, {{1, 2, 3, 0}});
  // Only a target palette gets a map. Here the palette is the source and is read entry by entry,
  // so its rgb_map stays null.
  Owned out(GetPixelConverter(12, 16));
  EXPECT_EQ(out->SetPalette(&q, nullptr).code(), 0u);
  EXPECT_EQ(q.rgb_map, nullptr);
  // Converting without the palette the pair needs is refused.
  TestImage idx(1, 8, 1, 1), px(1, 8, 1, 1);
  Owned bare(GetPixelConverter(16, 12));
  TestImage rgb_img(3, 8, 1, 1);
  EXPECT_EQ(bare->ConvertImages(rgb_img.view, idx.view).code(), kStatusNoUsableEntry);
  Owned bare_out(GetPixelConverter(12, 6));
  EXPECT_EQ(bare_out->ConvertImages(idx.view, px.view).code(), kStatusNoUsableEntry);
}

TEST(PaletteConverter, FromIndices) {
  Palette p;
  SetEntries(p, {{255, 255, 255, 0}, {0, 0, 0, kEntryUnused}, {255, 0, 0, 0}, {8, 16, 24, 0}});
  TestImage idx(1, 8, 5, 1);
  const int indices[5] = {0, 1, 2, 3, 200};  // 200: past the count, reads entry 0
  for (int x = 0; x < 5; ++x) idx.Set(0, x, 0, indices[x]);
  struct Case {
    ColorMode t;
    u16 channels;
    std::vector<std::vector<i32>> out;  // per index, the channels
  };
  // Entry 3, (8, 16, 24), has luma (8 + 2 * 16 + 24 + 3) >> 2 = 16. Twelve bits give 16 * 16 + 1 =
  // 257 and sixteen bits 16 * 257. The differences are green - red = 8 and green - blue = -8,
  // which mode 9 stores halved around 128 as 132 and 124. Mode 14 packs the fields 1, 2 and 3 into
  // 0x0443.
  const std::vector<Case> cases = {
      {6, 1, {{255}, {0}, {64}, {(8 + 32 + 24 + 3) >> 2}, {255}}},
      {7, 1, {{4095}, {0}, {(64 << 4) + 4}, {16 * 16 + 1}, {4095}}},
      {8, 1, {{65535}, {0}, {64 * 257}, {16 * 257}, {65535}}},
      {9, 3, {{255, 128, 128}, {0, 128, 128}, {64, 0, 128}, {16, 132, 124}, {255, 128, 128}}},
      {10, 3, {{255, 0, 0}, {0, 0, 0}, {64, -255, 0}, {16, 8, -8}, {255, 0, 0}}},
      {14, 1, {{0x7FFF}, {0}, {0x7C00}, {0x0443}, {0x7FFF}}},
      {16, 3, {{255, 255, 255}, {0, 0, 0}, {255, 0, 0}, {8, 16, 24}, {255, 255, 255}}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(12, " << c.t << ")");
    // Sources 12 and 13 are held to the same table, so both must read the palette alike.
    for (ColorMode s : {12u, 13u}) {
      Owned conv(GetPixelConverter(s, c.t));
      ASSERT_EQ(conv->SetPalette(&p, nullptr).code(), 0u);
      TestImage out(c.channels, BitsOfColorMode(c.t), 5, 1);
      ASSERT_EQ(conv->ConvertImages(idx.view, out.view).code(), 0u);
      for (int x = 0; x < 5; ++x)
        for (u16 ch = 0; ch < c.channels; ++ch) EXPECT_EQ(out.Get(ch, x, 0), c.out[x][ch]) << x;
    }
  }
}

TEST(PaletteConverter, IntoIndices) {
  Palette grey;
  SetEntries(grey, {{0, 0, 0, 0}, {255, 255, 255, 0}, {100, 100, 100, 0}});
  struct Case {
    ColorMode s;
    i32 sample;
    i32 index;
  };
  // Grey 90 is 10 away from entry 2 and 90 from entry 0. Wider samples come down to eight bits
  // first: 0x640 >> 4 and 0x6400 >> 8 are both 100, which hits entry 2 exactly.
  const std::vector<Case> cases = {
      {6, 255, 1}, {6, 90, 2}, {0, 10, 0},
      {2, -1, 1}, {2, 255, 1}, {2, 256, 0},  // the low byte
      {7, 4095, 1}, {7, 0x640, 2}, {8, 0xFF00, 1}, {8, 0x6400, 2},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.s << ", 12) of " << c.sample);
    Owned conv(GetPixelConverter(c.s, 12));
    ASSERT_EQ(conv->SetPalette(nullptr, &grey).code(), 0u);
    TestImage in(1, BitsOfColorMode(c.s), 1, 1), out(1, 8, 1, 1);
    in.Set(0, 0, 0, c.sample);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    EXPECT_EQ(out.Get(0, 0, 0), c.index);
  }

  Palette colours;
  SetEntries(colours, {{0, 0, 0, 0}, {255, 0, 0, 0}, {0, 0, 255, 0}});
  struct ColourCase {
    ColorMode s;
    std::vector<i32> px;
    i32 index;
  };
  // The mode 16 samples lie near the entries without equalling them, so they need the nearest
  // match. (64, -255, 0) is exactly the luma and differences of pure red, since (255 + 3) >> 2 =
  // 64.
  const std::vector<ColourCase> colour_cases = {
      {16, {250, 5, 5}, 1}, {16, {5, 5, 250}, 2}, {16, {3, 3, 3}, 0},
      {10, {64, -255, 0}, 1}, {10, {64, 0, -255}, 2}, {9, {64, 0, 128}, 1}, {9, {0, 128, 128}, 0},
  };
  for (const ColourCase& c : colour_cases) {
    SCOPED_TRACE(testing::Message() << "(" << c.s << ", 12)");
    Owned conv(GetPixelConverter(c.s, 12));
    ASSERT_EQ(conv->SetPalette(nullptr, &colours).code(), 0u);
    TestImage in(3, BitsOfColorMode(c.s), 1, 1), out(1, 8, 1, 1);
    for (u16 ch = 0; ch < 3; ++ch) in.Set(ch, 0, 0, c.px[ch]);
    ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
    EXPECT_EQ(out.Get(0, 0, 0), c.index);
  }
}

TEST(PaletteConverter, ReindexThroughTheSamePalette) {
  Palette p;
  // 3 is unused; 4 shares entry 0's cell and loses it.
  SetEntries(p, {{0, 0, 0, 0}, {255, 255, 255, 0}, {255, 0, 0, 0}, {0, 0, 255, kEntryUnused}, {1, 1, 1, 0}});
  Owned conv(GetPixelConverter(12, 12));
  ASSERT_EQ(conv->SetPalette(&p, &p).code(), 0u);
  TestImage in(1, 8, 5, 1), out(1, 8, 5, 1);
  for (int x = 0; x < 5; ++x) in.Set(0, x, 0, x);
  ASSERT_EQ(conv->ConvertImages(in.view, out.view).code(), 0u);
  // The unused blue is no seed, so its cell belongs to the nearest other entry. The cell (0, 0,
  // 31) is 31 steps from black but 94 from white or red.
  const int expect[5] = {0, 1, 2, p.rgb_map[RgbMapIndex(0, 0, 255)], 0};
  for (int x = 0; x < 5; ++x) EXPECT_EQ(out.Get(0, x, 0), expect[x]) << x;
  EXPECT_NE(expect[3], 3);
}

}  // namespace
}  // namespace vx

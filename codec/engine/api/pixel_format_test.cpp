/*
 * Checks the pixel format word decoder, the extra-channel rule, the mapping from stored modes to
 * codes and both palette conversions against values written out by hand. The table of expected
 * rows is kept apart from the decoder's own, so a slip in one shows up as a disagreement with the
 * other. Palettes are written out through PaletteToApi and read back through PaletteFromApi, with
 * ApiData supplying caller memory in the shape that each layout wants.
 */
#include "engine/api/pixel_format.h"

#include <gtest/gtest.h>

#include <vector>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

// One expected decoder row, indexed by format code. map4 holds channels 0 to 3; the loop test
// works out the positions from 4 upward. alpha is the value for the mixed layout, since the other
// layouts clear it.
struct Expected {
  u32 mode, c, t;
  std::vector<u16> map4;
  u32 alpha, color_bits, extra_bits;
};

// The code table, row by row.
const Expected kTable[] = {
    {16, 3, 3, {0, 1, 2, 3}, 0, 8, 8},  {16, 3, 3, {2, 1, 0, 3}, 0, 8, 8},
    {16, 3, 4, {0, 1, 2, 4}, 0, 8, 8},  {16, 3, 4, {2, 1, 0, 4}, 0, 8, 8},
    {16, 3, 4, {0, 1, 2, 3}, 1, 8, 8},  {16, 3, 4, {2, 1, 0, 3}, 1, 8, 8},
    {16, 3, 4, {1, 2, 3, 4}, 0, 8, 8},  {16, 3, 4, {3, 2, 1, 4}, 0, 8, 8},
    {16, 3, 4, {1, 2, 3, 0}, 1, 8, 8},  {16, 3, 4, {3, 2, 1, 0}, 1, 8, 8},
    {14, 1, 1, {0, 1, 2, 3}, 0, 16, 8}, {15, 1, 1, {0, 1, 2, 3}, 0, 16, 8},
    {12, 1, 1, {0, 1, 2, 3}, 0, 8, 8},  {13, 1, 1, {0, 1, 2, 3}, 0, 8, 8},
    {6, 1, 1, {0, 1, 2, 3}, 0, 8, 8},   {7, 1, 1, {0, 1, 2, 3}, 0, 12, 12},
    {17, 4, 4, {0, 1, 2, 3}, 0, 8, 8},  {0, 0, 0, {0, 1, 2, 3}, 0, 8, 8},
    {19, 3, 3, {0, 1, 2, 3}, 0, 8, 8},
};

TEST(PixelFormat, EveryCodeOrderAndLayoutFollowsTheTable) {
  for (u32 code = 0; code < 19; ++code) {
    const Expected& x = kTable[code];
    // These four codes carry an ignored X component, which pushes later channels one place up:
    // channel 4 maps to 5, 22 to 23, and 23 stays at 23. That literal is the decoder's cap of
    // kMaxChannels - 1, so it has to follow if kMaxChannels changes.
    const bool drops_x = code == 2 || code == 3 || code == 6 || code == 7;
    for (u32 order : {1u, 2u}) {
      for (u32 layout : {0u, 1u, 2u}) {
        // Code 2 with order 2 and layout 1, for example, gives 0x1202.
        const u32 word = code | order << 8 | layout << 12;
        PixelFormatInfo f;
        ASSERT_EQ(DecodePixelFormat(word, &f), kCodecOk) << std::hex << word;
        SCOPED_TRACE(testing::Message() << "word 0x" << std::hex << word);
        EXPECT_EQ(f.color_mode, x.mode);
        EXPECT_EQ(f.colors, x.c);
        EXPECT_EQ(f.components, x.t);
        for (u32 k = 0; k < 4; ++k) EXPECT_EQ(f.channel_map[k], x.map4[k]) << k;
        for (u32 k = 4; k < kMaxChannels; ++k)
          EXPECT_EQ(f.channel_map[k], drops_x ? (k == 23 ? 23 : k + 1) : k) << k;
        EXPECT_EQ(f.color_bits, x.color_bits);
        EXPECT_EQ(f.extra_bits, x.extra_bits);
        EXPECT_EQ(f.bottom_up, order == 2 ? 1u : 0u);
        // The mixed layout has one block of pixels, or none for code 17. The other layouts count
        // one plane per colour channel, so code 4 (R G B A) gives 3 there and not 4.
        const u32 planes = layout == 0 ? (code == 17 ? 0 : 1) : x.c;
        EXPECT_EQ(f.planes, planes);
        EXPECT_EQ(f.planar, layout == 1 ? 1u : 0u);
        EXPECT_EQ(f.extra_planes, layout == 2 ? 0u : 1u);
        EXPECT_EQ(f.alpha, layout == 0 ? x.alpha : 0u);
      }
    }
  }
}

TEST(PixelFormat, EdgeCases) {
  PixelFormatInfo f;
  // 0x2101 is code 1, order 1, layout 2: the B G R order stays in the map although the samples are
  // interleaved.
  ASSERT_EQ(DecodePixelFormat(0x2101, &f), kCodecOk);
  EXPECT_EQ(f.color_mode, 16u);
  EXPECT_EQ(f.colors, 3);
  EXPECT_EQ(f.components, 3);
  EXPECT_EQ(f.planes, 3);
  EXPECT_EQ(f.channel_map[0], 2);
  EXPECT_EQ(f.channel_map[2], 0);
  EXPECT_EQ(f.extra_planes, 0u);

  ASSERT_EQ(DecodePixelFormat(0x2100, &f), kCodecOk);
  EXPECT_EQ(f.channel_map[3], 3);  // the one extra channel: component 3 of T + E = 4

  // 0x1104 and 0x0104 below are the same code, planar and mixed. Only the mixed one reports an
  // alpha position; the map entry for channel 3 is 3 in both.
  ASSERT_EQ(DecodePixelFormat(0x1104, &f), kCodecOk);
  EXPECT_EQ(f.alpha, 0u);
  EXPECT_EQ(f.planes, 3);
  EXPECT_EQ(f.channel_map[3], 3);  // an extra channel lands in plane 3

  ASSERT_EQ(DecodePixelFormat(0x0104, &f), kCodecOk);
  EXPECT_EQ(f.alpha, 1u);
  EXPECT_EQ(f.planes, 1);
  EXPECT_EQ(f.channel_map[3], 3);  // the first extra channel fills A

  // The upper half of the record word is ignored by callers; the word itself
  // is 16 bits.
  for (u32 bad : {0x0311u, 0x3100u, 0x0013u, 0x0113u, 0x01FFu, 0x0000u, 0x0F00u})
    EXPECT_EQ(DecodePixelFormat(bad, &f), kCodecErrUnsupportedFormat) << std::hex << bad;
}

TEST(PixelFormat, FiveFiveFiveExtrasOnlyInTheMixedLayout) {
  PixelFormatInfo f;
  for (u32 code : {10u, 11u}) {
    for (u32 layout : {0u, 1u, 2u}) {
      ASSERT_EQ(DecodePixelFormat(code | 0x100 | layout << 12, &f), kCodecOk);
      EXPECT_EQ(CheckExtraLayout(f, 0), kCodecOk);
      // Colour samples of 16 bits differ from extra samples of 8 bits, which is what
      // CheckExtraLayout refuses outside the mixed layout. Without extra channels nothing has to
      // match, so the line above passes for every layout.
      EXPECT_EQ(CheckExtraLayout(f, 1), layout == 0 ? kCodecOk : kCodecErrUnsupportedFormat);
    }
  }
  ASSERT_EQ(DecodePixelFormat(0x2100, &f), kCodecOk);
  EXPECT_EQ(CheckExtraLayout(f, 2), kCodecOk);
}

TEST(PixelFormat, StoredModesHaveCodes) {
  const std::pair<ColorMode, i32> map[] = {{0, 17}, {6, 14}, {7, 15}, {12, 12}, {16, 0}, {17, 16}, {19, 18}};
  for (auto [mode, code] : map) EXPECT_EQ(PixelFormatCodeOfMode(mode), code);
  // The mapping is no full inverse of the decoder: modes 13, 14 and 15 come out of codes 13, 10
  // and 11, yet they are refused here.
  for (ColorMode m : {1u, 2u, 5u, 8u, 13u, 14u, 15u, 18u, 20u}) EXPECT_EQ(PixelFormatCodeOfMode(m), kCodecErrUnsupportedFormat);
  // Codes start at 0 and errors are negative, so the sign alone tells whether a kind's mode has a
  // code.
  for (u32 kind = 0; kind <= 6; ++kind) EXPECT_GE(PixelFormatCodeOfMode(ColorModeOfKind(kind)), 0);
}

// Three entries in each layout.
struct ApiData {
  u8 block[4 + 4 * 3] = {};
  u8 table[8 + 8 * 3] = {};
  // Layout 1 is passed as the address of a pointer to the table. This pointer and rgb point into
  // the object itself, so a copied ApiData would still refer to the arrays of the first.
  u8* table_handle = table;
  u8 r[3] = {}, g[3] = {}, b[3] = {};
  u8* rgb[3] = {r, g, b};

  void* DataFor(u32 layout) {
    return layout == 0 ? static_cast<void*>(block) : layout == 1 ? static_cast<void*>(&table_handle) : rgb;
  }
};

TEST(PixelFormat, PalettesRoundTripInEveryLayout) {
  const u8 flags[3] = {0, 1, 2};
  for (u32 layout = 0; layout < 3; ++layout) {
    Palette p;
    p.count = 3;
    ASSERT_TRUE(p.AllocateEntries().ok());
    // Each component has its own range (10, 100 and 200 upward), so swapped components or shifted
    // entries cannot compare equal.
    for (u32 i = 0; i < 3; ++i) p.entries[i] = {static_cast<u8>(10 + i), static_cast<u8>(100 + i), static_cast<u8>(200 + i), 0};
    ApiData d;
    ASSERT_EQ(PaletteToApi(&p, d.DataFor(layout), layout), kCodecOk);
    if (layout == 1) {
      EXPECT_EQ(d.table[8 + 2], 10);  // both bytes of each component field
      EXPECT_EQ(d.table[8 + 3], 10);
      EXPECT_EQ(d.table[8 + 0], 0);   // the value word is left alone
    }
    if (layout == 0) {
      EXPECT_EQ(d.block[4 + 3], 0);  // the fourth byte is left alone
    }

    ApiPalette api{3, layout, d.DataFor(layout), 2, flags};
    Palette q;
    ASSERT_EQ(PaletteFromApi(&api, &q), kCodecOk);
    ASSERT_EQ(q.count, 3);
    EXPECT_EQ(q.special_index, 2);
    for (u32 i = 0; i < 3; ++i) {
      EXPECT_EQ(q.entries[i].red, p.entries[i].red);
      EXPECT_EQ(q.entries[i].green, p.entries[i].green);
      EXPECT_EQ(q.entries[i].blue, p.entries[i].blue);
    }
    EXPECT_EQ(q.entries[0].flag, kEntryUnused);
    EXPECT_EQ(q.entries[1].flag, kEntryFixed);
    EXPECT_EQ(q.entries[2].flag, kEntryReserved);
  }
}

TEST(PixelFormat, PaletteReadTakesTheHighByteOfLayoutOneFields) {
  ApiData d;
  d.table[8 + 2] = 0x11;  // low byte of R
  d.table[8 + 3] = 0xAB;  // high byte of R
  ApiPalette api{1, 1, d.DataFor(1), 0xFFFF, nullptr};
  Palette q;
  ASSERT_EQ(PaletteFromApi(&api, &q), kCodecOk);
  EXPECT_EQ(q.entries[0].red, 0xAB);
  EXPECT_EQ(q.entries[0].flag, kEntryFixed);  // no flag array: normal
  EXPECT_EQ(q.special_index, kNoSpecialIndex);
}

// The cases share q and depend on their order: the refused layout leaves three allocated entries,
// which the PaletteToApi checks need, because an empty palette returns 0 before its data pointer
// is looked at.
TEST(PixelFormat, PaletteErrors) {
  ApiData d;
  Palette q;
  ApiPalette bad_layout{3, 3, d.DataFor(0), 0, nullptr};
  EXPECT_EQ(PaletteFromApi(&bad_layout, &q), kCodecErrBadPalette);
  EXPECT_EQ(q.count, 3);  // entries stay allocated
  EXPECT_NE(q.entries, nullptr);
  EXPECT_EQ(PaletteToApi(&q, d.DataFor(0), 3), kCodecErrBadPalette);

  ApiPalette null_data{3, 0, nullptr, 0, nullptr};
  EXPECT_EQ(PaletteFromApi(&null_data, &q), kCodecErrNullPointer);
  EXPECT_EQ(PaletteToApi(&q, nullptr, 0), kCodecErrNullPointer);
  // 70000 does not fit the 16-bit count and is refused before the old entries are freed.
  ApiPalette too_many{70000, 0, d.DataFor(0), 0, nullptr};
  EXPECT_EQ(PaletteFromApi(&too_many, &q), kCodecErrBadPalette);
  ApiPalette empty{0, 0, nullptr, 0, nullptr};
  EXPECT_EQ(PaletteFromApi(&empty, &q), kCodecOk);
  EXPECT_EQ(q.count, 0);

  ApiPalette ok{3, 0, d.DataFor(0), 0, nullptr};
  SetAllocationFailure(1);
  EXPECT_EQ(PaletteFromApi(&ok, &q), kCodecErrOutOfMemory);
  SetAllocationFailure(0);
}

}  // namespace
}  // namespace vx

/*
 * Compares the mode lookups with literal values written out here, so a shifted or altered table
 * row shows up as a mismatch. It also covers codes beyond the table and the mapping between kinds
 * and modes.
 */
#include "imagemodel/color_mode.h"

#include <gtest/gtest.h>

namespace vx {
namespace {

TEST(ColorMode, TraitsTable) {
  struct Row {
    ColorMode mode;
    i16 bits;
    u16 channels;
    ImageKind kind;
    u16 planes;
    i16 color_bits, extra_bits;
  };
  const Row rows[] = {
      {0, 8, 0, 0, 0, 8, 8},      {1, 8, 0, 0, 0, 8, 8},     {2, -9, 0, 0, 0, -9, -9},
      {3, 9, 0, 0, 0, 9, 9},      {4, 12, 0, 0, 0, 12, 12},  {5, 16, 0, 0, 0, 16, 16},
      {6, 8, 1, 1, 1, 8, 8},      {7, 12, 1, 2, 1, 12, 12},  {8, 16, 1, 2, 1, 16, 16},
      {9, 8, 3, 4, 3, 8, 8},      {10, -9, 3, 4, 3, -9, -9}, {11, -9, 3, 5, 4, -9, -9},
      {12, 8, 1, 3, 1, 8, 8},     {13, 8, 1, 3, 1, 8, 8},    {14, 16, 1, 4, 1, 16, 8},
      {15, 16, 1, 4, 1, 16, 8},   {16, 8, 3, 4, 3, 8, 8},    {17, 8, 4, 5, 4, 8, 8},
      {18, 9, 4, 5, 4, 9, 8},     {19, 8, 3, 6, 3, 8, 8},
      // Codes above 19.
      {20, 0, 0, 20, 1, 8, 8},    {0x1234, 0, 0, 0x34, 1, 8, 8},
  };
  // All rows run through the same assertions, so the mode is streamed into each message to tell
  // which row failed.
  for (const Row& r : rows) {
    EXPECT_EQ(BitsOfColorMode(r.mode), r.bits) << r.mode;
    EXPECT_EQ(ChannelsOfColorMode(r.mode), r.channels) << r.mode;
    EXPECT_EQ(KindOfColorMode(r.mode), r.kind) << r.mode;
    const FrameLayout f = FrameLayoutOfColorMode(r.mode);
    EXPECT_EQ(f.color_planes, r.planes) << r.mode;
    EXPECT_EQ(f.color_bits, r.color_bits) << r.mode;
    EXPECT_EQ(f.extra_bits, r.extra_bits) << r.mode;
  }
}

TEST(ColorMode, KindsRoundTrip) {
  const ColorMode of_kind[] = {0, 6, 7, 12, 16, 17, 19};
  for (u32 k = 0; k < 7; ++k) {
    EXPECT_EQ(ColorModeOfKind(k), of_kind[k]);
    // Going from kind to mode and back is lossless for these seven kinds. The other direction is
    // not: mode 18 has kind 5, which gives mode 17.
    EXPECT_EQ(KindOfColorMode(ColorModeOfKind(k)), k);
  }
  // Kind 9 is past the seven-entry table and comes back unchanged.
  EXPECT_EQ(ColorModeOfKind(9), 9u);
  EXPECT_EQ(KindOfColorMode(13), 3);
  EXPECT_EQ(KindOfColorMode(18), 5);
}

}  // namespace
}  // namespace vx

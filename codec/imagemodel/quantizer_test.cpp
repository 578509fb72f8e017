#include "imagemodel/quantizer.h"

#include <gtest/gtest.h>

#include <memory>
#include <vector>

#include "imagemodel/alloc.h"
#include "imagemodel/converter_fixture_testonly.h"

namespace vx {
namespace {

using pixtest::TestImage;

void SetEntries(Palette& p, const std::vector<PaletteEntry>& e) {
  p.count = static_cast<u16>(e.size());
  ASSERT_EQ(p.AllocateEntries().code(), 0u);
  for (size_t i = 0; i < e.size(); ++i) p.entries[i] = e[i];
}

struct Quantizer {
  CQuantizer* q;
  explicit Quantizer(ColorMode m) : q(CreateQuantizer(m)) {}
  ~Quantizer() {
    if (q && q->IsTransient()) delete q;
  }
  CQuantizer* operator->() const { return q; }
};

constexpr PaletteEntry kReserved = {9, 9, 9, kEntryReserved};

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
          int v = (x * 4 + y * 13 * (c + 1)) & 255;
          if (m == 8) v = v * 257;
          if (m == 10 && c > 0) v = v - 128;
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
  SetAllocationFailure(3);
  EXPECT_EQ(q->AddImage(img.view).code(), kStatusOutOfMemory);
  SetAllocationFailure(0);
  TestImage grey(1, 8, 2, 2), wide(3, 16, 2, 2);
  EXPECT_EQ(q->AddImage(grey.view).code(), kStatusBadData);  // lacks channels
  EXPECT_EQ(q->AddImage(wide.view).code(), kStatusBadData);  // wrong sample width
}

}  // namespace
}  // namespace vx

// The encode request and the coding session: call order, progress and the
// pair table.
#include "engine/encode/coding_session.h"

#include <gtest/gtest.h>

#include <vector>

#include "engine/encode/encode_stage_testonly.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enctest;

// Flattens the list in stored order, so that a test compares count, order and values at once. Each
// GetAt must report success, or the pair would pass on as 0, 0 unnoticed.
std::vector<std::pair<u16, u16>> Pairs(const CPairList& list) {
  std::vector<std::pair<u16, u16>> out;
  for (u32 i = 0; i < list.count(); ++i) {
    u16 k = 0, v = 0;
    EXPECT_EQ(list.GetAt(i, k, v), 0u);
    out.emplace_back(k, v);
  }
  return out;
}

// Rounds to nearest in double, for the keys the table should hold: 0.05 gives 3276.75 + 0.5, cut
// to 3277.
u16 Scaled(float f) { return static_cast<u16>(static_cast<double>(f) * 65535.0 + 0.5); }

TEST(PairTable, TwoLayersGiveTheFixedPairs) {
  // Layer counts 0 and 1 are no error; they share the table of two layers.
  for (u16 layers : {0, 1, 2}) {
    const float f[2] = {0.5f, 1.0f};
    CPairList list;
    ASSERT_EQ(FillPairTable(layers, 0, f, &list), 0u);
    EXPECT_EQ(Pairs(list), (std::vector<std::pair<u16, u16>>{{0, 65469}, {65535, 65535}}));
  }
}

TEST(PairTable, SixLayersLosslessAndVisuallyLossless) {
  const float f[6] = {0.02f, 0.05f, 0.12f, 0.3f, 0.6f, 1.0f};
  CPairList lossless;
  ASSERT_EQ(FillPairTable(6, 0, f, &lossless), 0u);
  // The keys start at f[1], so f[0] appears nowhere. The lossless scale already reaches 65535 at
  // f[4], which is why the final fraction 1.0 adds no pair.
  EXPECT_EQ(Pairs(lossless), (std::vector<std::pair<u16, u16>>{{0, 0},
                                                                {Scaled(f[1]), 13107},
                                                                {Scaled(f[2]), 32768},
                                                                {Scaled(f[3]), 52428},
                                                                {Scaled(f[4]), 65535}}));
  CPairList visual;
  ASSERT_EQ(FillPairTable(6, 1, f, &visual), 0u);
  // The other method moves the scales one layer up: 6554, 13107, 32768 and 52428 are 0.1, 0.2, 0.5
  // and 0.8 of 65535. Full scale now waits for all layers, hence one more pair.
  EXPECT_EQ(Pairs(visual), (std::vector<std::pair<u16, u16>>{{0, 0},
                                                              {Scaled(f[1]), 6554},
                                                              {Scaled(f[2]), 13107},
                                                              {Scaled(f[3]), 32768},
                                                              {Scaled(f[4]), 52428},
                                                              {65535, 65535}}));
}

TEST(PairTable, EmptyLayersAndZeroFractionsAreSkipped) {
  // Layers 2 and 3 end at the same fraction (layer 3 holds no bytes); layer
  // 1 rounds to 0.
  const float f[6] = {0.0f, 0.000001f, 0.25f, 0.25f, 0.7f, 1.0f};
  CPairList list;
  ASSERT_EQ(FillPairTable(6, 0, f, &list), 0u);
  // Of the two layers ending at 0.25 the upper one's scale, 52428, stays and the lower one's 32768
  // is dropped.
  EXPECT_EQ(Pairs(list), (std::vector<std::pair<u16, u16>>{{0, 0}, {Scaled(0.25f), 52428}, {Scaled(0.7f), 65535}}));
  // A first candidate at 0: the two-layer table.
  const float z[4] = {0, 0, 0, 1};
  CPairList two;
  // With four layers the first candidate is z[2], which is 0.
  ASSERT_EQ(FillPairTable(4, 0, z, &two), 0u);
  EXPECT_EQ(Pairs(two), (std::vector<std::pair<u16, u16>>{{0, 65469}, {65535, 65535}}));
}

TEST(EncodeRequest, RefusesCallsOutOfOrder) {
  CLockedWriter writer;
  ASSERT_EQ(writer.Create(), 0u);
  CEncodeRequest r;
  Rect wanted;
  // Each refusal below names the first step still missing, and the request stays usable: the step
  // is then made and the next refusal is tested.
  EXPECT_EQ(r.Open(0, 0), kStatusNoWriter);
  EXPECT_EQ(r.CreateSession(0, &wanted), kStatusNoWriter);
  ASSERT_EQ(r.Attach(&writer), 0u);
  EXPECT_EQ(r.CreateSession(0, &wanted), kStatusNotOpened);
  ASSERT_EQ(r.Open(0, 0), 0u);
  EXPECT_EQ(r.CreateSession(0, &wanted), kStatusNoImageBegun);
  // Mode 12 is refused with the palette index 0xFFFFFFFF, while mode 16 is accepted with the same
  // index.
  EXPECT_EQ(r.BeginImage(12, 0, 0xFFFFFFFF, nullptr), kStatusPaletteNotInFile);
  ASSERT_EQ(r.BeginImage(16, 0, 0xFFFFFFFF, nullptr), 0u);
  EXPECT_EQ(r.CreateSession(0, &wanted), kStatusNoRects);
  const Rect rect(0, 0, 600, 520);
  ASSERT_EQ(r.SetRects(rect, rect, 0), 0u);
  EXPECT_EQ(r.CreateSession(1, &wanted), kStatusImageOutOfOrder);
  SetProcessorCountForTesting(1);
  ASSERT_EQ(r.CreateSession(0, &wanted), 0u);
  EXPECT_EQ(wanted, Rect(0, 0, 256, 256));
  // 3 x 3 tiles of 8 steps: 73.
  EXPECT_EQ(r.ProgressTotal(), 73u);
  // An image gets one session; asking again for the image already started counts as out of order.
  EXPECT_EQ(r.CreateSession(0, &wanted), kStatusImageOutOfOrder);
  u32 n = 0;
  EXPECT_EQ(r.BytesReady(&n), kStatusNoImageFinished);
  ASSERT_EQ(r.EndImage(), 0u);
  // The first EndImage ended the session, so a second one and a Step both find none.
  EXPECT_EQ(r.EndImage(), kStatusNoSession);
  u32 finished = 0;
  EXPECT_EQ(r.Step(&wanted, &finished), kStatusNoSession);
  SetProcessorCountForTesting(0);
}

TEST(CodingSession, ProgressRunsToTotalMinusOneAndAnOffsetBuildsNoScaler) {
  SetProcessorCountForTesting(1);
  Source src(16, 0, 512, 512);
  CLockedWriter writer;
  u32 index = 0;
  ASSERT_EQ(BeginFile(writer, src, 4, &index), 0u);
  CCodingSession s(&writer);
  const Rect rect(0, 0, 512, 512);
  // The two rectangles differ in position alone, which must not count as scaling.
  s.SetRects(rect.Offsetted(Point{30, 40}), rect);  // same size: no scaler
  s.SetFormat(16, 0, 0xFFFFFFFF, nullptr);
  ASSERT_EQ(s.BuildPipeline(), 0u);
  EXPECT_EQ(s.ProgressTotal(), 33u);
  ChannelDataBlock block = ChannelDataBlock::OfColorMode(16, 0);
  ASSERT_EQ(s.BeginImage(block, 0, 0), 0u);
  while (s.GetState() != kSessionDone) {
    if (s.GetState() == kSessionNeedsPixels) {
      // GetRect is relative to the source rectangle, so the offset of 30, 40 does not enter into
      // the choice of pixels.
      ASSERT_EQ(s.SetViews(src.colour_view.SubView(s.GetRect()), ImageView()), 0u);
    }
    ASSERT_EQ(s.Step(), 0u);
    EXPECT_LT(s.Progress(), 33u);
  }
  // Four tiles of 8 steps make 32, and the total is one more, so progress stays below the total
  // even when the session is done.
  EXPECT_EQ(s.Progress(), 32u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(ReadAll(writer), src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
  SetProcessorCountForTesting(0);
}

// Codes a source into a stored rectangle of another size through a session.
Bytes EncodeScaled(Source& src, const Rect& stored, u16 processors) {
  SetProcessorCountForTesting(processors);
  CLockedWriter writer;
  EXPECT_EQ(writer.Create(), 0u);
  ContainerHeader h;
  h.version = kFormatVersion;
  EXPECT_EQ(writer.SetHeader(h), 0u);
  // Stays 0xFFFFFFFF when the source has no palette. Otherwise AddPalette replaces it with the
  // index that SetFormat needs below.
  u32 index = 0xFFFFFFFF;
  if (src.palette.count > 0) {
    auto* p = new Palette;
    EXPECT_EQ(p->Assign(src.palette), 0u);
    EXPECT_EQ(writer.AddPalette(p, &index), 0u);
  }
  Bytes out;
  {
    // The inner scope destroys the session, and so joins its workers, before the writer is read.
    CCodingSession s(&writer);
    s.SetRects(Rect(0, 0, src.height, src.width), stored);
    s.SetFormat(src.mode, src.extras, index, &src.palette);
    EXPECT_EQ(s.BuildPipeline(), 0u);
    ChannelDataBlock block = ChannelDataBlock::OfColorMode(src.mode, static_cast<u8>(src.extras));
    EXPECT_EQ(s.BeginImage(block, 0, 0), 0u);
    // The guard turns a session that never finishes into a failed state check after the loop
    // instead of a hang.
    for (int guard = 0; s.GetState() != kSessionDone && guard < 100000; ++guard) {
      if (s.GetState() == kSessionNeedsPixels) {
        const Rect need = s.GetRect();
        EXPECT_FALSE(need.IsEmpty());
        EXPECT_EQ(s.SetViews(Region(src.colour_view, need), Region(src.extra_view, need)), 0u);
      }
      const Status st = s.Step();
      EXPECT_EQ(st, 0u);
      // EXPECT does not leave the function, so a failed step must break the loop itself.
      if (st.failed()) break;
    }
    EXPECT_EQ(s.GetState(), kSessionDone);
  }
  out = ReadAll(writer);
  SetProcessorCountForTesting(0);
  return out;
}

TEST(CodingSession, AnotherStoredSizeIsScaledTileByTile) {
  Source src(16, 1, 600, 300, 3);
  // A flat colour scales to itself.
  for (u16 c = 0; c < 3; ++c)
    for (int y = 0; y < 300; ++y)
      for (int x = 0; x < 600; ++x) SetSample(src.colour_view, c, x, y, 40 + 50 * c);
  const Bytes one = EncodeScaled(src, Rect(0, 0, 150, 300), 1);
  // Four processors must give the same bytes as one: the order in which tiles finish must not show
  // in the file.
  EXPECT_EQ(EncodeScaled(src, Rect(0, 0, 150, 300), 4), one);
  Source small(16, 1, 300, 150);
  Decoded d(small);
  ASSERT_EQ(DecodeFile(one, small, &d), 0u);
  for (u16 c = 0; c < 3; ++c) EXPECT_EQ(GetSample(d.colour_view, c, 150, 70), 40u + 50 * c);
  // Larger, too.
  Source big(16, 1, 900, 450);
  Decoded e(big);
  ASSERT_EQ(DecodeFile(EncodeScaled(src, Rect(0, 0, 450, 900), 1), big, &e), 0u);
  // Channel 2 was filled with 40 + 50 * 2 = 140, and enlarging by 1.5 must keep it.
  EXPECT_EQ(GetSample(e.colour_view, 2, 800, 400), 140u);
}

TEST(CodingSession, ScaledIndexedImagesMapBackToTheirPalette) {
  Source src(12, 0, 200, 120, 6);
  const Bytes file = EncodeScaled(src, Rect(0, 0, 60, 100), 1);
  Source small(12, 0, 100, 60);
  Decoded d(small);
  ASSERT_EQ(DecodeFile(file, small, &d), 0u);
  // Scaling passes through colours and back, so the exact index is not predictable; the test asks
  // that it stay below 16.
  for (int y = 0; y < 60; ++y)
    for (int x = 0; x < 100; ++x) ASSERT_LT(GetSample(d.colour_view, 0, x, y), 16u);
}

}  // namespace
}  // namespace vx

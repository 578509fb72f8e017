// The coding stages on their own: every accepted mode and extra count over
// sizes from one pixel to several tiles, decoded back through the read side.
#include "engine/encode/coding_stage.h"

#include <gtest/gtest.h>

#include <memory>
#include <tuple>

#include "engine/encode/encode_stage_testonly.h"
#include "imagemodel/alloc.h"
#include "scaling/plane_filter.h"

namespace vx {
namespace {

using namespace enctest;

// Encodes synthetic images through the coding stages and checks what the read side gets back from
// the file. The round trip also rebuilds each wavelet part by hand with DirectStreams, so a stage
// has to agree byte for byte with its building blocks, and LayerProbe exposes the layer sizes for
// the same comparison. The other tests pin tile cutting, the state sequence, refused modes, layer
// shaping and recovery from failed allocations. A stage is configured with SetRects and SetFormat
// before Start, then driven tile by tile with SelectTile, SetViews and Step.
constexpr ColorMode kAcceptedModes[] = {0, 6, 7, 12, 13, 14, 15, 16, 17, 19};

// Goes through the factory, so the mode picks the stage class; the round trip checks the result
// for null before using it.
std::unique_ptr<CPipelineStage> Stage(CLockedWriter* w, ColorMode mode) {
  return std::unique_ptr<CPipelineStage>(CreateCodingStage(PipelineParams{w, mode}));
}

using LayerSizes = std::vector<std::vector<u32>>;  // per channel

// A wavelet stage that keeps the layer sizes of each part it codes.
class LayerProbe : public CCodingStage {
 public:
  using CCodingStage::CCodingStage;
  Status Step() override {
    const Status s = CCodingStage::Step();
    // The sizes are copied once a step has left the stage in state 6, before a later tile can
    // overwrite them. The round trip expects one entry per part, so this state has to be seen once
    // per tile.
    if (s.ok() && state() == 6) {
      LayerSizes part;
      for (u16 c = 0; c < channels(); ++c) part.emplace_back(layer_sizes_[c], layer_sizes_[c] + layer_counts_[c]);
      parts.push_back(part);
    }
    return s;
  }
  std::vector<LayerSizes> parts;
};

// The direct path for one part: converter, pad, forward transform, coder.
std::vector<Bytes> DirectStreams(const Source& src, const Rect& tile, u32 method, u32 cw, u32 ch,
                                 LayerSizes* layers = nullptr) {
  ColorMode work = 0, extra_source = 0;
  EXPECT_TRUE(WorkModeOf(src.mode, &work, &extra_source));
  const u16 C = StageColourChannels(src.mode), E = src.extras;
  // Colour and extra planes share one buffer of the padded size, colour first, because the coder
  // writes one stream per channel in this order.
  CPlanarBuffer b(C + E, BitsOfColorMode(work), cw * ch);
  EXPECT_EQ(b.Allocate(), 0u);
  ImageView v;
  v.InitFromBuffer(Rect(0, 0, static_cast<i32>(ch), static_cast<i32>(cw)), &b);
  if (C > 0) {
    EXPECT_EQ(GetPixelConverter(src.mode, work)->ConvertImages(Region(src.colour_view, tile), Channels(v, 0, C)),
              0u);
  }
  // Extras whose source mode is 0 are coded in mode 2; with another source mode they keep that
  // mode.
  if (E > 0) {
    EXPECT_EQ(GetPixelConverter(extra_source, extra_source == 0 ? 2 : extra_source)
                  ->ConvertImages(Region(src.extra_view, tile), Channels(v, C, E)),
              0u);
  }
  // Fills the samples between the tile and the padded size. This has to precede the transform,
  // which mixes neighbouring samples, so different padding would change the coded bytes.
  EXPECT_EQ(GetPlaneFilter(4)->Fill(tile.Width(), tile.Height(), v), 0u);
  CLiftingFilter f;
  CWaveletTransform t(&f);
  EXPECT_EQ(t.Prepare(cw, ch), 0u);
  EXPECT_EQ(t.Forward(v), 0u);
  CCoefPlaneCoder coder;
  coder.SetSize(cw, ch);
  coder.SetCodingMethod(method);
  // The fourth channel of mode 17 is coded down to plane 2, the others to plane 3. DecodeFile sets
  // the same numbers, so both places have to change together.
  for (u16 c = 0; c < C + E; ++c) coder.SetLowestPlane(c, src.mode == 17 && c == 3 ? 2 : 3);
  EXPECT_EQ(coder.Allocate(), 0u);
  std::vector<CPagedMemoryStream> s(C + E);
  std::vector<CByteStream*> sp;
  // The pointers stay valid because the vector got its full size up front and is not resized
  // afterwards.
  for (auto& x : s) sp.push_back(&x);
  EXPECT_EQ(coder.Encode(v, sp.data()), 0u);
  if (layers != nullptr) {
    layers->clear();
    for (u16 c = 0; c < C + E; ++c) {
      std::vector<u32> sizes;
      for (u16 k = 0; k < coder.layer_count(c); ++k) sizes.push_back(coder.layer_size(c, k));
      // Shaping changes the reported sizes and leaves the streams alone, so it matters for the
      // layer comparison but not for the byte comparison.
      if (src.mode == 17) ShapeLayerSizes(c, static_cast<u16>(sizes.size()), sizes.data());
      layers->push_back(sizes);
    }
  }
  std::vector<Bytes> out;
  for (auto& x : s) {
    Bytes bytes(x.end);
    x.position = 0;
    u32 n = x.end;
    EXPECT_EQ(x.Read(bytes.data(), &n), 0u);
    out.push_back(bytes);
  }
  return out;
}

class CodingStageRoundTrip : public ::testing::TestWithParam<std::tuple<ColorMode, u16, int>> {};

// Needs zero differing samples for each mode, then, for wavelet modes, equal streams and layer
// sizes for each part.
TEST_P(CodingStageRoundTrip, DecodesBackExactlyAndMatchesTheDirectPath) {
  const auto [mode, extras, size_index] = GetParam();
  // Width, then height. The 257 by 513 case gives two columns and three rows, and its last tile is
  // a single pixel that is padded to 8 by 8.
  static constexpr int kSizes[][2] = {{1, 1}, {7, 9}, {256, 256}, {600, 300}, {257, 513}};
  const int w = kSizes[size_index][0], h = kSizes[size_index][1];
  // Mode 0 brings no colour channels, so without extras there would be no channel at all.
  if (mode == 0 && extras == 0) GTEST_SKIP() << "nothing to code";
  Source src(mode, extras, w, h, 3 + mode);
  CLockedWriter writer;
  const bool indexed = mode == 12 || mode == 13;
  // Wavelet modes bypass the factory so that the stage is a LayerProbe. The cast further down
  // depends on this, and indexed modes return before they reach it.
  std::unique_ptr<CPipelineStage> stage =
      indexed ? Stage(&writer, mode) : std::make_unique<LayerProbe>(&writer);
  ASSERT_NE(stage, nullptr);
  const EncodeResult r = EncodeWith(stage.get(), writer, src, 0);
  ASSERT_EQ(r.status, 0u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  ASSERT_EQ(d.parts.size(), r.tiles);
  EXPECT_EQ(CountDifferences(src, d), 0);
  if (mode == 12 || mode == 13) {
    for (const PartInfo& p : d.parts) EXPECT_EQ(p.coding_method, kCodingDeflateAdam7);
    return;
  }
  for (size_t j = 0; j < d.parts.size(); ++j) {
    const PartInfo& p = d.parts[j];
    EXPECT_EQ(p.coding_method, kCodingWavelet);
    EXPECT_EQ(p.coded_width % 8, 0u);
    EXPECT_EQ(p.coded_height % 8, 0u);
    LayerSizes layers;
    // The part's own coded size is passed in, so the hand-built path pads exactly as far as the
    // stage did.
    EXPECT_EQ(d.streams[j], DirectStreams(src, p.rect, 0, p.coded_width, p.coded_height, &layers)) << j;
    const auto& probed = static_cast<LayerProbe*>(stage.get())->parts;
    ASSERT_EQ(probed.size(), d.parts.size());
    EXPECT_EQ(probed[j], layers) << j;
  }
}

INSTANTIATE_TEST_SUITE_P(Modes, CodingStageRoundTrip,
                         ::testing::Combine(::testing::ValuesIn(kAcceptedModes), ::testing::Values(0, 1, 3),
                                            ::testing::Range(0, 5)));

// 600 splits into 256, 256 and 88, and 300 into 256 and 44, numbered row by row. The last tile
// keeps its width of 88, already a multiple of 8, while its height of 44 grows to 48.
TEST(CodingStage, SixHundredByThreeHundredCutsSixTilesAndPadsTheLast) {
  Source src(16, 0, 600, 300);
  CLockedWriter writer;
  auto stage = Stage(&writer, 16);
  const EncodeResult r = EncodeWith(stage.get(), writer, src, 0);
  ASSERT_EQ(r.status, 0u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  const Rect expected[] = {{0, 0, 256, 256},   {0, 256, 256, 512},   {0, 512, 256, 600},
                           {256, 0, 300, 256}, {256, 256, 300, 512}, {256, 512, 300, 600}};
  ASSERT_EQ(d.parts.size(), 6u);
  for (int j = 0; j < 6; ++j) EXPECT_EQ(d.parts[j].rect, expected[j]) << j;
  EXPECT_EQ(d.parts[5].coded_width, 88u);
  EXPECT_EQ(d.parts[5].coded_height, 48u);
  EXPECT_EQ(d.parts[0].coded_width, 256u);
  // One segment per channel: three colour channels and no extras.
  EXPECT_EQ(d.parts[5].segment_count, 3u);
}

TEST(CodingStage, StateWalkSkipsPaddingForAFullTileAndIdlesPastTheEnd) {
  // A width of 256 needs no padding, so the first step goes from state 1 straight to 4; a width of
  // 250 stops at 3 to be padded.
  for (int w : {256, 250}) {
    Source src(6, 0, w, 256);
    CLockedWriter writer;
    u32 index = 0;
    ASSERT_EQ(BeginFile(writer, src, 1, &index), 0u);
    CCodingStage stage(&writer);
    const Rect rect(0, 0, 256, w);
    stage.SetRects(rect, rect);
    stage.SetFormat(6, 0, index, nullptr);
    EXPECT_EQ(stage.GetWorkColorMode(), 2u);
    EXPECT_EQ(stage.channels(), 1u);
    ASSERT_EQ(stage.Start(), 0u);
    EXPECT_EQ(stage.GetState(), kStageIdle);
    ASSERT_EQ(stage.SelectTile(0), 0u);
    EXPECT_EQ(stage.GetState(), kStageNeedsPixels);
    ASSERT_EQ(stage.SetViews(src.colour_view, src.extra_view), 0u);
    ASSERT_EQ(stage.state(), 1u);
    ASSERT_EQ(stage.Step(), 0u);
    EXPECT_EQ(stage.state(), w == 256 ? 4u : 3u);
    while (stage.GetState() != kStageIdle) ASSERT_EQ(stage.Step(), 0u);
    EXPECT_EQ(stage.Progress(), 7u);
    // Selecting a tile beyond the count is not an error: the call succeeds, the stage stays idle
    // and the source rectangle still reads as before.
    ASSERT_EQ(stage.SelectTile(1), 0u);  // past the last tile
    EXPECT_EQ(stage.GetState(), kStageIdle);
    EXPECT_TRUE(stage.GetSourceRect() == Rect(0, 0, 256, w));
  }
}

TEST(CodingStage, RefusesModesWithoutAWorkingMode) {
  for (ColorMode mode : {1u, 2u, 3u, 4u, 5u, 8u, 9u, 10u, 11u, 18u}) {
    CLockedWriter writer;
    ASSERT_EQ(writer.Create(), 0u);
    CCodingStage stage(&writer);
    const Rect rect(0, 0, 8, 8);
    stage.SetRects(rect, rect);
    stage.SetFormat(mode, 1, 0, nullptr);
    // SetFormat returns nothing, so a refused mode first shows up as the status of Start.
    EXPECT_EQ(stage.Start(), kStatusModeNotCoded) << mode;
  }
}

TEST(CodingStage, ShapesTheLayersOfFourChannelImagesInDouble) {
  u32 s0[6] = {100, 200, 300, 400, 500, 600};
  ShapeLayerSizes(0, 6, s0);
  // i = 0 (factor 0) nothing; i = 1: -0.25 of s[4]; i = 2: 0.15 of s[2];
  // i = 4: 0.8 of s[0].
  u32 e0[6] = {100, 200, 300, 400, 500, 600};
  u32 m = static_cast<u32>(0.25 * 500);
  e0[4] -= m, e0[3] += m;
  m = static_cast<u32>(0.15 * 300.0);
  e0[3] += m, e0[2] -= m;
  m = static_cast<u32>(0.8 * 100.0);
  e0[1] += m, e0[0] -= m;
  // The moves are 125, 45 and 80, which gives 20, 280, 255, 570, 375 and 600. The total stays at
  // 2100, since whatever leaves one layer is added to its neighbour.
  for (int i = 0; i < 6; ++i) EXPECT_EQ(s0[i], e0[i]) << i;
  // A single layer has no neighbour to trade with, so it keeps its size.
  u32 one[1] = {77};
  ShapeLayerSizes(1, 1, one);
  EXPECT_EQ(one[0], 77u);
  u32 two[2] = {10, 20};
  ShapeLayerSizes(1, 2, two);  // 0.5 of s[0] moves up
  EXPECT_EQ(two[0], 5u);
  EXPECT_EQ(two[1], 25u);
  // Channel 3 lies outside the first three, so its sizes are left alone.
  u32 alpha[3] = {1, 2, 3};
  ShapeLayerSizes(3, 3, alpha);
  EXPECT_EQ(alpha[2], 3u);

  // A four-channel image keeps the total of every channel and its bytes.
  Source src(17, 0, 64, 64);
  CLockedWriter writer;
  CCodingStage stage(&writer);
  const EncodeResult r = EncodeWith(&stage, writer, src, 0);
  ASSERT_EQ(r.status, 0u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
  EXPECT_EQ(stage.coder().lowest_plane(3), 2u);
  EXPECT_EQ(stage.coder().lowest_plane(0), 3u);
}

TEST(CodingStage, IndexedStageStoresTheIndicesUnchanged) {
  Source src(12, 1, 40, 30);
  CLockedWriter writer;
  CIndexedCodingStage stage(&writer);
  const EncodeResult r = EncodeWith(&stage, writer, src, 0);
  ASSERT_EQ(r.status, 0u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  // Compares raw index values rather than palette colours, so swapping two equal colours would
  // also count as a difference.
  EXPECT_EQ(CountDifferences(src, d), 0);
  EXPECT_EQ(stage.StepsPerTile(), 7u);
  EXPECT_EQ(stage.GetWorkColorMode(), 16u);
}

TEST(CodingStage, VisuallyLosslessStaysClose) {
  Source src(16, 1, 300, 200);
  CLockedWriter writer;
  CCodingStage stage(&writer);
  const EncodeResult r = EncodeWith(&stage, writer, src, 1);
  ASSERT_EQ(r.status, 0u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  u32 worst = 0;
  for (u16 c = 0; c < 3; ++c)
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x) {
        // The samples are unsigned, so they become int first; otherwise a negative difference
        // would wrap to a huge value.
        const int a = static_cast<int>(GetSample(src.colour_view, c, x, y));
        const int b = static_cast<int>(GetSample(d.colour_view, c, x, y));
        worst = std::max<u32>(worst, static_cast<u32>(std::abs(a - b)));
      }
  EXPECT_LE(worst, 16u);
}

TEST(CodingStage, AllocationFailuresGiveOneAndARetryCompletes) {
  Source src(16, 1, 300, 40);
  // Each round arms a failure at a later allocation, and the loop ends with the first round in
  // which nothing failed, so each failing position has been tried by then.
  for (long n = 1;; ++n) {
    CLockedWriter writer;
    u32 index = 0;
    // The file is begun before the failure is armed, so only the stage's own work is hit. Two
    // parts are declared because a width of 300 cuts into 256 and 44.
    ASSERT_EQ(BeginFile(writer, src, 2, &index), 0u);
    CCodingStage stage(&writer);
    const Rect rect(0, 0, 40, 300);
    stage.SetRects(rect, rect);
    stage.SetFormat(16, 1, index, nullptr);
    SetAllocationFailure(n);
    Status s = stage.Start();
    bool failed = s.failed();
    if (failed) {
      EXPECT_EQ(s, 1u);
      SetAllocationFailure(0);
      // The same object is started again without being configured anew, so a failed Start must
      // keep the rectangles and the format.
      ASSERT_EQ(stage.Start(), 0u);
    }
    for (u32 t = 0; t < 2; ++t) {
      // Selecting a tile and setting views must succeed even while a failure is armed; only Start
      // and Step may report one.
      ASSERT_EQ(stage.SelectTile(t), 0u);
      const Rect need = stage.GetSourceRect();
      ASSERT_EQ(stage.SetViews(Region(src.colour_view, need), Region(src.extra_view, need)), 0u);
      for (int guard = 0; stage.GetState() != kStageIdle; ++guard) {
        ASSERT_LT(guard, 100);
        s = stage.Step();
        if (s.failed()) {
          EXPECT_EQ(s, 1u);
          failed = true;
          // After a failure the loop simply calls Step again, so a failed step must leave the
          // stage able to repeat that work without losing or doubling data.
          SetAllocationFailure(0);
        }
      }
    }
    // Disarmed before the file is read and decoded, since those helpers allocate too.
    SetAllocationFailure(0);
    stage.Stop();
    const Bytes file = ReadAll(writer);
    Decoded d(src);
    ASSERT_EQ(DecodeFile(file, src, &d), 0u) << n;
    EXPECT_EQ(CountDifferences(src, d), 0) << n;
    if (!failed) break;
  }
}

}  // namespace
}  // namespace vx

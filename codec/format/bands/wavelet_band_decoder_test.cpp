// The wavelet band decoder over files written by the real container writer
// from tiles coded by the real coefficient coder.
#include "format/bands/wavelet_band_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <utility>
#include <vector>

#include "format/bands/band_decoder_fixture_testonly.h"
#include "format/coding/wavelet_transform.h"

namespace vx {
namespace {

using namespace bandtest;

// A complete file must decode exactly at full size, and bias -1 must give the same samples as one
// forward transform of the original tile.
TEST(WaveletBandDecoder, LosslessTileIsBitIdenticalAndBiasMinusOneIsTheLowBand) {
  GreyFile g(64, 64);
  OpenFile f(g.bytes);
  ASSERT_EQ(f.open_status, 0u);
  ASSERT_EQ(f.info_status, 0u);
  CWaveletBandDecoder d(&f.container);
  EXPECT_EQ(d.GetStateCount(), 5u);
  // Idle before any part has been chosen.
  EXPECT_EQ(d.IsIdle(), 1u);
  ASSERT_EQ(Decode(&d, f, 0, 0, 6), 0u);
  EXPECT_EQ(d.GetChannelCount(), 1);
  EXPECT_EQ(d.GetColorChannelCount(), 1);
  EXPECT_EQ(d.GetSampleBits(), -9);
  // A 64 x 64 tile has four wavelet levels, so the lowest usable bias is -4.
  EXPECT_EQ(d.GetMinLevelBias(), -4);
  const ImageView full = WaveletResult(d);
  ASSERT_EQ(full.rect.Width(), 64);
  ASSERT_EQ(full.rect.Height(), 64);
  EXPECT_EQ(AbsDiff(full, g.samples, 64, 64), 0);

  // The low-pass band of one forward level.
  Plane16 p(64, 64, g.samples);
  CLiftingFilter filter;
  CWaveletTransform t(&filter);
  ASSERT_EQ(t.Prepare(64, 64), 0u);
  ASSERT_EQ(t.ForwardLevels(1, p.view), 0u);
  // One forward level leaves the low band in the top left 32 x 32 quarter of the plane. The
  // decoder reaches the same band from the other side, by inverting three of its four levels.
  std::vector<int16_t> low(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) low[y * 32 + x] = static_cast<int16_t>(SampleAt(p.view, 0, x, y));
  CWaveletBandDecoder half(&f.container);
  ASSERT_EQ(Decode(&half, f, 0, -1, 6), 0u);
  EXPECT_EQ(half.effective_level_bias(), -1);
  const ImageView v = WaveletResult(half);
  ASSERT_EQ(v.rect.Width(), 32);
  ASSERT_EQ(v.rect.Height(), 32);
  EXPECT_EQ(AbsDiff(v, low, 32, 32), 0);
}

// Cuts the file after each quality layer in turn. The error may not grow as layers are added, must
// stay above zero while one is missing, and must end at zero.
TEST(WaveletBandDecoder, EveryLayerPrefixDecodesCoarserToExact) {
  GreyFile g(64, 64);
  // With fewer than three layers the comparison between prefixes would prove little.
  ASSERT_GE(g.layers, 3);
  // Marks that there is no earlier error to compare with on the first pass.
  long previous = -1;
  for (u16 k = 1; k <= g.layers; ++k) {
    size_t missing = 0;
    // Sums the layers after the first k. With four layers and k = 2 these are sizes[2] and
    // sizes[3], which are then cut from the end of the file.
    for (u16 i = k; i < g.layers; ++i) missing += g.sizes[i];
    OpenFile f(g.bytes, g.bytes.size() - missing);
    ASSERT_EQ(f.open_status, 0u) << k;
    ASSERT_EQ(f.info_status, 0u) << k;
    CWaveletBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, 0, 6), 0u) << k;
    // The stream buffer is bounded by the bytes present in the shortened file.
    EXPECT_LE(d.coded_stream_capacity(), f.container.GetAvailableBytes());
    const long err = AbsDiff(WaveletResult(d), g.samples, 64, 64);
    if (previous >= 0) {
      EXPECT_LE(err, previous) << k;
    }
    if (k < g.layers) {
      EXPECT_GT(err, 0) << k;
    }
    previous = err;
  }
  EXPECT_EQ(previous, 0);
}

// Asks for a coarser bias than the part has levels, on a part smaller than its coded extents, so
// that rounding and padding both show in the rectangles.
TEST(WaveletBandDecoder, LevelBiasIsRaisedToThePartsLevels) {
  // Coded 64 x 64, part 60 wide and 50 high: 4 levels.
  const auto samples = GreyTile(64, 64);
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, 50, 60), 64, 64, 1, kCodingWavelet);
  parts[0].channels.push_back(CodeWavelet(64, 64, samples));
  const Bytes file = WriteFile(1, 0, 60, 50, parts);
  OpenFile f(file);
  ASSERT_EQ(f.info_status, 0u);
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 0, -5, 6), 0u);
  EXPECT_EQ(d.GetMinLevelBias(), -4);
  EXPECT_EQ(d.effective_level_bias(), -4);
  // The padded coded size decides here: 64 / 16 = 4 both ways.
  EXPECT_EQ(d.level_view().rect, Rect(0, 0, 4, 4));
  EXPECT_EQ(d.sample_view().rect.Width(), 4);
  // The part's own size decides here: 50 / 16 = 3.125 rounds to 3, while the width 60 / 16 = 3.75
  // rounds to 4.
  EXPECT_EQ(d.sample_view().rect.Height(), 3);
  // Rectangles are given as top, left, bottom, right: 3 rows and 4 columns moved by the offset 2.
  EXPECT_EQ(d.destination(), Rect(2, 2, 5, 6));
}

// Checks how output mode and option select channels, colour mode and sample bits. Configure works
// from the image info alone, so these decoders need no container.
TEST(WaveletBandDecoder, ChannelSelectionByOutputMode) {
  struct {
    u32 mode, option;
    u16 channels, colours;
    // Only the first `channels` entries count; the rest of the array is zero filled and not
    // compared.
    std::array<u16, 5> coded;
    u32 color_mode;
    i16 bits;
  } const cases[] = {
      {6, 0, 3, 1, {0, 3, 4}, 2, -9},          // grey from Y/U/V: Y only
      {16, 0, 5, 3, {0, 1, 2, 3, 4}, 10, -9},  // every colour channel
      {16, 1, 5, 3, {0, 1, 2, 3, 4}, 9, 8},    // 8-bit for the job
      {7, 1, 3, 1, {0, 3, 4}, 0, 8},
      {2, 0, 2, 0, {3, 4}, 10, -9},  // band outputs: extra channels only
  };
  for (const auto& c : cases) {
    ImageInfo info;
    // Kind 4 has three colour channels, and with the two extra ones there are five coded channels
    // whatever the output mode.
    info.block.kind = 4;
    info.block.count = 2;
    info.availability = 1.0f;
    CWaveletBandDecoder d(nullptr);
    d.SetOption(c.option);
    d.SetOutputMode(c.mode);
    ASSERT_EQ(d.Configure(0, info), 0u);
    EXPECT_EQ(d.coded_channel_count(), 5) << c.mode;
    EXPECT_EQ(d.GetChannelCount(), c.channels) << c.mode;
    EXPECT_EQ(d.GetColorChannelCount(), c.colours) << c.mode;
    EXPECT_EQ(d.GetColorMode(), c.color_mode) << c.mode;
    EXPECT_EQ(d.GetSampleBits(), c.bits) << c.mode;
    // When only Y is decoded, channel 1 maps to coded channel 3, skipping U and V.
    for (u16 ch = 0; ch < c.channels; ++ch) EXPECT_EQ(d.CodedChannelOf(ch), c.coded[ch]) << c.mode;
  }
  // Four colour channels and 24 extra ones: 28 coded channels.
  ImageInfo most;
  most.block.kind = 5;
  most.block.count = 24;
  CWaveletBandDecoder d(nullptr);
  d.SetOutputMode(17);
  ASSERT_EQ(d.Configure(0, most), 0u);
  EXPECT_EQ(d.coded_channel_count(), 28);
  EXPECT_EQ(d.GetChannelCount(), 28);
  EXPECT_EQ(d.CodedChannelOf(27), 27);
  // An unknown kind is refused with 4, even on a decoder that was configured successfully before.
  ImageInfo bad;
  bad.block.kind = 7;
  EXPECT_EQ(d.Configure(0, bad), 4u);
}

// The same low availability takes the conversion path at bias 0 but not at bias -1.
TEST(WaveletBandDecoder, PartialDataIsConvertedOnlyAtFullResolution) {
  GreyFile g(64, 64);
  const struct {
    i16 bias;
    u32 partial;
  } cases[] = {{0, 1}, {-1, 0}};
  for (const auto& c : cases) {
    OpenFile f(g.bytes);
    // The file itself is complete and only the reported fraction is lowered, so the samples can
    // still be compared exactly.
    f.info.availability = 0.39f;
    CWaveletBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, c.bias, 6), 0u);
    EXPECT_EQ(d.IsPartialData(), c.partial);
    EXPECT_EQ(d.converting(), c.partial);
    ImageView out;
    d.GetOutputView(&out);
    if (c.partial) {
      // Comparing buffers shows which path was taken: converted samples live in the output buffer,
      // the others stay in the coefficient buffer.
      EXPECT_EQ(out.buffer, d.conversion_view().buffer);
      EXPECT_NE(out.buffer, d.coefficient_view().buffer);
      // The conversion view includes the margin, so the part has to be cut out by its destination
      // first.
      EXPECT_EQ(AbsDiff(out.SubView(d.destination()), g.samples, 64, 64), 0);
    } else {
      EXPECT_EQ(out.buffer, d.coefficient_view().buffer);
    }
  }
}

// The grey samples already lie within 0 to 255, so turning them into bytes must not change a
// value.
TEST(WaveletBandDecoder, EightBitOutputForTheJob) {
  GreyFile g(64, 64);
  OpenFile f(g.bytes);
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, 0, 16), 0u);
  EXPECT_EQ(d.GetColorMode(), 0u);
  EXPECT_EQ(d.GetSampleBits(), 8);
  ImageView out;
  d.GetOutputView(&out);
  EXPECT_EQ(out.BytesPerSample(), 1);
  EXPECT_EQ(AbsDiff(out.SubView(d.destination()), g.samples, 64, 64), 0);
  // A repeat of the same part and channel does nothing.
  ASSERT_EQ(d.DecodeRegion(0, 0), 0u);
  EXPECT_EQ(d.IsIdle(), 1u);
  EXPECT_EQ(d.Step(), 0u);
  // The image has one decoded channel, so index 1 is out of range.
  EXPECT_EQ(d.DecodeRegion(0, 1), 4u);  // no such channel
}

// The 12-bit conversion is a plain copy, so out-of-range samples come out right only if the
// decoder clamps before it.
TEST(WaveletBandDecoder, TwelveBitGreyForTheJob) {
  const int w = 32, h = 32;
  std::vector<int16_t> samples(w * h), clamped(w * h);
  for (int i = 0; i < w * h; ++i) {
    // Every seventh sample is 4200 and must become 4095; other multiples of 11 are -30 and must
    // become 0. Index 77 is divisible by both and takes 4200.
    samples[i] = static_cast<int16_t>(i % 7 == 0 ? 4200 : i % 11 == 0 ? -30 : (i * 37) % 4096);
    clamped[i] = static_cast<int16_t>(std::clamp<int>(samples[i], 0, 4095));
  }
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 1, kCodingWavelet);
  parts[0].channels.push_back(CodeWavelet(w, h, samples));
  const Bytes file = WriteFile(2, 0, w, h, parts);
  OpenFile f(file);
  ASSERT_EQ(f.info_status, 0u);
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 2, 0, 7), 0u);
  EXPECT_EQ(d.GetColorMode(), 4u);
  EXPECT_EQ(d.GetSampleBits(), 12);
  EXPECT_EQ(d.clamp_high(), 4095);
  ImageView out;
  d.GetOutputView(&out);
  EXPECT_EQ(out.buffer, d.conversion_view().buffer);
  EXPECT_EQ(AbsDiff(out.SubView(d.destination()), clamped, w, h), 0);
}

// Decodes Y, U, V and one extra channel, first as coded and then in 8-bit form, with a fresh
// decoder for each so that no result depends on an earlier channel.
TEST(WaveletBandDecoder, ColourChannelsAndTheirEightBitForms) {
  const int w = 32, h = 32;
  std::vector<std::vector<int16_t>> planes(4, std::vector<int16_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      planes[0][y * w + x] = static_cast<int16_t>((x * 8 + y) % 256);
      // The remainder keeps the sign in C++, so this plane runs from -217 to 217 and tests both
      // signs of a chroma channel.
      planes[1][y * w + x] = static_cast<int16_t>((x - y) * 7 % 255);
      // This plane is never positive; its lowest value is -250.
      planes[2][y * w + x] = static_cast<int16_t>(-((x + y) * 5 % 255));
      planes[3][y * w + x] = static_cast<int16_t>(255 - x * 4);
    }
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 4, kCodingWavelet);
  for (const auto& p : planes) parts[0].channels.push_back(CodeWavelet(w, h, p));
  const Bytes file = WriteFile(4, 1, w, h, parts);
  for (u32 option : {0u, 1u}) {
    for (u16 c = 0; c < 4; ++c) {
      OpenFile f(file);
      ASSERT_EQ(f.info_status, 0u);
      CWaveletBandDecoder d(&f.container);
      ASSERT_EQ(Decode(&d, f, option, 0, 16, c), 0u) << option << " " << c;
      EXPECT_EQ(d.GetChannelCount(), 4);
      // The limits follow the coded channel and not the option, so they are the same when a
      // converter does the clamping.
      EXPECT_EQ(d.clamp_low(), c == 1 || c == 2 ? -255 : 0);
      ImageView v = WaveletResult(d);
      std::vector<int16_t> want = planes[c];
      if (option == 1 && (c == 1 || c == 2))
        for (auto& s : want) s = static_cast<int16_t>((s >> 1) + 128);
      EXPECT_EQ(AbsDiff(v, want, w, h), 0) << option << " " << c;
    }
  }
}

// Samples beyond the legal range are coded on purpose, to show that both the decoder's clamp and
// the 8-bit converters stop at the nearest limit.
TEST(WaveletBandDecoder, ClampsSaturateOutOfRangeSamples) {
  const int w = 32, h = 32;
  const int16_t luma[4] = {400, -200, 600, 100};
  const int16_t chroma[4] = {600, -700, 300, -100};
  std::vector<std::vector<int16_t>> planes(3, std::vector<int16_t>(w * h));
  for (int i = 0; i < w * h; ++i) {
    planes[0][i] = luma[i % 4];
    planes[1][i] = chroma[i % 4];
    // The third channel only completes the Y/U/V set; the loops below decode the first two.
    planes[2][i] = static_cast<int16_t>(i % 200);
  }
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 3, kCodingWavelet);
  for (const auto& p : planes) parts[0].channels.push_back(CodeWavelet(w, h, p));
  const Bytes file = WriteFile(4, 0, w, h, parts);
  // Luma is limited to 0 to 255, chroma to -255 to 255, and values already in range such as 100
  // and -100 pass unchanged.
  const int16_t luma_out[4] = {255, 0, 255, 100};
  const int16_t chroma_out[4] = {255, -255, 255, -100};
  for (u16 c = 0; c < 2; ++c) {
    OpenFile f(file);
    CWaveletBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, 0, 16, c), 0u);
    const ImageView v = WaveletResult(d);
    for (int i = 0; i < w * h; ++i)
      ASSERT_EQ(SampleAt(v, 0, i % w, i / w), c == 0 ? luma_out[i % 4] : chroma_out[i % 4]) << c;
  }
  // The decode for the job's scaling hands unclamped samples to the 8-bit
  // converters, which saturate them alike: Y as is, U8 = (U >> 1) + 128.
  for (u32 option : {1u, 2u, 3u}) {
    for (u16 c = 0; c < 2; ++c) {
      OpenFile f(file);
      CWaveletBandDecoder d(&f.container);
      ASSERT_EQ(Decode(&d, f, option, 0, 16, c), 0u);
      const ImageView v = WaveletResult(d);
      for (int i = 0; i < w * h; ++i) {
        // The limits map to the ends of the byte range: 255 gives 127 + 128 = 255 and -255 gives
        // -128 + 128 = 0. The in-range -100 gives 78.
        const int want = c == 0 ? luma_out[i % 4] : (chroma_out[i % 4] >> 1) + 128;
        ASSERT_EQ(SampleAt(v, 0, i % w, i / w), want) << option << " " << c << " " << i;
      }
    }
  }
}

// The alpha channel of a kind-5 image (R, G, B and A bands) is coded from
// lowest plane 2 (the colour channels from 3) and decodes exactly, also on
// parts of fewer than four wavelet levels.
TEST(WaveletBandDecoder, AlphaFromLowestPlaneTwoDecodesExactly) {
  // The sizes include a rectangle whose sides are not powers of two and tiles down to 8 x 8, which
  // have fewer levels.
  for (auto [w, h] : {std::pair{64, 64}, {32, 32}, {40, 24}, {16, 16}, {8, 8}}) {
    SCOPED_TRACE(testing::Message() << w << "x" << h << ", " << WaveletLevelCount(w, h) << " levels");
    std::vector<std::vector<int16_t>> planes;
    const auto grey = GreyTile(w, h);
    planes.push_back(grey);  // R
    planes.emplace_back(grey.size());  // G
    planes.emplace_back(grey.size());  // B
    planes.emplace_back(grey.size());  // alpha: hard-edged, as masks are
    for (int i = 0; i < w * h; ++i) {
      const int x = i % w, y = i / w;
      planes[1][i] = static_cast<int16_t>((x * 9 + y * 4) % 256);
      planes[2][i] = static_cast<int16_t>(255 - grey[i] / 2);
      // A ramp with blocks cut out to zero: at width 64 the top row has 0 at x = 0, 19 at x = 5
      // and 0 again at x = 15.
      planes[3][i] = static_cast<int16_t>((x / 5 + y / 3) % 3 == 0 ? 0 : x * 255 / w);
    }
    std::vector<FilePart> parts(1);
    parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 4, kCodingWavelet);
    // The last argument is the lowest coded plane and must agree with what DecodeRegion gives the
    // coder for coded channel 3 of kind 5.
    for (int c = 0; c < 4; ++c) parts[0].channels.push_back(CodeWavelet(w, h, planes[c], c == 3 ? 2 : 3));
    const Bytes file = WriteFile(5, 0, w, h, parts);
    for (u16 c = 0; c < 4; ++c) {
      OpenFile f(file);
      ASSERT_EQ(f.info_status, 0u);
      CWaveletBandDecoder d(&f.container);
      ASSERT_EQ(Decode(&d, f, 0, 0, 17, c), 0u) << c;
      EXPECT_EQ(AbsDiff(WaveletResult(d), planes[c], w, h), 0) << "channel " << c;
    }
  }
}

// Decodes two neighbouring tiles with one decoder. Each must start at the region's offset,
// whatever its position in the image.
TEST(WaveletBandDecoder, EveryPartLandsAtTheRegionOffsets) {
  const auto left = GreyTile(64, 64, 100, 100);
  // The right tile differs from the left one, so samples left over from the first part would fail
  // the comparison at the end.
  const auto right = GreyTile(64, 64, 164, 100);
  std::vector<FilePart> parts(2);
  parts[0].info = MakePartInfo(Rect(0, 0, 64, 64), 64, 64, 1, kCodingWavelet);
  parts[0].channels.push_back(CodeWavelet(64, 64, left));
  parts[1].info = MakePartInfo(Rect(0, 64, 64, 128), 64, 64, 1, kCodingWavelet);
  parts[1].channels.push_back(CodeWavelet(64, 64, right));
  const Bytes file = WriteFile(1, 0, 128, 64, parts);
  OpenFile f(file);
  ASSERT_EQ(f.info_status, 0u);
  PartInfo second;
  ASSERT_EQ(f.container.GetPartInfo(0, 1, &second), 0u);
  // The second part starts at column 64 of the image, a value that must not show up in the
  // destinations below.
  EXPECT_EQ(second.rect, Rect(0, 64, 64, 128));
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, -1, 16, 0, 3), 0u);
  // Decode has finished part 0, so this call has to rebuild the views for part 1.
  ASSERT_EQ(d.DecodeRegion(1, 0), 0u);
  while (!d.IsIdle()) ASSERT_EQ(d.Step(), 0u);
  // Half of 64 is 32, moved by the offset 3. The offset itself is not halved.
  EXPECT_EQ(d.destination(), Rect(3, 3, 35, 35));
  CWaveletBandDecoder full(&f.container);
  ASSERT_EQ(Decode(&full, f, 1, 0, 16, 0, 3), 0u);
  ASSERT_EQ(full.DecodeRegion(1, 0), 0u);
  while (!full.IsIdle()) ASSERT_EQ(full.Step(), 0u);
  // At full size the part spans 3 to 67; adding its image position would have put its left edge at
  // 67.
  EXPECT_EQ(full.destination(), Rect(3, 3, 67, 67));
  EXPECT_EQ(AbsDiff(WaveletResult(full), right, 64, 64), 0);
}

}  // namespace
}  // namespace vx

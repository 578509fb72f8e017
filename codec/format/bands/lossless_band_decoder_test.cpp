// The lossless band decoder over files written by the real container writer
// from tiles coded by the deflate channel coder, and what both decoders share.
#include "format/bands/lossless_band_decoder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "format/bands/band_decoder_fixture_testonly.h"
#include "format/bands/wavelet_band_decoder.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

using namespace bandtest;

TEST(LosslessBandDecoder, IndicesRoundTrip) {
  IndexedFile x(32, 24);
  OpenFile f(x.bytes);
  ASSERT_EQ(f.info_status, 0u);
  CLosslessBandDecoder d(&f.container);
  EXPECT_EQ(d.GetStateCount(), 4u);
  ASSERT_EQ(Decode(&d, f, 0, 0, 12), 0u);
  EXPECT_EQ(d.GetColorMode(), 12u);
  EXPECT_EQ(d.GetSampleBits(), 8);
  ASSERT_NE(d.GetPalette(), nullptr);
  EXPECT_EQ(d.GetPalette()->count, 16);
  ImageView a;
  d.GetOutputView(&a);
  EXPECT_EQ(a.rect, Rect(0, 0, 2 + 24, 2 + 32));
  for (int y = 0; y < 24; ++y)
    for (int xx = 0; xx < 32; ++xx)
      ASSERT_EQ(SampleAt(a, 0, xx + 2, y + 2), x.indices[y * 32 + xx]);
}

TEST(LosslessBandDecoder, RgbOutputConvertsOnceForAllColourChannels) {
  IndexedFile x(16, 16);
  OpenFile f(x.bytes);
  CLosslessBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, 0, 16), 0u);
  EXPECT_EQ(d.GetColorChannelCount(), 3);
  EXPECT_EQ(d.GetColorMode(), 16u);
  EXPECT_EQ(d.GetPalette(), nullptr);
  for (u16 c = 0; c < 3; ++c) {
    if (c > 0) {
      ASSERT_EQ(d.DecodeRegion(0, c), 0u);
      EXPECT_EQ(d.IsIdle(), 1u) << c;  // nothing left to decode
      EXPECT_EQ(d.Step(), 0u);
    }
    ImageView v;
    d.GetOutputView(&v);
    EXPECT_EQ(v.buffer, d.output_view().buffer);
    for (int y = 0; y < 16; ++y)
      for (int xx = 0; xx < 16; ++xx) {
        const PaletteEntry& e = x.colours[x.indices[y * 16 + xx]];
        const int want = c == 0 ? e.red : c == 1 ? e.green : e.blue;
        ASSERT_EQ(SampleAt(v, 0, xx + 2, y + 2), want) << c;
      }
  }
}

// Every truncation of the file inside the channel's data decodes without

// error, writes nothing outside the coded plane, and gives the replication

// rule's samples for the bytes present.

TEST(LosslessBandDecoder, EveryTruncationReplicatesWithinTheView) {
  IndexedFile x(16, 16);
  const size_t full = x.bytes.size();
  int partial_cuts = 0;
  for (size_t cut = full - x.coded_size; cut <= full; ++cut) {
    OpenFile f(x.bytes, cut);
    ASSERT_EQ(f.open_status, 0u) << cut;
    ASSERT_EQ(f.info_status, 0u) << cut;
    CLosslessBandDecoder d(&f.container);
    d.SetOption(0);
    d.SetOutputMode(12);
    ASSERT_EQ(d.Configure(0, f.info), 0u);
    u32 pw = 0, ph = 0;
    ASSERT_EQ(d.GetMaxPartSize(&pw, &ph), 0u);
    const u32 region[4] = {3, 3, 3 + ph + 2, 3 + pw + 2};
    d.SetRegion(region);
    ASSERT_EQ(d.PrepareConversion(), 0u);
    ASSERT_EQ(d.DecodeRegion(0, 0), 0u);
    d.index_view().buffer->Fill(0xAB);
    while (!d.IsIdle()) ASSERT_EQ(d.Step(), 0u) << cut;
    // The bytes present, inflated by hand.
    CPagedMemoryStream present, inflated;
    ASSERT_EQ(f.container.ReadPartData(0, 0, 0, &present), 0u);
    present.position = 0;
    CZlibStreamCoder zlib;
    ASSERT_EQ(zlib.Decompress(&present, &inflated), 0u);
    const size_t n = inflated.end;
    const std::vector<uint8_t> expect = test::Adam7Replicated(x.indices, 16, 16, n);
    ImageView whole;
    whole.InitFromBuffer(Rect(0, 0, 3 + 16 + 2, 3 + 16 + 2), d.index_view().buffer);
    for (int y = 0; y < 21; ++y)
      for (int xx = 0; xx < 21; ++xx) {
        const bool inside = xx >= 3 && xx < 19 && y >= 3 && y < 19;
        const int want = inside ? expect[(y - 3) * 16 + xx - 3] : 0xAB;
        ASSERT_EQ(SampleAt(whole, 0, xx, y), want) << "cut " << cut << " at " << xx << "," << y;
      }
    if (cut == full) {
      ASSERT_EQ(n, 256u);
    }
    if (n > 0 && n < 256) ++partial_cuts;
  }
  EXPECT_GT(partial_cuts, 3);
}

// With an extra channel: the colours stay in the output buffer while the

// extra channel is decoded into the index plane, and a colour channel asked

// for after it still needs no decoding.

TEST(LosslessBandDecoder, ExtraChannelBetweenColourChannels) {
  IndexedFile x(16, 16, kCodingDeflateAdam7, SIZE_MAX, true);
  OpenFile f(x.bytes);
  ASSERT_EQ(f.info_status, 0u);
  CLosslessBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, 0, 17), 0u);
  EXPECT_EQ(d.GetChannelCount(), 4);
  EXPECT_EQ(d.CodedChannelOf(3), 1);
  const struct {
    u16 channel;
    bool decodes;
  } order[] = {{3, true}, {1, false}, {2, false}};
  for (const auto& step : order) {
    ASSERT_EQ(d.DecodeRegion(0, step.channel), 0u);
    EXPECT_EQ(d.IsIdle() == 0, step.decodes) << step.channel;
    while (!d.IsIdle()) ASSERT_EQ(d.Step(), 0u);
    ImageView v;
    d.GetOutputView(&v);
    for (int i = 0; i < 256; ++i) {
      const PaletteEntry& e = x.colours[x.indices[i]];
      const int want = step.channel == 3   ? 255 - 9 * x.indices[i]
                       : step.channel == 1 ? e.green
                                           : e.blue;
      ASSERT_EQ(SampleAt(v, 0, i % 16 + 2, i / 16 + 2), want) << step.channel;
    }
  }
}

// Streams that end after one sample and after pass 5, through the decoder.

TEST(LosslessBandDecoder, ReplicatesTheFirstSampleAndPassesZeroToFive) {
  for (size_t n : {size_t{1}, size_t{128}}) {
    IndexedFile x(16, 16, kCodingDeflateAdam7, n);
    OpenFile f(x.bytes);
    CLosslessBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, 0, 12), 0u);
    ImageView a;
    d.GetOutputView(&a);
    for (int y = 0; y < 16; ++y)
      for (int xx = 0; xx < 16; ++xx) {
        const int want =
            n == 1 ? (xx < 8 && y < 8 ? x.indices[0] : 0) : x.indices[(y - y % 2) * 16 + xx];
        ASSERT_EQ(SampleAt(a, 0, xx + 2, y + 2), want) << n << " at " << xx << "," << y;
      }
  }
}

TEST(BandDecoders, CodingMethodMismatchBothWays) {
  GreyFile g(64, 64);
  IndexedFile deflated(16, 16);
  IndexedFile mislabelled(16, 16, kCodingWavelet);
  {
    OpenFile f(deflated.bytes);
    CWaveletBandDecoder d(&f.container);
    EXPECT_EQ(Decode(&d, f, 0, 0, 6), 45u);
  }
  {
    OpenFile f(mislabelled.bytes);
    CLosslessBandDecoder d(&f.container);
    EXPECT_EQ(Decode(&d, f, 0, 0, 12), 45u);
  }
  {
    OpenFile f(g.bytes);
    CWaveletBandDecoder d(&f.container);
    EXPECT_EQ(Decode(&d, f, 0, 0, 6), 0u);
  }
}

TEST(BandDecoders, RegionTooSmallForThePartIsRefused) {
  GreyFile g(64, 64);
  OpenFile f(g.bytes);
  CWaveletBandDecoder d(&f.container);
  d.SetOutputMode(6);
  ASSERT_EQ(d.Configure(0, f.info), 0u);
  u32 pw = 0, ph = 0;
  ASSERT_EQ(d.GetMaxPartSize(&pw, &ph), 0u);
  const u32 region[4] = {2, 2, 40, 40};
  d.SetRegion(region);
  ASSERT_EQ(d.PrepareConversion(), 0u);
  EXPECT_EQ(d.DecodeRegion(0, 0), 4u);
  CWaveletBandDecoder unprepared(&f.container);
  ASSERT_EQ(unprepared.Configure(0, f.info), 0u);
  EXPECT_EQ(unprepared.DecodeRegion(0, 0), 4u);
}

// Out-of-range samples (only corrupt data give them) saturate instead of

// wrapping through the low bits: 400 is white, not black; -200 black, not

// white; a chroma 600 is 255, not -255.

// The second tile of a row (image coordinates from left 64) is placed at

// the region's offsets like the first.

// Every allocation of PrepareConversion may fail: the decoder reports 1 and

// decodes normally once memory is there again.

// A part beyond the coders' cap (a few bytes of file can declare one) is
// refused before any buffer is allocated for it.
TEST(BandDecoders, PartsBeyondTheCoderCapAllocateNothing) {
  const std::vector<PaletteEntry> colours = {{0, 0, 0, 0}, {255, 255, 255, 0}};
  for (int lossless = 0; lossless < 2; ++lossless) {
    SCOPED_TRACE(lossless);
    std::vector<FilePart> parts(1);
    parts[0].info = MakePartInfo(Rect(0, 0, 16384, 16384), 16384, 16384, 1,
                                 lossless ? kCodingDeflateAdam7 : kCodingWavelet);
    parts[0].channels.push_back(CodeWavelet(8, 8, GreyTile(8, 8)));
    const Bytes file = lossless ? WriteFile(3, 0, 16384, 16384, parts, &colours)
                                : WriteFile(1, 0, 16384, 16384, parts);
    OpenFile f(file);
    ASSERT_EQ(f.info_status, 0u);
    std::unique_ptr<CBandDecoder> d;
    if (lossless)
      d = std::make_unique<CLosslessBandDecoder>(&f.container);
    else
      d = std::make_unique<CWaveletBandDecoder>(&f.container);
    for (u32 option : {0u, 1u}) {
      SetAllocationFailure(0);
      EXPECT_EQ(Decode(d.get(), f, option, 0, lossless ? 12 : 6), 1u);
      EXPECT_LT(LargestAllocation(), size_t{1} << 20);
    }
  }
}

TEST(BandDecoders, OutOfMemoryInPrepareConversion) {
  GreyFile g(64, 64);
  IndexedFile x(16, 16);
  for (int which = 0; which < 2; ++which) {
    OpenFile f(which == 0 ? g.bytes : x.bytes);
    std::unique_ptr<CBandDecoder> d;
    if (which == 0)
      d = std::make_unique<CWaveletBandDecoder>(&f.container);
    else
      d = std::make_unique<CLosslessBandDecoder>(&f.container);
    d->SetOption(1);
    d->SetOutputMode(16);
    ASSERT_EQ(d->Configure(0, f.info), 0u);
    u32 pw = 0, ph = 0;
    ASSERT_EQ(d->GetMaxPartSize(&pw, &ph), 0u);
    const u32 region[4] = {2, 2, 2 + ph, 2 + pw};
    d->SetRegion(region);
    int failures = 0;
    for (long n = 1; n < 64; ++n) {
      SetAllocationFailure(n);
      const Status s = d->PrepareConversion();
      SetAllocationFailure(0);
      if (s.ok()) break;
      EXPECT_EQ(s, 1u) << which << " " << n;
      EXPECT_EQ(d->DecodeRegion(0, 0), 4u);  // no buffers: refused
      ++failures;
    }
    EXPECT_GE(failures, 3) << which;
    ASSERT_EQ(d->PrepareConversion(), 0u);
    ASSERT_EQ(d->DecodeRegion(0, 0), 0u);
    while (!d->IsIdle()) ASSERT_EQ(d->Step(), 0u);
  }
}

}  // namespace
}  // namespace vx

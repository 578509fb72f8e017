/*
 * Checks the header parser and the decoder against files built in memory from a synthetic image.
 * Sample packs that image and DecodeRgb unpacks it as three-byte pixels, so comparing the two ends
 * covers writer, parser and decoder together. The decoder cases follow the order the class needs:
 * input, output size, layout, for index output also a palette, then the region decode. The closing
 * case breaks that order, passes bad arguments or damages the bytes, and expects a particular
 * status for each.
 */
#include "zep_decoder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "zep_format.h"
#include "zep_test_image.h"
#include "zep_writer.h"

namespace vx::zep {
namespace {

// At three bytes a pixel a row is 183 bytes, not a multiple of four, and neither side is a
// multiple of the test image's 8-pixel squares.
constexpr uint32_t kW = 61, kH = 37;

std::vector<uint8_t> Sample(WriteOptions options = {}) {
  const std::vector<uint8_t> rgb = TestImage(kW, kH);
  std::vector<uint8_t> file;
  // EXPECT rather than ASSERT: a fatal assertion returns without a value, which does not compile
  // in a function that returns one.
  EXPECT_TRUE(WriteZep(rgb.data(), kW, kH, options, &file));
  return file;
}

// Needs input and output size set first, and leaves the decoder in the RGB layout. A width or
// height of 0 sizes the buffer from the output, while DecodeRegion still gets the zeros.
std::vector<uint8_t> DecodeRgb(Decoder& d, int32_t x, int32_t y, int32_t w, int32_t h) {
  EXPECT_EQ(d.SetOutputFormat(1, 2, 3, 4, 0), kOk);
  int32_t ow = 0, oh = 0;
  EXPECT_EQ(d.GetOutputSize(&ow, &oh), kOk);
  const int32_t rw = w ? w : ow, rh = h ? h : oh;
  std::vector<uint8_t> out(size_t(rw) * rh * 3);
  EXPECT_EQ(d.DecodeRegion(out.data(), x, y, w, h, rw * 3), kOk);
  return out;
}

TEST(ZepHeader, StatesAsTheBytesArrive) {
  const std::vector<uint8_t> file = Sample({.header_length = 5000});
  struct Case {
    size_t n;
    Status status;
    HeaderState state;
    uint32_t needed;
  };
  const uint32_t total = static_cast<uint32_t>(file.size());
  // Too few bytes is not an error: the status stays kOk while the needed count grows from 32 to
  // 5000 to the total. At 2052 bytes the fixed part can be read, so the count is already 5000; at
  // exactly 5000 the header is whole and only image data is lacking.
  for (const Case& c : {Case{0, kOk, HeaderState::kNeedMore, 32},
                        Case{4, kOk, HeaderState::kNeedMore, 32},
                        Case{31, kOk, HeaderState::kNeedMore, 32},
                        Case{2052, kOk, HeaderState::kNeedMore, 5000},
                        Case{4100, kOk, HeaderState::kNeedMore, 5000},
                        Case{5000, kOk, HeaderState::kDataIncomplete, total},
                        Case{file.size(), kOk, HeaderState::kComplete, total}}) {
    const HeaderParse p = ParseHeader(file.data(), c.n);
    EXPECT_EQ(p.status, c.status) << c.n;
    EXPECT_EQ(p.state, c.state) << c.n;
    EXPECT_EQ(p.bytes_needed, c.needed) << c.n;
  }
}

TEST(ZepHeader, MagicVersionsAndDamage) {
  std::vector<uint8_t> file = Sample();
  bool is_zep = true;
  // Three bytes cannot hold the magic. is_zep starts out true, so the false seen here was written
  // by the probe.
  EXPECT_EQ(ProbeMagic(file.data(), 3, &is_zep), kOk);
  EXPECT_FALSE(is_zep);
  EXPECT_EQ(ProbeMagic(file.data(), 4, &is_zep), kOk);
  EXPECT_TRUE(is_zep);

  // 1 and 3 lie on either side of the supported version 2. The parser refuses both, but the probe
  // answers kOk for the older file and has a status only for the newer one.
  std::vector<uint8_t> older = Sample({.version = 1}), newer = Sample({.version = 3});
  EXPECT_EQ(ParseHeader(older.data(), older.size()).status, kOlderVersion);
  EXPECT_EQ(ParseHeader(newer.data(), newer.size()).status, kNewerVersion);
  EXPECT_EQ(ProbeMagic(older.data(), older.size(), &is_zep), kOk);
  EXPECT_TRUE(is_zep);
  EXPECT_EQ(ProbeMagic(newer.data(), newer.size(), &is_zep), kNewerVersion);
  EXPECT_TRUE(is_zep);

  std::vector<uint8_t> other = file;
  other[1] = 'X';
  EXPECT_EQ(ParseHeader(other.data(), other.size()).status, kNotZep);
  EXPECT_EQ(ProbeMagic(other.data(), other.size(), &is_zep), kOk);
  EXPECT_FALSE(is_zep);

  // Header fields out of range: a zero raster, a header shorter than its
  // fixed part, a stated width without a height.
  for (size_t at : {20u, 8u, 16u}) {
    std::vector<uint8_t> bad = file;
    std::memset(&bad[at], 0, 4);
    EXPECT_EQ(ParseHeader(bad.data(), bad.size()).status, kDamaged) << at;
  }
}

TEST(ZepDecoder, StoredSizeGivesTheStoredPixels) {
  const std::vector<uint8_t> file = Sample();
  Decoder d;
  ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
  int32_t w, h, bits;
  ASSERT_EQ(d.GetImageSize(&w, &h, &bits), kOk);
  EXPECT_EQ(w, int32_t(kW));
  EXPECT_EQ(h, int32_t(kH));
  ASSERT_EQ(d.SetOutputSize(w, h), kOk);
  // At the raster's own size the result must match byte for byte, which lets the palette cases use
  // TestImage as the expected pixels.
  EXPECT_EQ(DecodeRgb(d, 0, 0, 0, 0), TestImage(kW, kH));
}

TEST(ZepDecoder, RegionsEqualCropsOfTheWholeOutput) {
  const std::vector<uint8_t> file = Sample();
  struct Size {
    int32_t w, h;
  };
  for (Size out : {Size{61, 37}, Size{20, 13}, Size{150, 90}, Size{200, 11}}) {
    Decoder d;
    ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
    ASSERT_EQ(d.SetOutputSize(out.w, out.h), kOk);
    const std::vector<uint8_t> whole = DecodeRgb(d, 0, 0, 0, 0);
    // For 61 x 37 this is the 30 x 18 region at (20, 9). It touches no edge of the output, so
    // scaling that started afresh at the region's corner would differ from the whole.
    const int32_t x = out.w / 3, y = out.h / 4, w = out.w / 2, h = out.h / 2;
    const std::vector<uint8_t> region = DecodeRgb(d, x, y, w, h);
    for (int32_t j = 0; j < h; ++j)
      ASSERT_EQ(0, std::memcmp(&region[size_t(j) * w * 3], &whole[(size_t(y + j) * out.w + x) * 3],
                               size_t(w) * 3))
          << out.w << "x" << out.h << " row " << j;
  }
}

TEST(ZepDecoder, FourByteLayoutIsOpaqueRgb) {
  const std::vector<uint8_t> file = Sample();
  Decoder d;
  ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
  ASSERT_EQ(d.SetOutputSize(30, 20), kOk);
  const std::vector<uint8_t> rgb = DecodeRgb(d, 0, 0, 0, 0);
  ASSERT_EQ(d.SetOutputFormat(5, 1, 2, 3, 0), kOk);
  std::vector<uint8_t> rgba(122 * 20, 0xEE);  // row bytes 122: two bytes of slack
  ASSERT_EQ(d.DecodeRegion(rgba.data(), 0, 0, 0, 0, 122), kOk);
  for (int y = 0; y < 20; ++y)
    for (int x = 0; x < 30; ++x) {
      for (int c = 0; c < 3; ++c)
        ASSERT_EQ(rgba[y * 122 + x * 4 + c], rgb[(y * 30 + x) * 3 + c]);
      ASSERT_EQ(rgba[y * 122 + x * 4 + 3], 255);
    }
  EXPECT_EQ(rgba[120], 0xEE);  // the slack stays untouched
}

TEST(ZepDecoder, FixedPaletteMapsToTheNearestEntry) {
  const std::vector<uint8_t> file = Sample();
  Decoder d;
  ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
  ASSERT_EQ(d.SetOutputSize(int32_t(kW), int32_t(kH)), kOk);
  uint8_t palette[768], flags[256];
  for (int i = 0; i < 256; ++i) {
    // Three bits of the index give red, three green and two blue. Entry 83 is binary 01 010 011,
    // so red is 3 * 36 = 108, green 2 * 36 = 72 and blue 1 * 85 = 85.
    palette[i * 3] = static_cast<uint8_t>((i & 7) * 36);
    palette[i * 3 + 1] = static_cast<uint8_t>(((i >> 3) & 7) * 36);
    palette[i * 3 + 2] = static_cast<uint8_t>((i >> 6) * 85);
    flags[i] = 1;
  }
  ASSERT_EQ(d.SetPaletteOrder(1, 2, 3, 4), kOk);
  ASSERT_EQ(d.SetPaletteMap(palette, flags, 256), kOk);
  ASSERT_EQ(d.SetOutputFormat(10, 4, 4, 4, 0), kOk);
  std::vector<uint8_t> index(kW * kH);
  uint8_t in_use[768];
  EXPECT_EQ(d.ReadPalette(in_use), kOutOfOrder);
  ASSERT_EQ(d.DecodeRegion(index.data(), 0, 0, 0, 0, int32_t(kW)), kOk);
  ASSERT_EQ(d.ReadPalette(in_use), kOk);
  EXPECT_EQ(0, std::memcmp(in_use, palette, 768));
  const std::vector<uint8_t> rgb = TestImage(kW, kH);
  for (size_t i = 0; i < index.size(); ++i) {
    auto dist = [&](int e) {
      int s = 0;
      for (int c = 0; c < 3; ++c) s += (rgb[i * 3 + c] - palette[e * 3 + c]) * (rgb[i * 3 + c] - palette[e * 3 + c]);
      return s;
    };
    // Distances are compared, not index numbers, so an equally near entry also passes.
    for (int e = 0; e < 256; ++e) ASSERT_LE(dist(index[i]), dist(e)) << i;
  }
}

TEST(ZepDecoder, ChosenPaletteFollowsTheImage) {
  const std::vector<uint8_t> file = Sample();
  Decoder d;
  ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
  ASSERT_EQ(d.SetOutputSize(int32_t(kW), int32_t(kH)), kOk);
  uint8_t palette[768] = {}, flags[256];
  // Flag 2 leaves the colours to the decoder; with the black palette passed in here the error
  // limit below could not be met.
  std::memset(flags, 2, sizeof flags);
  ASSERT_EQ(d.SetPaletteMap(palette, flags, 256), kOk);
  ASSERT_EQ(d.SetOutputFormat(10, 4, 4, 4, 0), kOk);
  std::vector<uint8_t> index(kW * kH);
  ASSERT_EQ(d.DecodeRegion(index.data(), 0, 0, 0, 0, int32_t(kW)), kOk);
  uint8_t chosen[768];
  ASSERT_EQ(d.ReadPalette(chosen), kOk);
  const std::vector<uint8_t> rgb = TestImage(kW, kH);
  double error = 0;
  for (size_t i = 0; i < index.size(); ++i)
    for (int c = 0; c < 3; ++c) {
      const int e = rgb[i * 3 + c] - chosen[index[i] * 3 + c];
      error += e * e;
    }
  EXPECT_LT(error / (index.size() * 3), 20.0);  // within about 4 levels per sample
}

TEST(ZepDecoder, ProgressRisesToOneHundredAndCanStop) {
  // Static, because a lambda that converts to a plain function pointer cannot capture locals.
  static std::vector<uint32_t> seen;
  static uint32_t stop_at;
  auto callback = [](uint32_t value, uint32_t percent) -> uint32_t {
    EXPECT_EQ(value, 2u);
    seen.push_back(percent);
    // Only the low byte counts.
    return percent >= stop_at ? 0x101u : 0x100u;
  };
  const std::vector<uint8_t> file = Sample();
  // Percent never reaches 1000, so the first pass answers 0x100 throughout, whose low byte is 0,
  // and runs to the end. In the second pass the answer from 50 percent on is 0x101, whose low byte
  // is 1, and the decode stops.
  for (uint32_t stop : {1000u, 50u}) {
    seen.clear();
    stop_at = stop;
    Decoder d;
    ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
    ASSERT_EQ(d.SetOutputSize(100, 64), kOk);
    ASSERT_EQ(d.SetProgressCallback(callback, 2), kOk);
    ASSERT_EQ(d.SetOutputFormat(1, 2, 3, 4, 0), kOk);
    std::vector<uint8_t> out(100 * 64 * 3);
    const Status s = d.DecodeRegion(out.data(), 0, 0, 0, 0, 300);
    ASSERT_FALSE(seen.empty());
    for (size_t i = 1; i < seen.size(); ++i) EXPECT_LT(seen[i - 1], seen[i]);
    if (stop > 100) {
      EXPECT_EQ(s, kOk);
      EXPECT_EQ(seen.back(), 100u);
    } else {
      EXPECT_EQ(s, kStopped);
      // The reports need not land on 50 exactly, so a range is checked; a report of 100 would mean
      // the stop was ignored.
      EXPECT_GE(seen.back(), 50u);
      EXPECT_LT(seen.back(), 100u);
    }
  }
}

TEST(ZepDecoder, UnstatedSizeTakesAnyOutputSize) {
  const std::vector<uint8_t> file = Sample({.state_size = false});
  Decoder d;
  ASSERT_EQ(d.SetInput(file.data(), static_cast<uint32_t>(file.size())), kOk);
  int32_t w = -1, h = -1, bits = 0;
  ASSERT_EQ(d.GetImageSize(&w, &h, &bits), kOk);
  // 0 means the file states no size and is not an error; the raster size is still known.
  EXPECT_EQ(w, 0);
  EXPECT_EQ(h, 0);
  ASSERT_EQ(d.GetRasterSize(&w, &h), kOk);
  EXPECT_EQ(w, int32_t(kW));
  EXPECT_EQ(h, int32_t(kH));
  ASSERT_EQ(d.SetOutputSize(300, 300), kOk);
  ASSERT_EQ(d.GetOutputSize(&w, &h), kOk);
  EXPECT_EQ(w, 300);
  EXPECT_EQ(h, 300);
}

TEST(ZepDecoder, RefusesWhatItCannotDo) {
  const std::vector<uint8_t> file = Sample();
  std::vector<uint8_t> out(kW * kH * 4);
  const auto n = static_cast<uint32_t>(file.size());
  {
    Decoder d;  // nothing set yet
    int32_t a, b, c;
    EXPECT_EQ(d.GetImageSize(&a, &b, &c), kOutOfOrder);
    EXPECT_EQ(d.GetOutputSize(&a, &b), kOutOfOrder);
    EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 0, 0, kW * 3), kOutOfOrder);
    // ParseHeader would answer kOk and ask for more, but SetInput is given the whole file, so a
    // header cut off at 20 of its 32 bytes is damage.
    EXPECT_EQ(d.SetInput(file.data(), 20), kDamaged);  // header cut short
    EXPECT_EQ(d.SetOutputSize(0, 10), kBadArgument);
    EXPECT_EQ(d.SetOutputSize(40000, 10), kBadArgument);
    EXPECT_EQ(d.SetOutputFormat(1, 2, 3, 5, 0), kBadArgument);
    EXPECT_EQ(d.SetPaletteOrder(4, 3, 2, 1), kBadArgument);
    uint8_t pal[768] = {}, flags[256] = {};
    EXPECT_EQ(d.SetPaletteMap(pal, flags, 256), kBadArgument);  // no entry in use
    flags[0] = 3;
    EXPECT_EQ(d.SetPaletteMap(pal, flags, 256), kBadArgument);
  }
  {
    Decoder d;
    ASSERT_EQ(d.SetInput(file.data(), n), kOk);
    ASSERT_EQ(d.SetOutputSize(int32_t(kW), int32_t(kH)), kOk);
    EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 0, 0, kW * 3), kOutOfOrder);  // no layout
    // Index output also needs a palette map, so setting the layout alone is not enough.
    ASSERT_EQ(d.SetOutputFormat(10, 4, 4, 4, 0), kOk);
    EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 0, 0, kW), kOutOfOrder);  // no palette
    ASSERT_EQ(d.SetOutputFormat(1, 2, 3, 4, 0), kOk);
    EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 0, 0, kW * 3 - 1), kBadArgument);
    EXPECT_EQ(d.DecodeRegion(nullptr, 0, 0, 0, 0, kW * 3), kBadArgument);
    EXPECT_EQ(d.DecodeRegion(out.data(), 1, 0, kW, 1, kW * 3), kBadArgument);
    // Zeros mean the whole output only when all four are zero; a width of 5 with a height of 0 is
    // refused.
    EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 5, 0, kW * 3), kBadArgument);
    EXPECT_EQ(d.DecodeRegion(out.data(), -1, 0, 5, 5, kW * 3), kBadArgument);
  }
  {
    // A raster far larger than its data could inflate to: damage, found
    // before the raster is allocated.
    std::vector<uint8_t> huge = file;
    // 64,000,000 pixels stay under the limit of 67,108,864, so SetInput accepts the header. The
    // raster would take 192,000,000 bytes, and deflate expands at most about 1032 to 1, far too
    // little for a stream of a few kilobytes.
    for (size_t at : {20u, 24u}) {
      huge[at] = 0x40;  // 8,000 x 8,000
      huge[at + 1] = 0x1F;
    }
    Decoder d;
    ASSERT_EQ(d.SetInput(huge.data(), n), kOk);
    ASSERT_EQ(d.SetOutputSize(10, 10), kOk);
    ASSERT_EQ(d.SetOutputFormat(1, 2, 3, 4, 0), kOk);
    EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 0, 0, 30), kDamaged);
  }
  {
    // Truncated and damaged image data.
    std::vector<uint8_t> damaged = file;
    // Offset 40 is 8 bytes into the zlib stream, which starts at 32. The header stays intact, so
    // SetInput succeeds and the fault shows only on decoding.
    damaged[40] ^= 0xFF;
    damaged[41] ^= 0x55;
    // Dropping the last byte cuts into the stream's closing checksum. The cast gives both pairs
    // one type, which the braced list needs.
    for (auto [data, bytes] : {std::pair{file.data(), n - 1},
                               std::pair{static_cast<const uint8_t*>(damaged.data()), n}}) {
      Decoder d;
      ASSERT_EQ(d.SetInput(data, bytes), kOk);
      ASSERT_EQ(d.SetOutputSize(10, 10), kOk);
      ASSERT_EQ(d.SetOutputFormat(1, 2, 3, 4, 0), kOk);
      EXPECT_EQ(d.DecodeRegion(out.data(), 0, 0, 0, 0, 30), kDamaged);
    }
  }
}

}  // namespace
}  // namespace vx::zep

#include "format/coding/coef_plane_coder.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <functional>
#include <memory>
#include <random>
#include <vector>

#include "format/coding/coef_test_support.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/alloc.h"
#include "imagemodel/byte_stream.h"

namespace vx {
namespace {

using test::CoefPlanes;

// Streams for every channel of a block, with their layer tables.
struct Coded {
  std::vector<std::unique_ptr<CPagedMemoryStream>> streams;
  std::vector<std::vector<u32>> layers;

  std::vector<u8> Bytes(u16 c) const {
    CPagedMemoryStream& s = *streams[c];
    std::vector<u8> out(s.end);
    s.position = 0;
    u32 n = s.end;
    s.Read(out.data(), &n).Ignore();
    return out;
  }
  std::vector<CByteStream*> Pointers() const {
    std::vector<CByteStream*> p;
    for (const auto& s : streams) p.push_back(s.get());
    return p;
  }
};

Status EncodeBlock(CCoefPlaneCoder* coder, const CoefPlanes& planes, Coded* out) {
  out->streams.clear();
  for (u16 c = 0; c < planes.channels(); ++c)
    out->streams.push_back(std::make_unique<CPagedMemoryStream>());
  const auto ptrs = out->Pointers();
  const Status s = coder->Encode(planes.view(), ptrs.data());
  if (s.failed()) return s;
  std::vector<u16> counts(planes.channels());
  coder->GetLayerCounts(counts.data()).Ignore();
  out->layers.assign(planes.channels(), {});
  std::vector<u32*> sizes;
  for (u16 c = 0; c < planes.channels(); ++c) {
    out->layers[c].resize(counts[c]);
    sizes.push_back(out->layers[c].data());
  }
  coder->GetLayerSizes(sizes.data()).Ignore();
  return s;
}

// Decodes bytes as one channel of w x h with the given lowest plane, with
// the given coder (allocated for at least w x h) or a new one.
std::vector<i16> DecodeBytes(const std::vector<u8>& bytes, u32 w, u32 h, u32 lowest, u32* status,
                             CCoefPlaneCoder* with = nullptr) {
  CCoefPlaneCoder own;
  CCoefPlaneCoder& coder = with != nullptr ? *with : own;
  if (with == nullptr) {
    coder.SetSize(w, h);
    EXPECT_EQ(coder.Allocate().code(), 0u);
  }
  coder.SetLowestPlane(0, lowest);
  std::vector<u8> copy = bytes;
  CMemoryStream stream(copy.empty() ? nullptr : copy.data(), static_cast<u32>(copy.size()));
  CByteStream* p = &stream;
  CoefPlanes out(w, h, 1);
  for (u32 y = 0; y < h; ++y) {
    for (u32 x = 0; x < w; ++x) out.Set(0, x, y, 12345);  // every sample must be written
  }
  const Status s = coder.Decode(&p, out.view());
  *status = s.ok() ? coder.channel_status(0) : s.code();
  return out.Channel(0);
}

TEST(CoefPlaneCoder, ZeroBlockBytes) {
  for (u32 method : {CCoefPlaneCoder::kLossless, CCoefPlaneCoder::kVisuallyLossless}) {
    CCoefPlaneCoder coder;
    coder.SetSize(8, 8);
    ASSERT_EQ(coder.Allocate().code(), 0u);
    coder.SetCodingMethod(method);
    CoefPlanes zeros(8, 8, 1);
    for (u32 y = 0; y < 8; ++y)
      for (u32 x = 0; x < 8; ++x) zeros.Set(0, x, y, 0);
    Coded coded;
    ASSERT_EQ(EncodeBlock(&coder, zeros, &coded).code(), 0u);
    if (method == CCoefPlaneCoder::kLossless) {
      EXPECT_EQ(coded.Bytes(0), (std::vector<u8>{0x00, 0x00, 0x78, 0x20}));
      EXPECT_EQ(coded.layers[0], (std::vector<u32>{3, 1}));
    } else {
      EXPECT_EQ(coded.Bytes(0), (std::vector<u8>{0x00, 0x00, 0x00}));
      EXPECT_EQ(coded.layers[0], (std::vector<u32>{3}));
    }
    // Both decode to zeros: the padding of 00 00 00 is not low-plane data.
    u32 status = 99;
    const auto back = DecodeBytes(coded.Bytes(0), 8, 8, 3, &status);
    EXPECT_EQ(back, std::vector<i16>(64, 0)) << method;
    EXPECT_EQ(status, method == CCoefPlaneCoder::kLossless ? 0u : 3u);
  }
}

void RandomSparse(CoefPlanes* p, std::mt19937* rng, int density_percent, int range) {
  std::uniform_int_distribution<int> pct(0, 99), val(-range, range);
  for (u16 c = 0; c < p->channels(); ++c)
    for (u32 y = 0; y < p->height(); ++y)
      for (u32 x = 0; x < p->width(); ++x)
        p->Set(c, x, y, static_cast<i16>(pct(*rng) < density_percent ? val(*rng) : 0));
}

TEST(CoefPlaneCoder, LosslessRoundTripSynthetic) {
  const struct {
    u32 w, h;
    u16 channels;
    int density, range;
  } cases[] = {{8, 8, 1, 100, 255},   {8, 8, 1, 10, 3},      {16, 16, 2, 50, 40},
               {88, 48, 3, 30, 600},  {64, 64, 1, 5, 7},     {64, 64, 1, 100, 1},
               {256, 256, 1, 2, 300}, {256, 256, 2, 90, 20}, {24, 40, 1, 60, 100},
               {32, 8, 1, 100, 2000}, {128, 64, 1, 0, 0}};
  std::mt19937 rng(11);
  for (const auto& c : cases) {
    CCoefPlaneCoder enc;
    enc.SetSize(c.w, c.h);
    ASSERT_EQ(enc.Allocate().code(), 0u);
    // Sources planar and interleaved, top-down and bottom-up.
    const auto index = &c - cases;
    CoefPlanes p(c.w, c.h, c.channels, index % 2 == 1, index % 3 == 1);
    RandomSparse(&p, &rng, c.density, c.range);
    Coded coded;
    ASSERT_EQ(EncodeBlock(&enc, p, &coded).code(), 0u);
    for (u16 ch = 0; ch < c.channels; ++ch) {
      u32 total = 0;
      for (u32 l : coded.layers[ch]) total += l;
      EXPECT_EQ(total, coded.Bytes(ch).size());
      u32 status = 99;
      EXPECT_EQ(DecodeBytes(coded.Bytes(ch), c.w, c.h, 3, &status), p.Channel(ch))
          << c.w << "x" << c.h << " density " << c.density;
      EXPECT_EQ(status, 0u);
    }
    // The whole block decoded at once into an interleaved, bottom-up view.
    CoefPlanes back(c.w, c.h, c.channels, true, true);
    CCoefPlaneCoder dec;
    dec.SetSize(c.w, c.h);
    ASSERT_EQ(dec.Allocate().code(), 0u);
    const auto ptrs = coded.Pointers();
    ASSERT_EQ(dec.Decode(ptrs.data(), back.view()).code(), 0u);
    for (u16 ch = 0; ch < c.channels; ++ch) EXPECT_EQ(back.Channel(ch), p.Channel(ch));
  }
}

// A crop of a corpus tile in the working format.
std::unique_ptr<CoefPlanes> Crop(const test::CorpusTile& tile, u32 x0, u32 y0, u32 w, u32 h) {
  auto p = std::make_unique<CoefPlanes>(w, h, tile.channels);
  for (u16 c = 0; c < tile.channels; ++c)
    for (u32 y = 0; y < h; ++y)
      for (u32 x = 0; x < w; ++x) p->Set(c, x, y, tile.planes[c][(y0 + y) * tile.width + x0 + x]);
  return p;
}

// A size x size crop at (x0, y0), forward transformed into *work and coded
// losslessly into *coded by a coder of its size.
void TransformAndCode(const test::CorpusTile& tile, u32 x0, u32 y0, u32 size,
                      std::unique_ptr<CoefPlanes>* work, Coded* coded) {
  *work = Crop(tile, x0, y0, size, size);
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  ASSERT_EQ(transform.Prepare(size, size).code(), 0u);
  ASSERT_EQ(transform.Forward((*work)->view()).code(), 0u);
  CCoefPlaneCoder enc;
  enc.SetSize(size, size);
  ASSERT_EQ(enc.Allocate().code(), 0u);
  ASSERT_EQ(EncodeBlock(&enc, **work, coded).code(), 0u);
}

// Transform and code real tiles of every shape class, decode and invert.
TEST(CoefPlaneCoder, LosslessRoundTripCorpus) {
  const struct {
    const char* image;
    u32 x, y, w, h;
  } crops[] = {{"camera.png", 100, 60, 8, 8},    {"camera.png", 37, 200, 16, 16},
               {"astronaut.png", 20, 8, 88, 48}, {"coins.png", 64, 64, 64, 64},
               {"moon.png", 0, 0, 256, 256},     {"horse.png", 64, 0, 128, 128},
               {"text.png", 0, 0, 96, 64},       {"chelsea.png", 120, 16, 24, 40}};
  for (const auto& c : crops) {
    std::vector<test::CorpusTile> tiles;
    ASSERT_TRUE(test::LoadCorpusTiles(c.image, &tiles)) << c.image;
    const auto original = Crop(tiles[0], c.x, c.y, c.w, c.h);
    const auto work = Crop(tiles[0], c.x, c.y, c.w, c.h);
    CLiftingFilter filter;
    CWaveletTransform transform(&filter);
    ASSERT_EQ(transform.Prepare(c.w, c.h).code(), 0u);
    ASSERT_EQ(transform.Forward(work->view()).code(), 0u);
    CCoefPlaneCoder enc, dec;
    for (CCoefPlaneCoder* k : {&enc, &dec}) {
      k->SetSize(c.w, c.h);
      ASSERT_EQ(k->Allocate().code(), 0u);
      if (tiles[0].alpha) k->SetLowestPlane(static_cast<u16>(tiles[0].channels - 1), 2);
    }
    Coded coded;
    ASSERT_EQ(EncodeBlock(&enc, *work, &coded).code(), 0u);
    CoefPlanes back(c.w, c.h, tiles[0].channels);
    const auto ptrs = coded.Pointers();
    ASSERT_EQ(dec.Decode(ptrs.data(), back.view()).code(), 0u);
    for (u16 ch = 0; ch < tiles[0].channels; ++ch) {
      EXPECT_EQ(dec.channel_status(ch), 0u);
      EXPECT_EQ(back.Channel(ch), work->Channel(ch)) << c.image << " channel " << ch;
      EXPECT_LE(coded.layers[ch].size(), 16u);
    }
    ASSERT_EQ(transform.Inverse(back.view()).code(), 0u);
    for (u16 ch = 0; ch < tiles[0].channels; ++ch)
      EXPECT_EQ(back.Channel(ch), original->Channel(ch));
  }
}

// Decoding the first layers of a lossless stream keeps the decoded high bits
// and puts the cut plane's coefficients in the middle of what is missing.
TEST(CoefPlaneCoder, LayerPrefixesGiveHighBitsAndMidpoints) {
  std::vector<test::CorpusTile> tiles;
  ASSERT_TRUE(test::LoadCorpusTiles("camera.png", &tiles, 512));
  for (u32 size : {64u, 32u}) {  // block coding below the main planes, and run/level
    std::unique_ptr<CoefPlanes> work;
    Coded coded;
    ASSERT_NO_FATAL_FAILURE(TransformAndCode(tiles[0], 120, 120, size, &work, &coded));
    const std::vector<u8> bytes = coded.Bytes(0);
    const std::vector<u32>& layers = coded.layers[0];
    ASSERT_GE(layers.size(), 5u);
    const u32 levels = WaveletLevelCount(size, size);
    // Band weights of the block.
    std::vector<u32> shift(size * size);
    for (u32 y = 0; y < size; ++y) {
      for (u32 x = 0; x < size; ++x) {
        u32 j = 1;
        while (j < levels && x < (size >> j) && y < (size >> j)) ++j;
        const bool low = x < (size >> levels) && y < (size >> levels);
        const bool right = x >= (size >> j), bottom = y >= (size >> j);
        shift[y * size + x] = low ? levels + 1 : (right && bottom) ? j - 1 : j;
      }
    }
    const std::vector<i16> truth = work->Channel(0);
    u32 top_d = bytes[1];
    u32 cut = 0;
    for (size_t k = 0; k + 1 < layers.size(); ++k) {
      cut += layers[k];
      u32 status = 0;
      const std::vector<i16> got =
          DecodeBytes(std::vector<u8>(bytes.begin(), bytes.begin() + cut), size, size, 3, &status);
      EXPECT_EQ(status, 3u);
      const u32 p = top_d - static_cast<u32>(k);  // the cut plane
      for (size_t i = 0; i < truth.size(); ++i) {
        const u32 s = shift[i];
        const u32 w = static_cast<u32>(std::abs(truth[i])) << s;
        const u32 dw = static_cast<u32>(std::abs(got[i])) << s;
        if (k + 2 == layers.size()) {
          // All main planes: exact above the lowest main plane.
          ASSERT_EQ(dw >> 3, w >> 3) << "layer " << k << " at " << i;
          continue;
        }
        const u32 high = w >> (p + 1) << (p + 1);
        u32 expect = high;
        if (high != 0 && p >= s) expect |= 1u << p;
        ASSERT_EQ(dw, expect) << "size " << size << " layer " << k << " at " << i;
        if (high != 0) {
          ASSERT_EQ(got[i] < 0, truth[i] < 0);
        }
      }
    }
  }
}

// Every byte prefix and random corruption decode with a defined status and
// write nothing outside the block (the sanitiser trees check the memory).
TEST(CoefPlaneCoder, PrefixesAndCorruptionAreSafe) {
  std::vector<test::CorpusTile> tiles;
  ASSERT_TRUE(test::LoadCorpusTiles("coins.png", &tiles));
  std::mt19937 rng(21);
  for (u32 size : {8u, 32u, 64u}) {
    std::unique_ptr<CoefPlanes> work;
    Coded coded;
    ASSERT_NO_FATAL_FAILURE(TransformAndCode(tiles[0], 100, 100, size, &work, &coded));
    const std::vector<u8> bytes = coded.Bytes(0);
    CCoefPlaneCoder reader;
    reader.SetSize(size, size);
    ASSERT_EQ(reader.Allocate().code(), 0u);
    for (size_t n = 0; n <= bytes.size(); ++n) {
      u32 status = 99;
      const auto got = DecodeBytes(std::vector<u8>(bytes.begin(), bytes.begin() + n), size, size, 3,
                                   &status, &reader);
      ASSERT_TRUE(status == 0 || status == 3) << "prefix " << n << " status " << status;
      if (n == bytes.size()) {
        EXPECT_EQ(status, 0u);
        EXPECT_EQ(got, work->Channel(0));
      }
    }
    // Bit flips, decoded into a view inside a larger buffer whose border
    // must stay untouched.
    CCoefPlaneCoder dec;
    dec.SetSize(size, size);
    ASSERT_EQ(dec.Allocate().code(), 0u);
    CoefPlanes frame(size + 16, size + 16, 1);
    const ImageView inner = frame.view().SubView(Rect(8, 8, 8 + size, 8 + size));
    for (int round = 0; round < 300; ++round) {
      std::vector<u8> bad = bytes;
      const int flips = 1 + static_cast<int>(rng() % 4);
      for (int f = 0; f < flips; ++f) bad[rng() % bad.size()] ^= static_cast<u8>(1u << (rng() % 8));
      if (round % 5 == 0) bad.resize(rng() % bad.size());
      for (u32 y = 0; y < size + 16; ++y)
        for (u32 x = 0; x < size + 16; ++x) frame.Set(0, x, y, 777);
      CMemoryStream stream(bad.empty() ? nullptr : bad.data(), static_cast<u32>(bad.size()));
      CByteStream* ptr = &stream;
      const u32 st = dec.Decode(&ptr, inner).code();
      ASSERT_TRUE(st == 0 || st == kStatusBadData || st == kStatusBadCode) << st;
      for (u32 y = 0; y < size + 16; ++y) {
        for (u32 x = 0; x < size + 16; ++x) {
          const bool in = x >= 8 && y >= 8 && x < 8 + size && y < 8 + size;
          if (!in) {
            ASSERT_EQ(frame.Get(0, x, y), 777);
          }
        }
      }
    }
  }
}

// Visually lossless streams end after the lowest main plane; decoding them
// gives exactly what was coded above it (the zero bits completing the last
// byte are not read as low planes), for blocks below and from four levels.
TEST(CoefPlaneCoder, VisuallyLosslessDecodesTheMainPlanes) {
  const struct {
    u32 w, h;
    u32 lowest;
  } blocks[] = {{8, 8, 3},   {16, 16, 3}, {24, 40, 3}, {88, 48, 3},
                {64, 64, 3}, {32, 32, 2}, {128, 64, 2}};
  for (const auto& b : blocks) {
    // A smooth ramp: few significant coefficients, many planes empty.
    CoefPlanes p(b.w, b.h, 1);
    for (u32 y = 0; y < b.h; ++y)
      for (u32 x = 0; x < b.w; ++x) p.Set(0, x, y, static_cast<i16>(100 + x / 3 + y / 5));
    CLiftingFilter filter;
    CWaveletTransform transform(&filter);
    ASSERT_EQ(transform.Prepare(b.w, b.h).code(), 0u);
    ASSERT_EQ(transform.Forward(p.view()).code(), 0u);
    CCoefPlaneCoder enc;
    enc.SetSize(b.w, b.h);
    ASSERT_EQ(enc.Allocate().code(), 0u);
    enc.SetCodingMethod(CCoefPlaneCoder::kVisuallyLossless);
    enc.SetLowestPlane(0, b.lowest);
    Coded coded;
    ASSERT_EQ(EncodeBlock(&enc, p, &coded).code(), 0u);
    u32 status = 99;
    const auto got = DecodeBytes(coded.Bytes(0), b.w, b.h, b.lowest, &status);
    EXPECT_EQ(status, 3u);
    // The low band's own planes run down to topD + 1, which may lie below
    // the lowest main plane.
    const u32 top_d = coded.Bytes(0)[1];
    const u32 levels = WaveletLevelCount(b.w, b.h);
    const auto truth = p.Channel(0);
    for (u32 y = 0; y < b.h; ++y) {
      for (u32 x = 0; x < b.w; ++x) {
        u32 j = 1;
        while (j < levels && x < (b.w >> j) && y < (b.h >> j)) ++j;
        const bool low = x < (b.w >> levels) && y < (b.h >> levels);
        const u32 s = low ? levels + 1 : (x >= (b.w >> j) && y >= (b.h >> j)) ? j - 1 : j;
        const i16 t = truth[y * b.w + x];
        const u32 w = static_cast<u32>(std::abs(t)) << s;
        const u32 cut = low ? std::min(b.lowest, top_d + 1) : b.lowest;
        const u32 kept = w >> cut << cut >> s;
        const i16 expect =
            static_cast<i16>(t < 0 ? -static_cast<i32>(kept) : static_cast<i32>(kept));
        ASSERT_EQ(got[y * b.w + x], expect) << b.w << "x" << b.h << " at " << x << "," << y;
      }
    }
  }
}

// Samples of 12 bits and more give more planes than 16 layers hold: the
// lowest fold into the sixteenth, and the data still decode exactly.
TEST(CoefPlaneCoder, DeepDataFoldIntoSixteenLayers) {
  CoefPlanes p(128, 128, 1);
  std::mt19937 rng(8);
  for (u32 y = 0; y < 128; ++y)
    for (u32 x = 0; x < 128; ++x)
      p.Set(0, x, y, static_cast<i16>(static_cast<int>(rng() % 32001) - 16000));
  CCoefPlaneCoder enc;
  enc.SetSize(128, 128);
  ASSERT_EQ(enc.Allocate().code(), 0u);
  Coded coded;
  ASSERT_EQ(EncodeBlock(&enc, p, &coded).code(), 0u);
  const auto bytes = coded.Bytes(0);
  ASSERT_GT(bytes[1], 16);  // topD: more than 16 layers of planes
  EXPECT_EQ(coded.layers[0].size(), 16u);
  u32 total = 0;
  for (u32 l : coded.layers[0]) total += l;
  EXPECT_EQ(total, bytes.size());
  u32 status = 99;
  EXPECT_EQ(DecodeBytes(bytes, 128, 128, 3, &status), p.Channel(0));
  EXPECT_EQ(status, 0u);
}

TEST(CoefPlaneCoder, RefusesWhatItCannotCode) {
  CCoefPlaneCoder coder;
  CoefPlanes small(8, 8, 1);
  std::vector<std::unique_ptr<CPagedMemoryStream>> s;
  s.push_back(std::make_unique<CPagedMemoryStream>());
  CByteStream* ptr = s[0].get();
  EXPECT_EQ(coder.Encode(small.view(), &ptr).code(), kStatusBadData);  // before Allocate
  coder.SetSize(64, 64);
  ASSERT_EQ(coder.Allocate().code(), 0u);
  // No wavelet level (odd or below 8), larger than the capacity.
  for (auto [w, h] : {std::pair<u32, u32>{4, 8}, {8, 7}, {6, 8}, {128, 64}}) {
    CoefPlanes p(w, h, 1);
    EXPECT_EQ(coder.Encode(p.view(), &ptr).code(), kStatusBadData) << w << "x" << h;
    EXPECT_EQ(coder.Decode(&ptr, p.view()).code(), kStatusBadData);
  }
  // Lowest planes the lossless method cannot use.
  coder.SetLowestPlane(0, 1);
  CoefPlanes big(64, 64, 1);
  EXPECT_EQ(coder.Encode(big.view(), &ptr).code(), kStatusBadData);
  coder.SetLowestPlane(0, 3);
  // Header planes above 30, and an item addressing a cell twice.
  u32 status = 0;
  DecodeBytes({31, 0, 0}, 8, 8, 3, &status);
  EXPECT_EQ(status, kStatusBadData);
  DecodeBytes({3, 31, 0}, 8, 8, 3, &status);
  EXPECT_EQ(status, kStatusBadData);
  // Allocation failures.
  for (long n = 1; n <= 4; ++n) {
    CCoefPlaneCoder k;
    k.SetSize(64, 64);
    SetAllocationFailure(n);
    const u32 st = k.Allocate().code();
    SetAllocationFailure(0);
    EXPECT_EQ(st, kStatusOutOfMemory) << n;
  }
}

// A stream that stops inside the header or the low band keeps what it had.
TEST(CoefPlaneCoder, ShortHeaderIsReadPastTheEnd) {
  u32 status = 0;
  EXPECT_EQ(DecodeBytes({}, 8, 8, 3, &status), std::vector<i16>(64, 0));
  EXPECT_EQ(status, kStatusReadPastEnd);
  DecodeBytes({5}, 8, 8, 3, &status);
  EXPECT_EQ(status, kStatusReadPastEnd);
}

// Streams written item by item with the entropy coder, as a hostile file
// could hold them.
std::vector<u8> Craft(u32 w, u32 h, const std::function<void(CEntropyCoder*)>& body) {
  CEntropyCoder coder;
  EXPECT_EQ(coder.LoadStaticTables().code(), 0u);
  CPagedMemoryStream stream;
  coder.BeginCoding(&stream, w, h, WaveletLevelCount(w, h), 1).Ignore();
  body(&coder);
  EXPECT_EQ(coder.EndCoding().code(), 0u);
  std::vector<u8> out(stream.end);
  stream.position = 0;
  u32 n = stream.end;
  stream.Read(out.data(), &n).Ignore();
  return out;
}

TEST(CoefPlaneCoder, RefusesACellMadeSignificantTwice) {
  // 8 x 8: planes 4 and 3 are main planes; the first root (column 0, row 4)
  // becomes significant in plane 4 and is addressed again in plane 3.
  const auto bytes = Craft(8, 8, [](CEntropyCoder* c) {
    c->WriteHeader(0, 4).Ignore();
    c->PutBit(0).Ignore();
    for (int plane = 0; plane < 2; ++plane) {
      for (int r = 0; r < 48; ++r) c->PutBit(r == 0).Ignore();
      c->EncodeTreeAddress(TreeItem{0, 4, 0, 0}, 0).Ignore();
      c->PutBit(0).Ignore();
      c->EncodeEndOfPass(0).Ignore();
      for (int i = 0; i < 16 + plane; ++i) c->PutBit(0).Ignore();  // refinement
    }
  });
  u32 status = 0;
  DecodeBytes(bytes, 8, 8, 3, &status);
  EXPECT_EQ(status, kStatusBadData);
}

TEST(CoefPlaneCoder, RefusesBlockAddressesOutsideTheBand) {
  // 64 x 64 (four levels), no main plane: the low planes start at once with
  // the bottom-left orientation, whose band holds 8 x 8 top blocks.
  for (u32 address : {63u, 64u}) {
    const auto bytes = Craft(64, 64, [address](CEntropyCoder* c) {
      c->WriteHeader(0, 0).Ignore();
      c->PutBit(0).Ignore();
      c->StartBlockPass(2);
      u32 delta = 0;
      c->EncodeBlockAddress(TreeItem{0, 0, 1, address}, &delta).Ignore();
      const u32 v[4] = {1, 0, 0, 0}, sg[4] = {}, fresh[4] = {1, 1, 1, 1};
      c->EncodeQuad(v, sg, TreeItem{0, 0, 1, address}, fresh, 2).Ignore();
    });
    u32 status = 0;
    const auto got = DecodeBytes(bytes, 64, 64, 3, &status);
    if (address == 63) {
      // The last top block of the band: (7, 7) + the band's row offset 8,
      // as cells (30, 14) .. (31, 15); its first cell gets 1.
      EXPECT_EQ(status, 3u);
      EXPECT_EQ(got[30 * 64 + 14], 1);
    } else {
      EXPECT_EQ(status, kStatusBadData);
    }
  }
}

}  // namespace
}  // namespace vx

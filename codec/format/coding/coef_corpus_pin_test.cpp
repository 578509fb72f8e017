// The coefficient coder's output on corpus photographs, pinned: the coded
// bytes and layer sizes of every tile, and the coefficients decoded from the
// whole stream and from prefixes of it, hash to fixed values on every build.
// Any change of a stored byte or a decoded sample shows here.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "format/coding/coef_plane_coder.h"
#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/sample_buffer.h"
#include "testsupport/png.h"

namespace vx {
namespace {

struct Hash {
  u64 h = 0xcbf29ce484222325ull;
  void Add(const void* data, size_t n) {
    const auto* p = static_cast<const u8*>(data);
    for (size_t i = 0; i < n; ++i) h = (h ^ p[i]) * 0x100000001b3ull;
  }
  void Add(u32 v) { Add(&v, sizeof v); }
};

// The planes of one tile as the coding stages form them: Y, U, V of RGB;
// grey as it is; R, G, B, A for RGBA, alpha from lowest plane 2.
std::vector<std::vector<i16>> TilePlanes(const test::Image& im, int x0, int y0, int w, int h) {
  const int n = im.channels == 3 ? 3 : im.channels == 4 ? 4 : 1;
  std::vector<std::vector<i16>> planes(n, std::vector<i16>(static_cast<size_t>(w * h)));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      const size_t k = static_cast<size_t>(y * w + x);
      if (im.channels == 3) {
        const int r = im.at(x0 + x, y0 + y, 0), g = im.at(x0 + x, y0 + y, 1), b = im.at(x0 + x, y0 + y, 2);
        planes[0][k] = static_cast<i16>((r + 2 * g + b + 3) >> 2);
        planes[1][k] = static_cast<i16>(g - r);
        planes[2][k] = static_cast<i16>(g - b);
      } else {
        for (int c = 0; c < n; ++c) planes[c][k] = im.at(x0 + x, y0 + y, c);
      }
    }
  return planes;
}

// Codes one tile losslessly, decodes it whole and from two prefixes, and
// hashes the bytes, the layer sizes and the decoded coefficients.
void PinTile(const std::vector<std::vector<i16>>& planes, int w, int h, Hash* hash) {
  const u16 n = static_cast<u16>(planes.size());
  CPlanarBuffer buffer(n, -16, static_cast<u32>(w * h));
  ASSERT_EQ(buffer.Allocate().code(), 0u);
  for (u16 c = 0; c < n; ++c) std::memcpy(buffer.PlaneData(c), planes[c].data(), planes[c].size() * 2);
  ImageView view;
  view.InitFromBuffer(Rect(0, 0, h, w), &buffer);
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  ASSERT_EQ(transform.Prepare(static_cast<u32>(w), static_cast<u32>(h)).code(), 0u);
  ASSERT_EQ(transform.Forward(view).code(), 0u);
  CCoefPlaneCoder coder;
  coder.SetSize(static_cast<u32>(w), static_cast<u32>(h));
  ASSERT_EQ(coder.Allocate().code(), 0u);
  coder.SetCodingMethod(CCoefPlaneCoder::kLossless);
  for (u16 c = 0; c < n; ++c) coder.SetLowestPlane(c, n == 4 && c == 3 ? 2 : 3);
  CPagedMemoryStream streams[4];
  CByteStream* ptrs[4] = {&streams[0], &streams[1], &streams[2], &streams[3]};
  ASSERT_EQ(coder.Encode(view, ptrs).code(), 0u);
  std::vector<std::vector<u8>> bytes(n);
  for (u16 c = 0; c < n; ++c) {
    bytes[c].resize(streams[c].end);
    streams[c].position = 0;
    u32 count = streams[c].end;
    ASSERT_EQ(streams[c].Read(bytes[c].data(), &count).code(), 0u);
    hash->Add(bytes[c].data(), bytes[c].size());
    hash->Add(coder.layer_count(c));
    for (u16 l = 0; l < coder.layer_count(c); ++l) hash->Add(coder.layer_size(c, l));
  }
  // Whole streams, the first two layers, and the first quarter of the bytes.
  for (int cut = 0; cut < 3; ++cut) {
    std::vector<std::unique_ptr<CMemoryStream>> in;
    std::vector<CByteStream*> in_ptrs;
    for (u16 c = 0; c < n; ++c) {
      u32 len = static_cast<u32>(bytes[c].size());
      if (cut == 1) len = std::min(len, coder.layer_size(c, 0) + coder.layer_size(c, 1));
      if (cut == 2) len /= 4;
      in.push_back(std::make_unique<CMemoryStream>(bytes[c].data(), len));
      in_ptrs.push_back(in.back().get());
    }
    buffer.Fill(0x5A5A);
    ASSERT_EQ(coder.Decode(in_ptrs.data(), view).code(), 0u);
    for (u16 c = 0; c < n; ++c) hash->Add(buffer.PlaneData(c), static_cast<size_t>(w * h) * 2);
    if (cut == 0) {
      ASSERT_EQ(transform.Inverse(view).code(), 0u);
      for (u16 c = 0; c < n; ++c)
        ASSERT_EQ(std::memcmp(buffer.PlaneData(c), planes[c].data(), planes[c].size() * 2), 0);
    }
  }
}

TEST(CoefCorpusPin, CodedBytesAndDecodedCoefficientsAreUnchanged) {
  struct Case {
    const char* name;
    u64 hash;
  };
  // Whole 256 x 256 tiles, and one edge tile of fewer levels.
  const Case cases[] = {
      {"astronaut.png", 0x870d60bc626e860bull},
      {"camera.png", 0xa02f9bce4c2b85a6ull},
      {"horse.png", 0x830cd885b0d5f233ull},
      {"page.png", 0xb661f4833b11a85dull},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    test::Image im;
    ASSERT_TRUE(test::LoadCorpusImage(c.name, &im));
    Hash hash;
    for (int y = 0; y + 256 <= im.height; y += 256)
      for (int x = 0; x + 256 <= im.width; x += 256) PinTile(TilePlanes(im, x, y, 256, 256), 256, 256, &hash);
    const int ew = std::min(im.width, 144), eh = std::min(im.height, 72) / 8 * 8;
    PinTile(TilePlanes(im, im.width - ew, im.height - eh, ew, eh), ew, eh, &hash);
    EXPECT_EQ(hash.h, c.hash);
    if (hash.h != c.hash) std::printf("      {\"%s\", 0x%016llxull},\n", c.name, static_cast<unsigned long long>(hash.h));
  }
}

}  // namespace
}  // namespace vx

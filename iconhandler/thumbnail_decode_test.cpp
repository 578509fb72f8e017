// The head of a native file decoded into icon pictures through the codec.
#include <gtest/gtest.h>

#include <algorithm>
#include <random>

#include "sample_files_testonly.h"
#include "thumbnail.h"

namespace vx::icon {
namespace {

// A failed encode is reported but does not stop the caller, which then receives an empty vector.
std::vector<uint8_t> RgbFile(int w, int h) {
  std::vector<uint8_t> f = EncodeSample(w, h, kWordRgb, SamplePixels(w, h, 3));
  EXPECT_FALSE(f.empty()) << w << " x " << h;
  return f;
}

// The 300 x 100 cases cover both rounding directions: the short side is 10.67 at size 32 and
// becomes 11, and 5.33 at size 16 and becomes 5.
TEST(ThumbnailDecode, PicturesKeepTheAspectRatioAndEqualADirectDecode) {
  const struct {
    int w, h, n, cx, cy;
  } cases[] = {{300, 100, 32, 32, 11}, {300, 100, 16, 16, 5}, {100, 300, 32, 11, 32},
               {64, 64, 32, 32, 32},   {64, 64, 16, 16, 16},  {1, 1, 32, 32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.w << " x " << c.h << " at " << c.n);
    const std::vector<uint8_t> file = RgbFile(c.w, c.h);
    Thumbnail t;
    ASSERT_TRUE(DecodeThumbnail(file.data(), static_cast<uint32_t>(file.size()), c.n, t));
    EXPECT_EQ(t.cx, c.cx);
    EXPECT_EQ(t.cy, c.cy);
    EXPECT_EQ(t.bgr, DirectDecodeBgr(file, c.cx, c.cy));
    // A picture, not an untouched buffer: the sample's colours vary.
    if (c.w > 1) {
      // A buffer still at its zero fill would have equal extremes. The 1 x 1 source is left out
      // because a single pixel need not give differing bytes.
      EXPECT_NE(*std::min_element(t.bgr.begin(), t.bgr.end()), *std::max_element(t.bgr.begin(), t.bgr.end()));
    }
  }
}

// The grey and indexed samples must encode first, so that the refusal comes from DecodeThumbnail
// and not from an empty input.
TEST(ThumbnailDecode, OnlyRgbImagesGivePictures) {
  Thumbnail t;
  const std::vector<uint8_t> grey = EncodeSample(40, 30, kWordGrey, SamplePixels(40, 30, 1));
  ASSERT_FALSE(grey.empty());
  EXPECT_FALSE(DecodeThumbnail(grey.data(), static_cast<uint32_t>(grey.size()), 32, t));
  const std::vector<uint8_t> indexed = EncodeSample(40, 30, kWordIndexed, SamplePixels(40, 30, 1));
  ASSERT_FALSE(indexed.empty());
  EXPECT_FALSE(DecodeThumbnail(indexed.data(), static_cast<uint32_t>(indexed.size()), 32, t));
  EXPECT_TRUE(t.bgr.empty());
  const uint8_t foreign[] = "\x89PNG\r\n\x1a\n and then some bytes";
  EXPECT_FALSE(DecodeThumbnail(foreign, sizeof foreign, 32, t));
  // The null pointer comes with a nonzero count, so the pointer check has to refuse it before
  // anything is read.
  EXPECT_FALSE(DecodeThumbnail(nullptr, 100, 32, t));
}

TEST(ThumbnailDecode, AFileCutWithinItsHeadGivesNoPicture) {
  const std::vector<uint8_t> file = RgbFile(120, 80);
  Thumbnail t;
  for (uint32_t n : {0u, 4u, 8u, 9u, 16u, 24u, 40u}) {
    EXPECT_FALSE(DecodeThumbnail(file.data(), n, 32, t)) << n;
  }
}

TEST(ThumbnailDecode, TheKeptHeadOfALargeFileDecodes) {
  // A file well above 64 KiB: only its head is kept, and the picture still comes.
  const std::vector<uint8_t> file = RgbFile(900, 600);
  // Above 128 KiB both candidates for the kept count, 64 KiB and a tenth, are smaller than the
  // file, so the head is a real cut.
  ASSERT_GT(file.size(), 65536u * 2);
  const uint64_t kept = KeptByteCount(file.size());
  ASSERT_LT(kept, file.size());
  Thumbnail t;
  ASSERT_TRUE(DecodeThumbnail(file.data(), static_cast<uint32_t>(kept), 32, t));
  EXPECT_EQ(t.cx, 32);
  // 600 / 900 * 32 is 21.33, which rounds to 21.
  EXPECT_EQ(t.cy, 21);
}

TEST(ThumbnailDecode, HostileFilesNeverCrash) {
  const std::vector<uint8_t> source = RgbFile(200, 120);
  // The fixed seed makes each run damage the files in the same way, so a failure can be repeated.
  std::mt19937 random(7);
  int decoded = 0;
  for (int i = 0; i < 300; ++i) {
    std::vector<uint8_t> f = source;
    switch (i % 3) {
      case 0:  // truncated
        // The remainder lies between 0 and size - 1, so at least one byte is lost and the file may
        // become empty.
        f.resize(random() % f.size());
        break;
      case 1:  // bit flips
        for (int k = 0, n = 1 + static_cast<int>(random() % 8); k < n; ++k) f[random() % f.size()] ^= 1 << (random() % 8);
        break;
      default:  // random bytes after the signature
        for (size_t k = 8; k < f.size(); ++k) f[k] = static_cast<uint8_t>(random());
        break;
    }
    Thumbnail t;
    // Damage goes by i % 3 and icon size by i % 2, so over six rounds each kind of damage meets
    // both sizes.
    if (DecodeThumbnail(f.data(), static_cast<uint32_t>(f.size()), i % 2 ? 16 : 32, t)) {
      ++decoded;
      EXPECT_EQ(t.bgr.size(), static_cast<size_t>(t.cx) * t.cy * 3);
    }
  }
  // The count is recorded and not asserted, since a damaged file may still decode; what must hold
  // is that a success has a full buffer.
  RecordProperty("decoded", decoded);
}

}  // namespace
}  // namespace vx::icon

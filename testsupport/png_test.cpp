/*
 * Checks the PNG helpers against files of the shared corpus and against images built in the tests.
 * Loading is tested on good, missing, foreign and truncated input. Writing is tested by reading
 * the result back and by handing over images whose fields contradict each other.
 */
#include "testsupport/png.h"

#include <gtest/gtest.h>

#include <cstdio>

#include "testsupport/corpus.h"

namespace vx::test {
namespace {

// Every corpus PNG loads with the kind its README gives.
TEST(Png, CorpusImagesLoadWithTheirKind) {
  struct Case { const char* name; int channels; };
  const Case cases[] = {{"astronaut.png", 3}, {"camera.png", 1}, {"horse.png", 4},
                        {"logo.png", 4},      {"page.png", 1},   {"coffee.png", 3},
                        {"palette_color.png", 3}};
  for (const Case& c : cases) {
    Image im;
    ASSERT_TRUE(LoadCorpusImage(c.name, &im)) << c.name;
    EXPECT_EQ(im.channels, c.channels) << c.name;
    EXPECT_EQ(im.pixels.size(), size_t(im.width) * im.height * im.channels);
  }
  for (const std::string& n : CorpusPngNames()) {
    Image im;
    EXPECT_TRUE(LoadCorpusImage(n, &im)) << n;
  }
}

TEST(Png, MissingOrNonPngFileFails) {
  Image im;
  EXPECT_FALSE(LoadPng(CorpusPath("no-such-file.png"), &im));
  EXPECT_FALSE(LoadPng(CorpusPath("rocket.jpg"), &im));
  // The data ends after the PNG signature and the length of the first chunk, so a decoder that
  // looked only at the signature would accept it.
  const uint8_t cut[] = {137, 80, 78, 71, 13, 10, 26, 10, 0, 0, 0, 13};
  EXPECT_FALSE(DecodePng(cut, sizeof cut, &im));
}

// Written images read back sample for sample, for every channel count and
// through a file as well as in memory.
TEST(Png, WrittenImagesReadBack) {
  for (int channels = 1; channels <= 4; ++channels) {
    Image im;
    im.width = 37;
    im.height = 11;
    im.channels = channels;
    im.pixels.resize(size_t(37) * 11 * channels);
    // The values wrap at 256 and gain one extra step every 37 samples, so shifted or swapped
    // samples show up: sample 36 is 252, sample 37 is 260 and stored as 4.
    for (size_t i = 0; i < im.pixels.size(); ++i) im.pixels[i] = uint8_t(i * 7 + i / 37);
    std::vector<uint8_t> bytes;
    ASSERT_TRUE(EncodePng(im, &bytes)) << channels;
    Image back;
    ASSERT_TRUE(DecodePng(bytes.data(), bytes.size(), &back)) << channels;
    EXPECT_EQ(back.width, 37);
    EXPECT_EQ(back.height, 11);
    EXPECT_EQ(back.channels, channels);
    EXPECT_EQ(back.pixels, im.pixels);
  }
  Image camera;
  ASSERT_TRUE(LoadCorpusImage("camera.png", &camera));
  const std::string path = ::testing::TempDir() + "png_test_camera.png";
  ASSERT_TRUE(SavePng(path, camera));
  Image back;
  ASSERT_TRUE(LoadPng(path, &back));
  // Removed before the comparison, so a mismatch leaves no file behind.
  std::remove(path.c_str());
  EXPECT_EQ(back.pixels, camera.pixels);
}

TEST(Png, ImagesThatDoNotMatchTheirSizeAreNotWritten) {
  Image im;
  im.width = 4;
  im.height = 4;
  im.channels = 3;
  // One byte short of the 4 * 4 * 3 = 48 that the fields call for.
  im.pixels.resize(47);
  std::vector<uint8_t> bytes;
  EXPECT_FALSE(EncodePng(im, &bytes));
  im.pixels.resize(48);
  im.channels = 5;
  EXPECT_FALSE(EncodePng(im, &bytes));
  im.channels = 3;
  im.width = 0;
  EXPECT_FALSE(EncodePng(im, &bytes));
}

}  // namespace
}  // namespace vx::test

#include "testsupport/png.h"
#include "testsupport/corpus.h"

#include <gtest/gtest.h>

namespace vx::test {
namespace {

// Every corpus PNG loads with the kind its README gives.
TEST(Png, CorpusImagesLoadWithTheirKind) {
  struct Case { const char* name; int channels; };
  const Case cases[] = {{"astronaut.png", 3}, {"camera.png", 1}, {"horse.png", 4},
                        {"logo.png", 4},      {"page.png", 1},   {"coffee.png", 3}};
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
}

}  // namespace
}  // namespace vx::test

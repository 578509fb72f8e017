// The parallel region scaler, one thread per worker as the coding stages run
// it, gives exactly the single scaler's output.
#include <gtest/gtest.h>

#include <memory>

#include "imagemodel/system.h"
#include "scaling/region_scaler.h"
#include "scaling/region_scaler_testonly.h"
#include "testsupport/png.h"

namespace vx {
namespace {

using test::ConfigureScaler;
using test::ScaleImage;
using test::TestImage;

class ProcessorCountOverride {
 public:
  explicit ProcessorCountOverride(u16 n) { SetProcessorCountForTesting(n); }
  ~ProcessorCountOverride() { SetProcessorCountForTesting(0); }
};

// An RGB corpus photograph in planar form (a pattern when it is missing).
void LoadSource(TestImage* image) {
  test::Image png;
  if (!test::LoadCorpusImage("chelsea.png", &png) || png.channels < 3) {
    image->FillPattern(11);
    return;
  }
  for (int y = 0; y < image->height; ++y)
    for (int x = 0; x < image->width; ++x)
      for (u16 c = 0; c < 3; ++c) image->Set(c, x, y, png.at(x % png.width, y % png.height, c));
}

TEST(RegionScalerThreadsTest, ParallelWorkersMatchTheSingleScaler) {
  TestImage source(3, 8, 451, 300);
  LoadSource(&source);
  // A reduction by method 1, one below 0.5 (method 0) and an enlargement.
  const struct { int width, height; } targets[] = {{300, 211}, {120, 90}, {700, 520}};
  for (const auto& t : targets) {
    TestImage expected(3, 8, t.width, t.height);
    {
      std::unique_ptr<CRegionScaler> single(CreateRegionScaler(1));
      ASSERT_NE(single, nullptr);
      ASSERT_EQ(
          ConfigureScaler(single.get(), 16, 0, source.view.rect, expected.view.rect, 64).code(),
          0u);
      ASSERT_EQ(ScaleImage(single.get(), 1, source, &expected, false, 64).code(), 0u);
      single->Reset();
    }
    for (u16 workers : {1, 2, 8}) {
      ProcessorCountOverride force(workers);
      const u16 count = GetProcessorCount();
      ASSERT_EQ(count, workers);
      std::unique_ptr<CRegionScaler> scaler(CreateRegionScaler(count));
      ASSERT_NE(scaler, nullptr);
      ASSERT_EQ(
          ConfigureScaler(scaler.get(), 16, 0, source.view.rect, expected.view.rect, 64).code(),
          0u);
      TestImage out(3, 8, t.width, t.height);
      ASSERT_EQ(ScaleImage(scaler.get(), count, source, &out, true, 64).code(), 0u);
      EXPECT_EQ(out.Samples(), expected.Samples())
          << workers << " workers, " << t.width << " x " << t.height;
      scaler->Reset();
    }
  }
}

}  // namespace
}  // namespace vx

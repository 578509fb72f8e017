// Damaged files through both renderers: any status, but no crash, overrun,
// hang or leaked thread, and the same outcome from one and several threads.
#include <gtest/gtest.h>

#include <random>

#include "engine/decode/native_file_builder_testonly.h"
#include "engine/decode/parallel_renderer.h"
#include "engine/decode/simple_renderer.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enginetest;

TEST(DamagedFiles, DecodeToAStatusOnEveryRenderer) {
  const TestImage rgb = MakeImage(4, 96, 64, 1);
  const TestImage indexed = MakeImage(3, 96, 64);
  const Bytes files[] = {BuildNativeFile(rgb, 32), BuildNativeFile(indexed, 32)};
  std::mt19937 rng(12345);
  int failures = 0;
  for (int round = 0; round < 120; ++round) {
    const Bytes& original = files[round % 2];
    Bytes file = original;
    // A few bytes changed past the signature, or the file cut short.
    const int kind = round % 3;
    if (kind < 2) {
      for (int i = 0; i < 1 + round % 5; ++i) file[8 + rng() % (file.size() - 8)] = static_cast<u8>(rng());
    } else {
      file.resize(8 + rng() % (file.size() - 8));
    }
    DecodeRequest q;
    q.mode = 16;
    q.width = round % 4 == 0 ? 160 : 96;
    q.height = round % 4 == 0 ? 100 : 64;
    q.main_method = 7;
    if (round % 2 == 0) q.extras = {0};
    const DecodeOutput single = DecodeThrough(New<CSimpleRenderer>(), file, q);
    SetProcessorCountForTesting(3);
    const DecodeOutput parallel = DecodeThrough(New<CMultiRenderer>(), file, q);
    SetProcessorCountForTesting(0);
    // Several damaged parts can fail in another order on several threads:
    // the status may come from another part, but both fail or neither.
    EXPECT_EQ(parallel.status.failed(), single.status.failed()) << round;
    if (single.status.ok()) {
      EXPECT_EQ(parallel.color, single.color) << round;
    }
    failures += single.status.failed();
    EXPECT_EQ(LiveThreadCountForTesting(), 0u);
  }
  EXPECT_GT(failures, 0);
}

}  // namespace
}  // namespace vx

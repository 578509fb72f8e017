// The factory: which class each method and width gets, the shared null
// operation, and the output of every method pinned by hashes (the same on
// the native and the 32-bit build).
#include "scaling/resampler.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <vector>

#include "imagemodel/alloc.h"
#include "imagemodel/system.h"
#include "scaling/resample_testonly.h"

namespace vx::test {
namespace {

// Rows are method numbers and columns are widths, running past the valid range on both axes so
// that rejected pairs are checked along with supported ones.
TEST(Resampler, FactoryTable) {
  // 1: a class of its own, 0: the shared null operation.
  const int table[10][6] = {
      // widths 0  1  2  3  4  5
      {0, 1, 1, 0, 1, 0},  // 0 cubic
      {0, 1, 1, 0, 0, 0},  // 1 cubic fixed
      {0, 1, 1, 0, 1, 0},  // 2 narrow
      {0, 1, 1, 0, 0, 0},  // 3 narrow fixed
      {0, 1, 1, 0, 1, 0},  // 4 block matching
      {0, 1, 1, 0, 1, 0},  // 5 weighted block matching
      {0, 1, 1, 0, 1, 0},  // 6 combined
      {0, 1, 1, 0, 0, 0},  // 7 edge-directed
      {0, 0, 0, 0, 0, 0},  // 8
      {0, 0, 0, 0, 0, 0},  // 9
  };
  for (u32 m = 0; m < 10; ++m)
    for (u16 b = 0; b < 6; ++b) {
      SCOPED_TRACE(testing::Message() << "method " << m << " width " << b);
      CImageOp* op = CreateResampler(m, b);
      ASSERT_NE(op, nullptr);
      if (table[m][b]) {
        EXPECT_NE(op, SharedNullResampler());
        EXPECT_EQ(op->IsTransient(), 1u);
        EXPECT_EQ(op->NeedsPrepare(), 1u);
        // Deleted in this branch only: the shared operation has static storage and must not be
        // freed.
        delete op;
      } else {
        EXPECT_EQ(op, SharedNullResampler());
        EXPECT_EQ(op->IsTransient(), 0u);
        EXPECT_EQ(op->NeedsPrepare(), 0u);
      }
    }
  // The largest number would pass as -1 if the bound were ever compared as signed.
  EXPECT_EQ(CreateResampler(0xFFFFFFFFu, 1), SharedNullResampler());
}

TEST(Resampler, NullOperationLeavesTheTargetAlone) {
  // A depth of 32 gives 4-byte samples, the width that methods 1, 3 and 7 do not support.
  RsImage src(4, 4, 1, 32), dst(8, 8, 1, 32);
  FillNoise(src, 0, 1000, 2);
  dst.FillAll(5);
  for (u32 m : {1u, 3u, 7u}) {
    CImageOp* op = CreateResampler(m, 4);
    EXPECT_EQ(op->ProcessImages(src.view, dst.view).code(), 0u);
    EXPECT_EQ(op->IsTransient(), 0u);
  }
  // All 64 samples of the 8 x 8 target must still hold the fill value.
  EXPECT_EQ(dst.Channel(0), std::vector<int64_t>(64, 5));
}

TEST(Resampler, EnlargementMethods) {
  // 0x80000004 has the low bits of method 4, so it shows that the whole number is compared.
  const std::vector<std::pair<u32, u32>> cases = {{0, 0}, {1, 0}, {2, 0}, {3, 0}, {4, 1},
                                                  {5, 1}, {6, 1}, {7, 1}, {8, 0}, {0x80000004u, 0}};
  for (const auto& [m, e] : cases) EXPECT_EQ(IsEnlargementMethod(m), e) << m;
}

TEST(Resampler, OutOfMemoryInTheFactoryGivesNull) {
  // Width 1 is supported by all eight methods, so a null here cannot be mixed up with the shared
  // operation.
  for (u32 m = 0; m < 8; ++m) {
    SetAllocationFailure(1);
    CImageOp* op = CreateResampler(m, 1);
    SetAllocationFailure(0);
    EXPECT_EQ(op, nullptr) << m;
  }
}

// The target is exactly twice the source in both directions, which lets the enlargement methods
// run on the same images as the separable ones.
TEST(Resampler, OutOfMemoryWhileWorkingIsReportedAndRecovers) {
  RsImage src(23, 17, 2, 8), ok(46, 34, 2, 8);
  FillNoise(src, 0, 255, 8);
  for (u32 m = 0; m < 8; ++m) {
    SCOPED_TRACE(m);
    ASSERT_EQ(Resample(m, src, ok).code(), 0u);
    // Fail every allocation from the n-th on; each attempt either succeeds
    // or reports 1, and the next unhindered run gives the same image.
    for (long n = 1; n < 40; ++n) {
      // The operation and the target are created before failures are switched on: the factory must
      // succeed here, and RsImage aborts when its buffer cannot be allocated.
      CImageOp* op = CreateResampler(m, 1);
      ASSERT_NE(op, nullptr);
      RsImage dst(46, 34, 2, 8);
      SetAllocationFailure(n, true);
      Status s = op->Prepare(src.view.rect, dst.view.rect);
      if (s.ok()) s = op->ProcessImages(src.view, dst.view);
      SetAllocationFailure(0);
      // Code 0 is expected once n exceeds the number of allocations the attempt makes.
      EXPECT_TRUE(s.code() == 0 || s.code() == 1) << s.code();
      // Runs on the same operation without another Prepare, even if Prepare was what failed, so
      // ProcessImages has to make up for whatever is missing.
      ASSERT_EQ(op->ProcessImages(src.view, dst.view).code(), 0u);
      EXPECT_TRUE(dst.SameAs(ok)) << "n " << n;
      delete op;
    }
  }
}

// Output hashes of every method on a corpus photograph. They pin the
// arithmetic of each method to the bit, on every build.
struct HashCase {
  u32 method;
  // Negative depths mean signed samples.
  int bits;
  int tw, th;
  uint64_t hash;
};

// The separable methods cover reduction, enlargement and, with 41 x 100, a narrower but taller
// target. The enlargement methods get 128 x 96 and 256 x 192, one and two doublings of the 64 x 48
// source.
TEST(Resampler, OutputIsTheSameOnEveryBuild) {
  auto photo = CorpusCrop("astronaut.png", 150, 60, 64, 48, false);
  ASSERT_TRUE(photo);
  const std::vector<HashCase> cases = {
      {0, 8, 32, 24, 0xb59145691f2c3b8eull},
      {0, 8, 96, 72, 0x6901ab77cc2bde21ull},
      {0, 8, 128, 96, 0xdb1b2636afcc463bull},
      {0, 8, 41, 100, 0x5f563e7dddecc76aull},
      {1, 8, 32, 24, 0x45c98ed3a0812284ull},
      {1, 8, 96, 72, 0x789516636b2f089eull},
      {1, 8, 128, 96, 0xf83dd3456562cc34ull},
      {1, 8, 41, 100, 0x2cdbd5800f946e89ull},
      {2, 8, 32, 24, 0xca212cf0887ba5faull},
      {2, 8, 96, 72, 0x9abf7643ede10241ull},
      {3, 8, 32, 24, 0xee0fb8763601e4f0ull},
      {3, 8, 96, 72, 0x4c494e0931b21d71ull},
      {0, 12, 96, 72, 0x41c9e15c94ab3c17ull},
      {1, 12, 96, 72, 0x44be34344eac6384ull},
      {2, -9, 50, 30, 0x61b82a0eb4a59ea3ull},
      {3, -9, 50, 30, 0xacc2ea29cdfdddb2ull},
      {0, 32, 96, 72, 0x41c9e15c94ab3c17ull},
      {2, -32, 50, 30, 0x61b82a0eb4a59ea3ull},
      {4, 8, 128, 96, 0xc7c33fdda5e915e9ull},
      {4, 8, 256, 192, 0x3a270527cd7e0f56ull},
      {5, 8, 128, 96, 0x14b9fcf9e69e8fb9ull},
      {5, 8, 256, 192, 0x8854b2995b67adc8ull},
      {6, 8, 128, 96, 0x1979daa9ee314412ull},
      {6, 8, 256, 192, 0x148d0274bdf5cd24ull},
      {7, 8, 128, 96, 0xa5939f7b302aef8aull},
      {7, 8, 256, 192, 0x638064a78a96f224ull},
      {4, 12, 128, 96, 0x163f439f65584377ull},
      {5, -9, 128, 96, 0x39b4995ad3b9a99aull},
      {6, 16, 128, 96, 0x9c963cf16da73df9ull},
      {7, 12, 128, 96, 0xa0f25400667e9428ull},
  };
  for (const HashCase& c : cases) {
    RsImage src(64, 48, 3, c.bits, false);
    for (int ch = 0; ch < 3; ++ch)
      for (int y = 0; y < 48; ++y)
        for (int x = 0; x < 64; ++x) {
          const int64_t v = photo->Get(ch, x, y);
          // Scales the 8-bit photograph into each depth: 2 * v - 255 spans -255 to 255 and fits 9
          // signed bits, and v * 15 reaches 3825 and fits 12 bits. Depths 12 and 32 therefore hold
          // equal values, and as Hash works on values widened to 64 bits, method 0 has the same
          // hash for both at 96 x 72.
          src.Set(ch, x, y, c.bits == 8 ? v : c.bits < 0 ? 2 * v - 255 : v * 15);
        }
    RsImage dst(c.tw, c.th, 3, c.bits, false);
    ASSERT_EQ(Resample(c.method, src, dst).code(), 0u);
    const uint64_t h = dst.Hash();
    EXPECT_EQ(h, c.hash) << "method " << c.method << " bits " << c.bits << " -> " << c.tw << "x"
                         << c.th;
    // Prints the actual result in the syntax of a table row, so it can be compared with the entry
    // directly.
    if (h != c.hash)
      std::printf("      {%u, %d, %d, %d, 0x%016llxull},\n", c.method, c.bits, c.tw, c.th,
                  static_cast<unsigned long long>(h));
  }
}

}  // namespace
}  // namespace vx::test

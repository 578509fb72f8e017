// Methods 0 and 2 (and what every separable method shares, with 1 and 3).
#include "scaling/separable_resampler.h"

#include <gtest/gtest.h>

#include <vector>

#include "scaling/resample_reference_testonly.h"
#include "scaling/resample_testonly.h"
#include "scaling/resampler.h"

namespace vx::test {
namespace {

// Resamples one line as a single row or a single column. The column form leaves the horizontal
// pass one column wide and puts the real work on the vertical pass.
std::vector<int64_t> Line(ResampleMethod m, const std::vector<int64_t>& s, int n, bool column,
                          int bits = 8) {
  const int sw = column ? 1 : int(s.size()), sh = column ? int(s.size()) : 1;
  RsImage src(sw, sh, 1, bits), dst(column ? 1 : n, column ? n : 1, 1, bits);
  src.SetChannel(0, s);
  EXPECT_EQ(Resample(m, src, dst).code(), 0u);
  return dst.Channel(0);
}

TEST(SeparableResampler, WorkedLines) {
  struct Case {
    ResampleMethod method;
    std::vector<int64_t> source;
    int n;
    std::vector<int64_t> expected;
  };
  // The 248 comes from the border: at position 1.5 only the taps -1/8 and 5/8 fall on samples, and
  // rescaled to sum 1 they give (-10 + 5 * 200) / 4 = 247.5. The 128 in the first row is (5 * 255
  // - 255) / 8 = 127.5 rounded up.
  const std::vector<Case> cases = {
      {0, {0, 0, 255, 255, 255}, 10, {0, 0, 0, 128, 255, 255, 255, 255, 255, 255}},
      {1, {0, 0, 255, 255, 255}, 10, {0, 0, 0, 128, 255, 255, 255, 255, 255, 255}},
      {1, {10, 200}, 4, {10, 105, 200, 248}},
      {0, {10, 200}, 4, {10, 105, 200, 248}},
      {3, {10, 200}, 4, {10, 105, 200, 200}},
      // Narrow kernel doubling: odd outputs are the rounded mean.
      {2, {0, 9, 20, 31, 100}, 10, {0, 5, 9, 15, 20, 26, 31, 66, 100, 100}},
      {3, {0, 9, 20, 31, 100}, 10, {0, 5, 9, 15, 20, 26, 31, 66, 100, 100}},
      // One sample: every output is a copy.
      {0, {77}, 5, {77, 77, 77, 77, 77}},
      {1, {77}, 2, {77, 77}},
      // Same size: exact.
      {0, {3, 250, 0, 17}, 4, {3, 250, 0, 17}},
      {2, {3, 250, 0, 17}, 4, {3, 250, 0, 17}},
      {1, {3, 250, 0, 17}, 4, {3, 250, 0, 17}},
      {3, {3, 250, 0, 17}, 4, {3, 250, 0, 17}},
  };
  for (const Case& c : cases) {
    // The same expectation for both directions shows that the two passes apply the same weights
    // and rounding.
    for (bool column : {false, true}) {
      SCOPED_TRACE(testing::Message() << "method " << c.method << " column " << column << " n "
                                      << c.n);
      EXPECT_EQ(Line(c.method, c.source, c.n, column), c.expected);
    }
  }
}

TEST(SeparableResampler, CubicDoublingInteriorRule) {
  // Output 2i + 1 = (-s[i-1] + 5 s[i] + 5 s[i+1] - s[i+2]) / 8, rounded half up.
  const std::vector<int64_t> s = {40, 60, 90, 100, 20, 200, 201, 0};
  for (ResampleMethod m : {0u, 1u}) {
    const std::vector<int64_t> out = Line(m, s, 16, false);
    // The bounds keep all four taps inside the line; near the ends the weights are rescaled and
    // the rule does not hold. For i = 1 it gives (-40 + 300 + 450 - 100) / 8 = 76.25, hence 76.
    for (size_t i = 1; i + 2 < s.size(); ++i) {
      const double v = (-double(s[i - 1]) + 5.0 * double(s[i]) + 5.0 * double(s[i + 1]) -
                        double(s[i + 2])) / 8.0;
      const int64_t r = std::min<int64_t>(255, std::max<int64_t>(0, int64_t(std::floor(v + 0.5))));
      EXPECT_EQ(out[2 * i + 1], r) << "method " << m << " i " << i;
      // Even outputs fall exactly on a source sample, so they are copies.
      EXPECT_EQ(out[2 * i], s[i]);
    }
  }
}

TEST(SeparableResampler, MatchesTheLiteralFormOnRandomImages) {
  struct Case {
    int sw, sh, tw, th, bits;
  };
  // The sizes enlarge, reduce and mix both across the axes. Many are not multiples of four or
  // eight, so the leftover loops run too: 13 source rows make one block of eight and one of five.
  const std::vector<Case> cases = {
      {17, 13, 34, 26, 8}, {40, 31, 20, 15, 8}, {23, 19, 61, 7, 8}, {50, 9, 13, 40, 8},
      {33, 33, 5, 3, 8},   {12, 20, 12, 20, 8}, {17, 13, 29, 37, -9}, {40, 31, 19, 16, 12},
      {21, 8, 50, 17, 16}, {16, 16, 9, 40, -16},
  };
  for (const Case& c : cases) {
    // Negative depths are signed with a symmetric range: -9 gives -255 to 255. A depth of 12 gives
    // 0 to 4095.
    const int64_t lo = c.bits > 0 ? 0 : -((int64_t{1} << (-c.bits - 1)) - 1);
    const int64_t hi = c.bits > 0 ? (int64_t{1} << c.bits) - 1 : (int64_t{1} << (-c.bits - 1)) - 1;
    RsImage src(c.sw, c.sh, 2, c.bits);
    FillNoise(src, lo, hi, uint32_t(c.sw * 131 + c.th));
    for (ResampleMethod m : {0u, 2u}) {
      SCOPED_TRACE(testing::Message() << "method " << m << " " << c.sw << "x" << c.sh << " -> "
                                      << c.tw << "x" << c.th << " bits " << c.bits);
      RsImage dst(c.tw, c.th, 2, c.bits);
      ASSERT_EQ(Resample(m, src, dst).code(), 0u);
      for (int ch = 0; ch < 2; ++ch) {
        // The reference uses the number type that the resampler picks for the sample width. The
        // comparison is exact, so a reference in the other precision could differ by a rounding
        // step.
        const auto ref = src.bytes == 1
                             ? RefFloat<float>(m == 0, src.Channel(ch), c.sw, c.sh, c.tw, c.th, lo, hi)
                             : RefFloat<double>(m == 0, src.Channel(ch), c.sw, c.sh, c.tw, c.th, lo, hi);
        EXPECT_EQ(dst.Channel(ch), ref) << "channel " << ch;
      }
    }
  }
}

TEST(SeparableResampler, ClampsToTheSourceDepth) {
  // An 8-bit edge overshoots on both sides; the target holds 0 and 255.
  for (ResampleMethod m : {0u, 1u}) {
    const auto out = Line(m, {0, 0, 0, 255, 255, 255}, 17, false);
    for (int64_t v : out) {
      EXPECT_GE(v, 0);
      EXPECT_LE(v, 255);
    }
  }
  // A signed 9-bit plane is clamped to -255..255.
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    // The two-sample plateaus at both limits make the cubic kernels overshoot. Testing the
    // extremes for equality catches a missing clamp as well as limits that are set too tight.
    const auto out = Line(m, {-255, -255, 255, 255, -255, -255}, 23, false, -9);
    EXPECT_EQ(*std::min_element(out.begin(), out.end()), -255) << m;
    EXPECT_EQ(*std::max_element(out.begin(), out.end()), 255) << m;
  }
  // Unsigned 16-bit samples above 32767 are read unsigned.
  EXPECT_EQ(Line(0, {65535, 65535, 60000}, 6, false, 16),
            (std::vector<int64_t>{65535, 65535, 65535, 62460, 60000, 58616}));
  // Only the fourth output differs from method 0, which gives (-65535 + 5 * 65535 + 5 * 60000) / 9
  // = 62460. The fixed-point method has its own rounding and lands on 62429.
  EXPECT_EQ(Line(1, {65535, 65535, 60000}, 6, false, 16),
            (std::vector<int64_t>{65535, 65535, 65535, 62429, 60000, 58616}));
}

// With a single source column, each target column can draw on that column alone, whatever its
// position. Normalised weights must therefore reproduce it, so all columns are compared with
// column 0.
TEST(SeparableResampler, OneColumnSourceFillsEveryColumn) {
  RsImage src(1, 5, 1, 8), dst(7, 9, 1, 8);
  src.SetChannel(0, {10, 250, 3, 99, 180});
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    ASSERT_EQ(Resample(m, src, dst).code(), 0u);
    for (int y = 0; y < 9; ++y)
      for (int x = 1; x < 7; ++x) EXPECT_EQ(dst.Get(0, x, y), dst.Get(0, 0, y)) << m;
  }
}

TEST(SeparableResampler, ChannelsAreIndependentAndExtraTargetChannelsUntouched) {
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    // Both layouts are run because the packed vertical pass stores adjacent and spaced samples in
    // different ways.
    for (bool planar : {true, false}) {
      RsImage src(19, 11, 3, 8, planar), dst(31, 7, 4, 8, planar);
      FillNoise(src, 0, 255, 7);
      // The fill value makes a write to the fourth channel visible, since the source has only
      // three.
      dst.FillAll(123);
      ASSERT_EQ(Resample(m, src, dst).code(), 0u);
      for (int c = 0; c < 3; ++c) {
        // A one-channel run of the same samples is the reference, so state left by an earlier
        // channel would show as a difference.
        RsImage one(19, 11, 1, 8), out(31, 7, 1, 8);
        one.SetChannel(0, src.Channel(c));
        ASSERT_EQ(Resample(m, one, out).code(), 0u);
        EXPECT_EQ(dst.Channel(c), out.Channel(0)) << "method " << m << " channel " << c;
      }
      EXPECT_EQ(dst.Channel(3), std::vector<int64_t>(31 * 7, 123));
    }
  }
}

TEST(SeparableResampler, ProcessWithoutPrepareAndAgainGivesTheSame) {
  RsImage src(37, 23, 1, 8), a(50, 61, 1, 8), b(50, 61, 1, 8), c(50, 61, 1, 8);
  FillNoise(src, 0, 255, 3);
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    // The last argument switches between a run with Prepare and one without; both have to give the
    // same image.
    ASSERT_EQ(Resample(m, src, a, true).code(), 0u);
    ASSERT_EQ(Resample(m, src, b, false).code(), 0u);
    EXPECT_TRUE(a.SameAs(b)) << m;
    // One operation serving calls of other sizes keeps working.
    CImageOp* op = CreateResampler(m, 1);
    // The small target comes first, so the work buffer has to grow from 9 * 23 to 50 * 23 numbers
    // on the next call.
    RsImage small(9, 4, 1, 8);
    ASSERT_EQ(op->ProcessImages(src.view, small.view).code(), 0u);
    ASSERT_EQ(op->ProcessImages(src.view, c.view).code(), 0u);
    // After Release the next call has to set up its buffers again by itself.
    op->Release();
    ASSERT_EQ(op->ProcessImages(src.view, c.view).code(), 0u);
    delete op;
    EXPECT_TRUE(a.SameAs(c)) << m;
  }
}

TEST(SeparableResampler, BottomUpViewsHoldTheSameImage) {
  RsImage src(13, 9, 1, 8), srcb(13, 9, 1, 8, true, true), a(20, 30, 1, 8), b(20, 30, 1, 8, true, true);
  FillNoise(src, 0, 255, 5);
  // Copying through the channel accessors gives both sources the same logical rows although their
  // storage order differs. The results are compared the same way.
  srcb.SetChannel(0, src.Channel(0));
  for (ResampleMethod m : {0u, 1u}) {
    ASSERT_EQ(Resample(m, src, a).code(), 0u);
    ASSERT_EQ(Resample(m, srcb, b).code(), 0u);
    EXPECT_EQ(a.Channel(0), b.Channel(0)) << m;
  }
}

TEST(SeparableResampler, SubViewsOfLargerBuffers) {
  // Source and target windows inside larger interleaved buffers: the same
  // result as whole images, and nothing outside the target window changes.
  RsImage big(40, 30, 3, 8, false), out(50, 40, 3, 8, false);
  FillNoise(big, 0, 255, 11);
  // Rect takes top, left, bottom, right: 32 - 7 gives the width 25 and 25 - 5 the height 20. The
  // copy below therefore reads at x + 7 and y + 5.
  const ImageView src = big.view.SubView(Rect(5, 7, 25, 32));   // 25 x 20
  const ImageView dst = out.view.SubView(Rect(3, 4, 36, 41));   // 37 x 33
  RsImage copy(25, 20, 3, 8), ref(37, 33, 3, 8);
  for (int c = 0; c < 3; ++c)
    for (int y = 0; y < 20; ++y)
      for (int x = 0; x < 25; ++x) copy.Set(c, x, y, big.Get(c, x + 7, y + 5));
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    // Refilled for each method so that a stray write by one cannot be hidden by the output of
    // another.
    out.FillAll(42);
    CImageOp* op = CreateResampler(m, 1);
    ASSERT_EQ(op->ProcessImages(src, dst).code(), 0u);
    delete op;
    ASSERT_EQ(Resample(m, copy, ref).code(), 0u);
    for (int c = 0; c < 3; ++c)
      for (int y = 0; y < 40; ++y)
        for (int x = 0; x < 50; ++x) {
          // The window starts at column 4 and row 3 and is 37 by 33, so it ends before column 41
          // and row 36.
          const bool inside = x >= 4 && x < 41 && y >= 3 && y < 36;
          EXPECT_EQ(out.Get(c, x, y), inside ? ref.Get(c, x - 4, y - 3) : 42)
              << "method " << m << " at " << x << "," << y;
        }
  }
}

TEST(SeparableResampler, EmptyAndMismatchedViews) {
  for (ResampleMethod m : {0u, 1u, 2u, 3u}) {
    SCOPED_TRACE(m);
    RsImage src(8, 8, 1, 8), dst(5, 5, 1, 8);
    FillNoise(src, 0, 255, 1);
    dst.FillAll(9);
    // An empty target returns at once.
    ImageView empty = dst.view;
    // Zero width with five rows shows that one empty side is enough.
    empty.rect = Rect(0, 0, 0, 5);
    CImageOp* op = CreateResampler(m, 1);
    EXPECT_EQ(op->ProcessImages(src.view, empty).code(), 0u);
    // An empty source gives zeros.
    ImageView none = src.view;
    // The source keeps its eight rows but has no columns, so there are no taps and the sums stay
    // 0. The zeros replace the 9s, which proves that the target was written.
    none.rect = Rect(0, 0, 8, 0);
    EXPECT_EQ(op->ProcessImages(none, dst.view).code(), 0u);
    EXPECT_EQ(dst.Channel(0), std::vector<int64_t>(25, 0));
    // Views of another sample width are refused.
    RsImage wide(8, 8, 1, 16);
    // The previous call left zeros, so the fill is renewed to show that a refused call writes
    // nothing.
    dst.FillAll(9);
    EXPECT_EQ(op->ProcessImages(wide.view, dst.view).code(), kStatusBadData);
    // The wide view now stands as the target, because both sides are checked against the sample
    // width.
    EXPECT_EQ(op->ProcessImages(src.view, wide.view).code(), kStatusBadData);
    EXPECT_EQ(dst.Channel(0), std::vector<int64_t>(25, 9));
    delete op;
  }
}

}  // namespace
}  // namespace vx::test

// Encodes with worker threads: the files are the same at every processor
// count, in band and whole-image mode and in every step mode, and the same
// in the 32-bit and the 64-bit build.
#include <gtest/gtest.h>

#include "engine/encode/encoder_testonly.h"
#include "imagemodel/system.h"
#include "testsupport/png.h"

namespace vx {
namespace {

using namespace enctest;

// Runs 4 x 2 x 3 = 24 encodes. The first one (one processor, band 0, step 0) becomes the reference
// for the others, so a mismatch names the combination that strays from the single-stage path.
TEST(EncoderThreads, BandWholeStepModesAndProcessorCountsWriteTheSameFile) {
  Source src(16, 1, 700, 520, 4);
  CallerImage img(src, 0x2104);
  Bytes reference;
  for (u16 n : {1, 2, 4, 8}) {
    SetProcessorCountForTesting(n);
    for (u32 band : {0u, 1u})
      for (u32 step : {0u, 1u, 2u}) {
        EncodeOptionsSet o;
        o.band_mode = band;
        o.step_mode = step;
        const ApiResult r = EncodeThroughApi(src, img, o);
        ASSERT_EQ(r.error, kCodecOk) << r.where << " n " << n << " band " << band << " step " << step;
        if (reference.empty()) reference = r.file;
        EXPECT_EQ(r.file, reference) << "n " << n << " band " << band << " step " << step;
      }
  }
  SetProcessorCountForTesting(0);
  // One decode is enough, because every file above has already been compared with the reference
  // byte for byte.
  Decoded d(src);
  ASSERT_EQ(DecodeFile(reference, src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

// The call counts leave the encoder at different depths: with 0 the workers have been given no
// pixels, with more calls some tiles may be queued, in work or finished when the encoder goes
// away.
TEST(EncoderThreads, DestroyingAnEncoderWhileTilesAreCodedJoinsItsThreads) {
  SetProcessorCountForTesting(4);
  Source src(16, 1, 1100, 600, 3);
  CallerImage img(src, 0x2104);
  for (int calls : {0, 1, 3, 12}) {
    CodecHandle h = 0;
    ASSERT_EQ(CreateEncoder(&h), kCodecOk);
    EncodeOutputParams out{sizeof out, 0, 0};
    EncodeOptions opt{sizeof opt, 0, 0, 16};
    ASSERT_EQ(OpenEncodeOutput(h, &out), kCodecOk);
    ASSERT_EQ(SetEncodeOptions(h, &opt), kCodecOk);
    ImageSetup s{};
    s.size = sizeof s;
    s.source_width = s.stored_width = 1100;
    s.source_height = s.stored_height = 600;
    s.pixel_format = 0x2104;
    s.extra_count = 1;
    ASSERT_EQ(BeginImage(h, &s), kCodecOk);
    // BeginImage has already started one worker per processor, before any pixels arrive.
    EXPECT_EQ(LiveThreadCountForTesting(), 4u);
    EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), 0, 0, 0, 0, 0, 0};
    for (int i = 0; i < calls; ++i) ASSERT_EQ(WritePixels(h, &step), kCodecOk);
    ASSERT_EQ(DestroyEncoder(h), kCodecOk);
    // Checked right after DestroyEncoder returns, so a thread that is told to end but not joined
    // would still be counted.
    EXPECT_EQ(LiveThreadCountForTesting(), 0u) << calls;
  }
  SetProcessorCountForTesting(0);
}

// Folds each byte in by xor and then multiplies modulo 2^64, so the order of bytes matters as well
// as their values. The fixed 64-bit type makes the wrap-around the same in both builds; changing
// either constant invalidates every digest below.
u64 Digest(const Bytes& b) {
  u64 h = 1469598103934665603ull;
  for (u8 c : b) h = (h ^ c) * 1099511628211ull;
  return h;
}

// The digests pin the exact bytes, so a deliberate change to the encoder's output needs new values
// here.
TEST(EncoderThreads, FilesHaveTheSameDigestInEveryBuild) {
  struct Case {
    ColorMode mode;
    u16 extras;
    u32 word;
    u32 method;
    u64 digest;
  };
  const Case cases[] = {
      {16, 1, 0x2104, 0, 0x5448D8F58BEA4984ull},
      {16, 0, 0x2100, 1, 0xD395FEA44ABA8586ull},
      {6, 2, 0x010E, 0, 0xAE5DC26D35902237ull},
      {12, 0, 0x210C, 0, 0xE35EE90375682FB4ull},
      {17, 0, 0x2110, 1, 0x84581A491989DAE0ull},
      {7, 1, 0x210F, 0, 0x7624647A14A08F49ull},
      {14, 0, 0x010A, 0, 0x975DC470F2E7CFACull},
  };
  // One processor takes the plain coding stage and three take the composite; both must meet the
  // same digest.
  for (u16 n : {1, 3}) {
    SetProcessorCountForTesting(n);
    for (const Case& c : cases) {
      Source src(c.mode, c.extras, 333, 270, c.word);
      CallerImage img(src, c.word);
      EncodeOptionsSet o;
      o.method = c.method;
      const ApiResult r = EncodeThroughApi(src, img, o);
      ASSERT_EQ(r.error, kCodecOk) << r.where;
      const u64 d = Digest(r.file);
      EXPECT_EQ(d, c.digest) << std::hex << c.word;
    }
  }
  SetProcessorCountForTesting(0);
  test::Image png;
  // If the image cannot be loaded this part is skipped and the test still passes on the generated
  // sources.
  if (test::LoadCorpusImage("coffee.png", &png)) {
    Source src(16, 0, png.width, png.height);
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x)
        for (u16 c = 0; c < 3; ++c) SetSample(src.colour_view, c, x, y, png.at(x, y, c));
    for (u32 method : {0u, 1u}) {
      EncodeOptionsSet o;
      o.method = method;
      const ApiResult r = EncodeThroughApi(src, CallerImage(src, 0x2100), o);
      ASSERT_EQ(r.error, kCodecOk);
      const u64 d = Digest(r.file);
      EXPECT_EQ(d, method == 0 ? 0xD0E812360F423874ull : 0xFF4E65BAE0592C39ull);
    }
  }
}

}  // namespace
}  // namespace vx

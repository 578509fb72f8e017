// Lossless round trips through the whole C interface: every pixel format
// code, layout and row order encoded, then decoded by the engine's decoder
// into the same format word.
#include <gtest/gtest.h>


#include <tuple>

#include "engine/decode/decoder_driver_testonly.h"
#include "engine/encode/encoder_testonly.h"

namespace vx {
namespace {

using namespace enctest;

// Codes 10 and 11 take no extras outside the mixed layout. Code 17 has no colour channels, so it
// needs at least one extra to have anything to code.
std::vector<u16> ExtraCountsOf(u32 code, u32 layout) {
  if ((code == 10 || code == 11) && layout != kLayoutMixed) return {0};
  if (code == 17) return {1, 2};
  return {0, 1, 3};
}

class EncodeDecodeRoundTrip : public ::testing::TestWithParam<std::tuple<u32, u32, u32>> {};

TEST_P(EncodeDecodeRoundTrip, TheDecoderGivesThePixelsBack) {
  const auto [code, layout, order] = GetParam();
  // The format word holds the code in the low byte, the row order from bit 8 and the layout from
  // bit 12: code 4, order 1, layout 2 is 0x2104.
  const u32 word = code | (order << 8) | (layout << 12);
  PixelFormatInfo f;
  ASSERT_EQ(DecodePixelFormat(word, &f), kCodecOk);
  for (u16 extras : ExtraCountsOf(code, layout)) {
    // The source at (5, 3) of the caller's planes, stored at (9, 7).
    Source src(f.color_mode, extras, 131, 77, code * 7 + extras);
    CallerImage img(src, word, 5, 3, 3);
    EncodeOptionsSet o;
    // Added to the source's (5, 3), this gives the stored position (9, 7).
    o.stored_dx = 4;
    o.stored_dy = 4;
    const ApiResult r = EncodeThroughApi(src, img, o);
    ASSERT_EQ(r.error, kCodecOk) << r.where << std::hex << " word " << word;
    enginetest::Decoder d;
    ASSERT_EQ(d.Open(r.file), kCodecOk);
    const u32 channels[3] = {0, 1, 2};
    std::vector<u8> rgb;
    void* pointers[3];
    DecodeSetup s = enginetest::MakeSetup(0, 131, 77, word, extras, channels);
    // pointers and rgb are declared outside this call because the palette record may point into
    // them until the decoder is set up.
    if (code == 12 || code == 13) s.palette = ApiPaletteOf(src.palette, &rgb, pointers);
    ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk) << std::hex << word;
    enginetest::Planes out(word, extras, 131, 77);
    const enginetest::DecodeRun run = enginetest::DecodeToEnd(d.h, s, 2, &out);
    ASSERT_EQ(run.error, kCodecOk) << std::hex << word;
    long differences = 0;
    for (int y = 0; y < 77; ++y)
      for (int x = 0; x < 131; ++x) {
        for (u16 k = 0; k < f.colors; ++k) {
          u32 want = GetSample(src.colour_view, k, x, y);
          // For codes 10 and 11 bit 15 is masked out on both sides, so only the low 15 bits have
          // to survive.
          if (code == 10 || code == 11) want &= 0x7FFF;
          u32 got = out.At(x, y, k);
          if (code == 10 || code == 11) got &= 0x7FFF;
          differences += want != got;
        }
        // The decoder's output numbers the extras after the colours: with 3 colours, extra 0 is
        // channel 3.
        for (u16 j = 0; j < extras; ++j) differences += GetSample(src.extra_view, j, x, y) != out.At(x, y, f.colors + j);
      }
    EXPECT_EQ(differences, 0) << std::hex << word << std::dec << " E " << extras;
  }
}

// 19 codes, 3 layouts and 2 row orders make 114 cases, each run with its own list of extra counts.
INSTANTIATE_TEST_SUITE_P(Codes, EncodeDecodeRoundTrip,
                         ::testing::Combine(::testing::Range(0u, 19u), ::testing::Values(0u, 1u, 2u),
                                            ::testing::Values(1u, 2u)));

}  // namespace
}  // namespace vx


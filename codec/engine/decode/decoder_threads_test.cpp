// Decodes through the C interface on worker threads: the same pixels for
// every processor count, and every worker joined when a decode is cut
// short.
#include <gtest/gtest.h>

#include <tuple>

#include "engine/decode/decoder_driver_testonly.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enginetest;

// The destructor puts the count back to 0 on every way out of the scope, including the early
// return of a failed ASSERT, so one test cannot leave its count to the next.
struct ProcessorCount {
  explicit ProcessorCount(u16 n) { SetProcessorCountForTesting(n); }
  ~ProcessorCount() { SetProcessorCountForTesting(0); }
};

// The setup comes in by value because SetupDecode gets a pointer to it, so each run starts from
// the caller's values. Live threads are counted while d still exists: CloseSource itself must have
// joined the workers, not the decoder's destruction.
std::vector<std::vector<u8>> DecodeWith(u16 processors, const Bytes& file, DecodeSetup s, u32 mode) {
  ProcessorCount pc(processors);
  Decoder d;
  EXPECT_EQ(d.Open(file), kCodecOk);
  EXPECT_EQ(SetupDecode(d.h, &s), kCodecOk);
  Planes out(s.pixel_format, static_cast<u16>(s.extra_count), s.output_width, s.output_height);
  EXPECT_EQ(DecodeToEnd(d.h, s, mode, &out).error, kCodecOk);
  EXPECT_EQ(CloseSource(d.h), kCodecOk);
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
  return out.mem;
}

TEST(DecoderThreads, SamePixelsForEveryProcessorCount) {
  const TestImage grey = MakeImage(1, 150, 100, 1), rgb = MakeImage(4, 150, 100, 1), indexed = MakeImage(3, 150, 100);
  const Bytes files[] = {BuildNativeFile(grey, 32), BuildNativeFile(rgb, 32), BuildNativeFile(indexed, 32)};
  const u32 channels[1] = {0};
  for (const Bytes& file : files) {
    for (const auto& [w, h, word, band] : {std::tuple{150, 100, 0x2100u, 0u}, std::tuple{61, 40, 0x2101u, 0u},
                                           std::tuple{300, 200, 0x2100u, 1u}, std::tuple{150, 100, 0x210Du, 1u}}) {
      DecodeSetup s = MakeSetup(0, w, h, word, 0, channels);
      s.band_mode = band;
      std::vector<u8> r(256), g(256), b(256), flags(256, 1);
      for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<u8>(i);
      void* pal[3] = {r.data(), g.data(), b.data()};
      // 0x210D has 13 in its low byte. The palette only points at the ramps and flags above, so
      // they must live until the last DecodeWith of this round.
      if ((word & 0xFF) == 13) s.palette = ApiPalette{256, 2, pal, 0xFFFF, flags.data()};
      const auto one = DecodeWith(1, file, s, 0);
      // The step mode varies too: 2 for even counts, 1 for three processors, against 0 in the
      // reference run.
      for (u16 n : {2, 3, 4, 8}) EXPECT_EQ(DecodeWith(n, file, s, n % 2 == 0 ? 2 : 1), one) << n << " processors";
    }
  }
}

TEST(DecoderThreads, CutShortJoinsEveryWorker) {
  const TestImage im = MakeImage(4, 200, 150);
  const Bytes file = BuildNativeFile(im, 32);
  ProcessorCount pc(4);
  for (int how = 0; how < 3; ++how) {
    Decoder d;
    ASSERT_EQ(d.Open(file), kCodecOk);
    DecodeSetup s = MakeSetup(0, 200, 150, 0x2100);
    ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
    Planes out(0x2100, 0, 200, 150);
    DecodeStepParams p = Sized<DecodeStepParams>();
    p.planes = out.pointers();
    p.strides = out.stride_array();
    for (int i = 0; i < 5; ++i) ASSERT_EQ(DecodeStep(d.h, &p), kCodecOk);
    if (how == 0) {
      ASSERT_EQ(CloseSource(d.h), kCodecOk);
    } else if (how == 1) {
      ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
    } else {
      ASSERT_EQ(DestroyDecoder(d.h), kCodecOk);
      // The handle is dead after DestroyDecoder, so it is cleared before d goes out of scope.
      d.h = 0;
    }
    // A second SetupDecode leaves the decoder open and set up, so that round is checked only after
    // the loop, once d is gone.
    if (how != 1) {
      EXPECT_EQ(LiveThreadCountForTesting(), 0u) << how;
    }
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

}  // namespace
}  // namespace vx

// Lossless encode and decode of a corpus photograph (astronaut.png, RGB
// 512 x 512, as Y, U, V in 256 x 256 tiles) through the wavelet transform and
// the coefficient coder, in pixels per second, next to memcpy of the image's
// pixel data.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <vector>

#include "format/coding/coef_plane_coder.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/sample_buffer.h"
#include "testsupport/png.h"

namespace {

using namespace vx;

// Measures lossless coding of a whole photograph, tile by tile. Corpus loads the picture once and
// keeps it as tiles of three 16-bit planes, already converted from RGB, so the colour conversion
// is not timed. Stage owns the one working buffer that the wavelet transform and the coefficient
// coder share: encoding runs Load, Forward and Encode, and decoding runs Decode and Inverse on the
// same view. Both directions work in place, so the buffer has to be loaded again before each
// Forward.
constexpr u32 kTile = 256;

struct Corpus {
  test::Image image;
  std::vector<std::vector<i16>> tiles;  // 3 planes of kTile x kTile each, Y U V
  bool ok = false;
  Corpus() {
    // Width and height must be multiples of 256, because the loops below cut whole tiles and would
    // read past the edge otherwise. 512 x 512 gives 2 x 2 = 4 tiles.
    ok = test::LoadCorpusImage("astronaut.png", &image) && image.channels == 3 &&
         image.width % kTile == 0 && image.height % kTile == 0;
    if (!ok) return;
    for (int ty = 0; ty < image.height; ty += kTile) {
      for (int tx = 0; tx < image.width; tx += kTile) {
        std::vector<i16> t(3 * kTile * kTile);
        for (u32 y = 0; y < kTile; ++y) {
          for (u32 x = 0; x < kTile; ++x) {
            const int r = image.at(tx + x, ty + y, 0), g = image.at(tx + x, ty + y, 1),
                      b = image.at(tx + x, ty + y, 2);
            const size_t k = y * kTile + x;
            // This integer transform can be undone exactly: g = Y - ((3 - U - V) >> 2), r = g - U,
            // b = g - V. For r, g, b = 200, 100, 50 it gives Y = 453 >> 2 = 113, U = -100, V = 50,
            // and back g = 113 - (53 >> 2) = 100. U and V reach from -255 to 255, hence i16.
            t[k] = static_cast<i16>((r + 2 * g + b + 3) >> 2);
            t[kTile * kTile + k] = static_cast<i16>(g - r);
            t[2 * kTile * kTile + k] = static_cast<i16>(g - b);
          }
        }
        tiles.push_back(std::move(t));
      }
    }
  }
  u64 pixels() const { return static_cast<u64>(image.width) * image.height; }
};

const Corpus& TheCorpus() {
  // Built on the first call and shared by the benchmarks, so the file is read and converted once.
  static const Corpus c;
  return c;
}

struct Stage {
  CPlanarBuffer buffer{3, static_cast<i16>(-16), kTile* kTile};
  ImageView view;
  // Declared ahead of transform, which is given its address: the filter is thus constructed first
  // and destroyed last.
  CLiftingFilter filter;
  CWaveletTransform transform{&filter};
  CCoefPlaneCoder coder;
  Stage() {
    buffer.Allocate().Ignore();
    view.InitFromBuffer(Rect(0, 0, kTile, kTile), &buffer);
    transform.Prepare(kTile, kTile).Ignore();
    coder.SetSize(kTile, kTile);
    coder.Allocate().Ignore();
  }
  // Needed before each Forward, which leaves coefficients where the samples were. A plane is 65536
  // samples of 2 bytes.
  void Load(const std::vector<i16>& t) {
    for (u16 c = 0; c < 3; ++c)
      std::memcpy(buffer.PlaneData(c), t.data() + c * kTile * kTile, kTile * kTile * 2);
  }
};

void BM_MemcpyImage(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  const size_t bytes = c.image.pixels.size();
  std::vector<u8> out(bytes);
  for (auto _ : state) {
    std::memcpy(out.data(), c.image.pixels.data(), bytes);
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.pixels()));
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * bytes));
}
BENCHMARK(BM_MemcpyImage);

void BM_EncodeLossless(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  if (!c.ok) {
    state.SkipWithError("astronaut.png not readable");
    return;
  }
  Stage stage;
  u64 coded = 0;
  for (auto _ : state) {
    // Restarted in each iteration so that the bpp counter describes one pass over the image and
    // not the sum of the passes.
    coded = 0;
    for (const auto& t : c.tiles) {
      stage.Load(t);
      stage.transform.Forward(stage.view).Ignore();
      // New streams for each tile, so growing them is part of the encoding time.
      CPagedMemoryStream s[3];
      CByteStream* ptrs[3] = {&s[0], &s[1], &s[2]};
      stage.coder.Encode(stage.view, ptrs).Ignore();
      coded += s[0].end + s[1].end + s[2].end;
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.pixels()));
  // 393216 coded bytes for 512 x 512 pixels would be 393216 * 8 / 262144 = 12 bits per pixel.
  state.counters["bpp"] = static_cast<double>(coded * 8) / static_cast<double>(c.pixels());
}
BENCHMARK(BM_EncodeLossless)->Unit(benchmark::kMillisecond);

void BM_DecodeLossless(benchmark::State& state) {
  const Corpus& c = TheCorpus();
  if (!c.ok) {
    state.SkipWithError("astronaut.png not readable");
    return;
  }
  Stage stage;
  // Three streams per tile in one flat list: tile i has entries 3i to 3i + 2. The vector may
  // reallocate as it grows, but the streams behind the pointers stay put, so the addresses in ptrs
  // remain valid.
  std::vector<std::unique_ptr<CPagedMemoryStream>> streams;
  for (const auto& t : c.tiles) {
    stage.Load(t);
    stage.transform.Forward(stage.view).Ignore();
    CByteStream* ptrs[3];
    for (int k = 0; k < 3; ++k) {
      streams.push_back(std::make_unique<CPagedMemoryStream>());
      ptrs[k] = streams.back().get();
    }
    stage.coder.Encode(stage.view, ptrs).Ignore();
  }
  for (auto _ : state) {
    for (size_t i = 0; i < c.tiles.size(); ++i) {
      CByteStream* ptrs[3] = {streams[3 * i].get(), streams[3 * i + 1].get(),
                              streams[3 * i + 2].get()};
      // Decode fills the view with coefficients and Inverse turns them back into Y, U, V samples
      // in place. Each tile overwrites the one before, and the step back to RGB is not measured.
      stage.coder.Decode(ptrs, stage.view).Ignore();
      stage.transform.Inverse(stage.view).Ignore();
      benchmark::ClobberMemory();
    }
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * c.pixels()));
}
BENCHMARK(BM_DecodeLossless)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// Shared pixel-format converters on a 4096 x 4096 RGB image, in samples per
// second, next to a plain memcpy of the same 8-bit source buffer.
#include <benchmark/benchmark.h>

#include <cstring>
#include <memory>
#include <random>
#include <span>

#include "imagemodel/converter_factory.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

// Runs pixel-format converters over one large random RGB image and reports samples per second.
// RgbSource makes the planar source once, and Run allocates a target, fetches the converter for a
// pair of colour modes and times ConvertImages alone. The individual benchmarks only choose the
// modes, the channel count and the bit depth. BM_Memcpy copies the same three planes and gives the
// rate to compare against.
constexpr i32 kSide = 4096;
constexpr u32 kPixels = static_cast<u32>(kSide) * kSide;
constexpr u64 kSamples = u64{kPixels} * 3;  // three channels

// A planar buffer with a view over it that covers the full square. The view is set up only after
// Allocate has succeeded and refers to this object's own buffer, so an Image should stay where it
// was built.
struct Image {
  CPlanarBuffer buffer;
  ImageView view;
  Image(u16 planes, i16 bits) : buffer(planes, bits, kPixels) {
    if (buffer.Allocate().failed()) std::abort();
    view.InitFromBuffer(Rect(0, 0, kSide, kSide), &buffer);
  }
};

Image& RgbSource() {
  // Allocated once and kept until the process ends. The fixed seed makes the samples the same in
  // each run.
  static Image* img = [] {
    auto* i = new Image(3, 8);
    std::mt19937 rng(1);
    for (u16 p = 0; p < 3; ++p) {
      u8* d = i->buffer.PlaneData(p);
      for (u32 k = 0; k < kPixels; ++k) d[k] = static_cast<u8>(rng() >> 13);
    }
    return i;
  }();
  return *img;
}

void BM_Memcpy(benchmark::State& state) {
  Image& src = RgbSource();
  std::unique_ptr<u8[]> dst(new u8[kSamples]);
  std::memset(dst.get(), 0, kSamples);  // fault the pages in, as the converters' targets are
  for (auto _ : state) {
    // Copied plane by plane, because the source planes are reached through separate pointers and
    // need not be adjacent.
    for (u16 p = 0; p < 3; ++p)
      std::memcpy(dst.get() + u64{p} * kPixels, src.buffer.PlaneData(p), kPixels);
    benchmark::ClobberMemory();
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond)->UseRealTime();

// Converts `from` into a fresh target of `channels` planes of `bits`.
void Run(benchmark::State& state, const ImageView& from, ColorMode s, ColorMode t, u16 channels,
         i16 bits, Palette* palette = nullptr) {
  Image target(channels, bits);
  CPixelConverter* c = GetPixelConverter(s, t);
  // The palette has to be in place before the first conversion, and it must outlive the loop; the
  // caller holds it on its stack.
  if (palette && c->SetPalette(nullptr, palette).failed()) state.SkipWithError("palette");
  for (auto _ : state) {
    if (c->ConvertImages(from, target.view).failed()) state.SkipWithError("convert");
    benchmark::ClobberMemory();
  }
  // A converter may be made for this call or shared with others. Only a transient one belongs to
  // the caller, and deleting a shared one would break later lookups.
  if (c->IsTransient()) delete c;
  // Counts the three source channels, 50331648 samples, even where the target has a single
  // channel, so the rates of the benchmarks can be compared.
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSamples));
}

void BM_Rgb_To_Yuv16(benchmark::State& state) { Run(state, RgbSource().view, 16, 10, 3, -9); }
BENCHMARK(BM_Rgb_To_Yuv16)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Yuv16_To_Rgb(benchmark::State& state) {
  // The source is made once by converting the RGB image, so the way back is measured on values
  // that the forward conversion really produces, and making them stays out of the timing.
  static Image* yuv = [] {
    auto* i = new Image(3, -9);
    if (GetPixelConverter(16, 10)->ConvertImages(RgbSource().view, i->view).failed()) std::abort();
    return i;
  }();
  Run(state, yuv->view, 10, 16, 3, 8);
}
BENCHMARK(BM_Yuv16_To_Rgb)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rgb_To_Yuv8(benchmark::State& state) { Run(state, RgbSource().view, 16, 9, 3, 8); }
BENCHMARK(BM_Rgb_To_Yuv8)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rgb_Copy(benchmark::State& state) { Run(state, RgbSource().view, 16, 16, 3, 8); }
BENCHMARK(BM_Rgb_Copy)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Widen8To12_PerChannel(benchmark::State& state) { Run(state, RgbSource().view, 0, 4, 3, 12); }
BENCHMARK(BM_Widen8To12_PerChannel)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_Rgb_To_Index_ThroughMap(benchmark::State& state) {
  Palette p;
  p.count = 256;
  if (p.AllocateEntries().failed()) std::abort();
  std::mt19937 rng(2);
  // Braces evaluate the three rng calls from left to right, so the fixed seed yields the same
  // palette each time.
  for (auto& e : std::span(p.entries, 256))
    e = PaletteEntry{static_cast<u8>(rng()), static_cast<u8>(rng()), static_cast<u8>(rng()), 0};
  Run(state, RgbSource().view, 16, 12, 1, 8, &p);
}
BENCHMARK(BM_Rgb_To_Index_ThroughMap)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
}  // namespace vx

BENCHMARK_MAIN();

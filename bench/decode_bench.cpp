// Decoding a 2560 x 1600 RGB photograph (the corpus photograph enlarged) of
// 256 x 256 parts through the renderers, as the decode session drives them:
// at the stored size, at 1/4 size, at 3x and a 1024 x 640 crop, with the
// single-thread renderer and with the parallel renderer at 2, 4, 8 and all
// processors. The yardstick is memcpy of the full-size output in the same
// run; speed-up = the single-thread time over the parallel time.
#include <benchmark/benchmark.h>

#include <ctime>
#include <cstring>
#include <vector>

#include "engine/decode/native_file_builder_testonly.h"
#include "engine/decode/parallel_renderer.h"
#include "engine/decode/simple_renderer.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"
#include "testsupport/png.h"

namespace {

using namespace vx;
using namespace vx::enginetest;

constexpr i32 kWidth = 2560;
constexpr i32 kHeight = 1600;

// The photograph enlarged bilinearly to 2560 x 1600.
TestImage Photo() {
  TestImage im;
  im.width = kWidth;
  im.height = kHeight;
  im.kind = 4;
  im.planes.assign(3, std::vector<u16>(static_cast<size_t>(kWidth) * kHeight));
  test::Image src;
  const bool ok = test::LoadCorpusImage("motorcycle_left.png", &src) && src.channels >= 3;
  for (i32 y = 0; y < kHeight; ++y) {
    for (i32 x = 0; x < kWidth; ++x) {
      for (int c = 0; c < 3; ++c) {
        u32 v = static_cast<u32>((x * 3 + y * 5 + c * 50) & 255);
        if (ok) {
          const double fx = (x + 0.5) * src.width / kWidth - 0.5, fy = (y + 0.5) * src.height / kHeight - 0.5;
          const int x0 = fx < 0 ? 0 : static_cast<int>(fx), y0 = fy < 0 ? 0 : static_cast<int>(fy);
          const int x1 = x0 + 1 < src.width ? x0 + 1 : x0, y1 = y0 + 1 < src.height ? y0 + 1 : y0;
          const double ax = fx - x0 < 0 ? 0 : fx - x0, ay = fy - y0 < 0 ? 0 : fy - y0;
          const double top = src.at(x0, y0, c) * (1 - ax) + src.at(x1, y0, c) * ax;
          const double bottom = src.at(x0, y1, c) * (1 - ax) + src.at(x1, y1, c) * ax;
          v = static_cast<u32>(top * (1 - ay) + bottom * ay + 0.5);
        }
        im.planes[c][static_cast<size_t>(y) * kWidth + x] = static_cast<u16>(v);
      }
    }
  }
  return im;
}

const Bytes& File() {
  static const Bytes file = BuildNativeFile(Photo(), 256);
  return file;
}

enum Output { kFull, kQuarter, kTriple, kCrop };

DecodeRequest RequestFor(Output o) {
  DecodeRequest q;
  q.mode = 16;
  q.main_method = 7;
  switch (o) {
    case kFull: q.width = kWidth; q.height = kHeight; break;
    case kQuarter: q.width = kWidth / 4; q.height = kHeight / 4; break;
    case kTriple: q.width = kWidth * 3; q.height = kHeight * 3; break;
    case kCrop:
      q.width = kWidth;
      q.height = kHeight;
      q.area = Rect(480, 768, 480 + 640, 768 + 1024);
      break;
  }
  return q;
}

// Processor time of the whole process (every thread), in ms.
double ProcessCpuMs() {
  timespec t{};
  clock_gettime(CLOCK_PROCESS_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e3 + static_cast<double>(t.tv_nsec) / 1e6;
}

// processors 1: the single-thread renderer; 0: every processor. The counter
// "cpu_ms" is the processor time of every thread per decode: when it stays
// level while the real time does not fall, the machine had no free cores.
void BM_Decode(benchmark::State& state) {
  const Output o = static_cast<Output>(state.range(0));
  const i64 asked = state.range(1);
  const u16 processors = asked == 0 ? GetProcessorCount() : static_cast<u16>(asked);
  const Bytes& file = File();
  if (file.empty()) {
    state.SkipWithError("file not built");
    return;
  }
  const DecodeRequest q = RequestFor(o);
  SetProcessorCountForTesting(processors);
  const double cpu0 = ProcessCpuMs();
  for (auto _ : state) {
    CRenderer* r = processors < 2 ? static_cast<CRenderer*>(New<CSimpleRenderer>()) : New<CMultiRenderer>();
    const DecodeOutput out = DecodeThrough(r, file, q);
    if (out.status.failed()) state.SkipWithError("decode failed");
    benchmark::DoNotOptimize(out.color.data());
  }
  const double cpu = ProcessCpuMs() - cpu0;
  SetProcessorCountForTesting(0);
  state.counters["cpu_ms"] = cpu / static_cast<double>(state.iterations());
  const Rect area = q.area.IsEmpty() ? Rect(0, 0, q.height, q.width) : q.area;
  state.counters["processors"] = processors;
  state.counters["Mpixel/s"] = benchmark::Counter(static_cast<double>(area.Width()) * area.Height() / 1e6,
                                                  benchmark::Counter::kIsIterationInvariantRate);
}

void Arguments(benchmark::internal::Benchmark* b) {
  for (int o : {kFull, kQuarter, kCrop, kTriple})
    for (int p : {1, 2, 4, 8, 0}) b->Args({o, p});
}
BENCHMARK(BM_Decode)->Apply(Arguments)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(0.5);

// The yardstick: copying the full-size output once.
void BM_Memcpy(benchmark::State& state) {
  const size_t n = static_cast<size_t>(kWidth) * kHeight * 3;
  std::vector<u8> a(n, 1), b(n);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), n);
    benchmark::DoNotOptimize(b.data());
  }
  state.SetBytesProcessed(static_cast<i64>(state.iterations() * n));
}
BENCHMARK(BM_Memcpy)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

// The per-width view kernels on a 2048 x 2048 image: copy (packed and
// interleaved), fill, and the oriented copy.
#include <benchmark/benchmark.h>

#include "imagemodel/alloc.h"
#include "imagemodel/image_op.h"
#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

// Times the basic operations on image views: copying, filling and copying with a changed
// orientation. Pair sets up a source and a target of the same size and depth, and SetBytes turns
// the iterations into a byte rate from the source's channel count and sample size. The allocations
// and the first fill are done before the timed loops.
constexpr u32 kSide = 2048;

struct Pair {
  // interleaved affects only a; b is planar in both cases. With the flag set, the copy therefore
  // also has to separate the channels.
  Pair(u16 planes, i16 bits, bool interleaved)
      : a(interleaved ? static_cast<CSampleBuffer*>(New<CInterleavedBuffer>(planes, bits, kSide * kSide))
                      : New<CPlanarBuffer>(planes, bits, kSide * kSide)),
        b(New<CPlanarBuffer>(planes, bits, kSide * kSide)) {
    static_cast<void>(a->Allocate());
    static_cast<void>(b->Allocate());
    // Writes the source once, so the copies read initialised memory.
    a->Fill(7);
    sa.InitFromBuffer(Rect(0, 0, kSide, kSide), a);
    sb.InitFromBuffer(Rect(0, 0, kSide, kSide), b);
  }
  ~Pair() {
    delete a;
    delete b;
  }
  // Both buffers are owned and deleted by the destructor. Copying a Pair would delete them twice,
  // so it is passed by reference.
  CSampleBuffer* a;
  CSampleBuffer* b;
  ImageView sa, sb;
};

void SetBytes(benchmark::State& state, const Pair& p) {
  // The cast comes first so that the product is formed in 64 bits. One pass over three 16-bit
  // channels is 2048 * 2048 * 3 * 2 = 25165824 bytes.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * kSide * kSide *
                          p.sa.channel_count * p.a->bytes_per_sample());
}

void BM_ViewCopy(benchmark::State& state) {
  Pair p(3, static_cast<i16>(state.range(0)), state.range(1) != 0);
  for (auto _ : state) benchmark::DoNotOptimize(p.sb.CopyFrom(p.sa).code());
  SetBytes(state, p);
}
BENCHMARK(BM_ViewCopy)->Args({8, 0})->Args({8, 1})->Args({16, 0})->Args({16, 1});

void BM_ViewFill(benchmark::State& state) {
  Pair p(3, static_cast<i16>(state.range(0)), false);
  for (auto _ : state) p.sb.Fill(3);
  SetBytes(state, p);
}
BENCHMARK(BM_ViewFill)->Arg(8)->Arg(16);

void BM_OrientedCopy(benchmark::State& state) {
  Pair p(1, 8, false);
  const u32 code = static_cast<u32>(state.range(0));
  for (auto _ : state)
    benchmark::DoNotOptimize(GetOrientedCopy(1)->ProcessImages(p.sa, code, p.sb).code());
  SetBytes(state, p);
}
BENCHMARK(BM_OrientedCopy)->Arg(0)->Arg(1)->Arg(3)->Arg(5);

}  // namespace
}  // namespace vx

BENCHMARK_MAIN();

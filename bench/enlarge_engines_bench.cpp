// The 2x enlargement engines on one 2560 x 1600 plane of a photograph (8-bit
// channel 0 of the corpus astronaut, mirrored to size), with the fixed-point
// bicubic resampler (method 1) doubling the same plane for comparison.
#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <memory>

#include "imagemodel/image_op.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/block_match_enlarger.h"
#include "scaling/edge_enlarger.h"
#include "scaling/resampler.h"
#include "testsupport/png.h"

namespace {

// Compares engines that double the size of one image plane. Planes prepares the source by
// mirroring the photograph up to 2560 x 1600, once at 8 bits and once at 12, and allocates targets
// of twice the width and height. The benchmarks share this one set through Shared and overwrite
// its targets, so none of them may count on what a target holds. Since each call enlarges the same
// number of pixels, the plain times can be compared directly.
constexpr int kW = 2560;
constexpr int kH = 1600;

struct Planes {
  std::unique_ptr<vx::CPlaneBuffer> src, dst, src16, dst16;
  vx::ImageView sv, tv, sv16, tv16;  // 8-bit, and the same at 12 bits

  Planes() {
    vx::test::Image img;
    if (!vx::test::LoadCorpusImage("astronaut.png", &img)) {
      std::fprintf(stderr, "astronaut.png missing\n");
      std::abort();
    }
    src = std::make_unique<vx::CPlaneBuffer>(8, kW * kH);
    // Twice the width and twice the height make four times the samples: 16384000.
    dst = std::make_unique<vx::CPlaneBuffer>(8, 4 * kW * kH);
    if (src->Allocate().failed() || dst->Allocate().failed()) std::abort();
    vx::u8* p = src->PlaneData(0);
    for (int y = 0; y < kH; ++y) {
      for (int x = 0; x < kW; ++x) {
        // Odd repeats run backwards. With a width of 512, x = 511 and x = 512 both read column
        // 511, and x = 600 reads 512 - 1 - 88 = 423. Neighbouring copies therefore meet without
        // the sharp seam that plain tiling would add, which matters for engines that react to
        // edges.
        const int tx = (x / img.width) & 1 ? img.width - 1 - x % img.width : x % img.width;
        const int ty = (y / img.height) & 1 ? img.height - 1 - y % img.height : y % img.height;
        p[y * kW + x] = img.at(tx, ty, 0);
      }
    }
    sv.InitFromBuffer(vx::Rect(0, 0, kH, kW), src.get());
    tv.InitFromBuffer(vx::Rect(0, 0, 2 * kH, 2 * kW), dst.get());
    src16 = std::make_unique<vx::CPlaneBuffer>(12, kW * kH);
    dst16 = std::make_unique<vx::CPlaneBuffer>(12, 4 * kW * kH);
    if (src16->Allocate().failed() || dst16->Allocate().failed()) std::abort();
    auto* q = reinterpret_cast<vx::u16*>(src16->PlaneData(0));
    // Multiplying by 16 lifts 8 bits to 12, and the small addition fills the low bits, which would
    // otherwise be zero throughout. The largest value is 255 * 16 + 6 = 4086, still below 4096.
    for (int i = 0; i < kW * kH; ++i) q[i] = static_cast<vx::u16>(p[i] * 16 + (i % 7));
    sv16.InitFromBuffer(vx::Rect(0, 0, kH, kW), src16.get());
    tv16.InitFromBuffer(vx::Rect(0, 0, 2 * kH, 2 * kW), dst16.get());
  }
};

Planes& Shared() {
  // Built on first use, so the loading and mirroring fall before the timed loop of whichever
  // benchmark runs first.
  static Planes planes;
  return planes;
}

void BM_BlockMatch(benchmark::State& state) {
  Planes& p = Shared();
  vx::CBlockMatchEnlarger<1> e(static_cast<vx::u32>(state.range(0)),
                               static_cast<vx::u32>(state.range(1)));
  // Prepare gets the source and target rectangles once, outside the loop, so only Enlarge is
  // timed.
  if (e.Prepare(p.sv.rect, p.tv.rect).failed()) state.SkipWithError("prepare");
  for (auto _ : state) {
    if (e.Enlarge(p.sv, p.tv).failed()) state.SkipWithError("enlarge");
  }
}
BENCHMARK(BM_BlockMatch)
    ->ArgNames({"mode", "weighted"})
    ->Args({0, 0})
    ->Args({0, 1})
    ->Args({1, 0})
    ->Unit(benchmark::kMillisecond);

void BM_Edge(benchmark::State& state) {
  Planes& p = Shared();
  vx::CEdgeEnlarger<1> e(8);
  if (e.Prepare(p.sv.rect, p.tv.rect).failed()) state.SkipWithError("prepare");
  for (auto _ : state) {
    if (e.Enlarge(p.sv, p.tv).failed()) state.SkipWithError("enlarge");
  }
}
BENCHMARK(BM_Edge)->Unit(benchmark::kMillisecond);

void BM_BlockMatch12Bit(benchmark::State& state) {
  Planes& p = Shared();
  // The 12-bit samples are stored as u16 and go with the template argument 2, while the 8-bit
  // planes go with 1. The mode is fixed at 0 here and only the weighting varies.
  vx::CBlockMatchEnlarger<2> e(0, static_cast<vx::u32>(state.range(0)));
  for (auto _ : state) {
    if (e.Enlarge(p.sv16, p.tv16).failed()) state.SkipWithError("enlarge");
  }
}
BENCHMARK(BM_BlockMatch12Bit)->ArgName("weighted")->Arg(0)->Arg(1)->Unit(benchmark::kMillisecond);

void BM_Edge12Bit(benchmark::State& state) {
  Planes& p = Shared();
  vx::CEdgeEnlarger<2> e(8);
  for (auto _ : state) {
    if (e.Enlarge(p.sv16, p.tv16).failed()) state.SkipWithError("enlarge");
  }
}
BENCHMARK(BM_Edge12Bit)->Unit(benchmark::kMillisecond);

void BM_BicubicFixed2x(benchmark::State& state) {
  Planes& p = Shared();
  // The factory can return null, which ends this benchmark with a message instead of a crash.
  vx::CImageOp* op = vx::CreateResampler(vx::kResampleCubicFixed, 1);
  if (op == nullptr) {
    state.SkipWithError("no resampler");
    return;
  }
  // Not each operation needs preparing, so it is asked first; the short circuit skips Prepare
  // otherwise.
  if (op->NeedsPrepare() && op->Prepare(p.sv.rect, p.tv.rect).failed()) {
    state.SkipWithError("prepare");
  }
  for (auto _ : state) {
    if (op->ProcessImages(p.sv, p.tv).failed()) state.SkipWithError("process");
  }
  // Only a transient operation is owned by the caller; a shared one must be left alone.
  if (op->IsTransient()) delete op;
}
BENCHMARK(BM_BicubicFixed2x)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();

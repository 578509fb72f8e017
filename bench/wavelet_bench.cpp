// The 6-level wavelet transform of one 256 x 256 tile of 16-bit samples,
// next to memcpy of the same 128 KiB. The inverse runs the kernel chosen for
// this processor, each vectorised kernel by itself (SSE2, AVX2, AVX-512), and the
// line-by-line reference.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_kernels.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/sample_buffer.h"

namespace {

using namespace vx;

constexpr u32 kSize = 256;
constexpr size_t kBytes = kSize * kSize * sizeof(i16);

struct Tile {
  CPlaneBuffer buffer{static_cast<i16>(-16), kSize* kSize};
  ImageView view;
  Tile() {
    buffer.Allocate().Ignore();
    view.InitFromBuffer(Rect(0, 0, kSize, kSize), &buffer);
    std::mt19937 rng(1);
    auto* p = reinterpret_cast<i16*>(buffer.data());
    for (u32 i = 0; i < kSize * kSize; ++i) p[i] = static_cast<i16>(rng() % 256);
  }
};

void BM_Memcpy(benchmark::State& state) {
  std::vector<u8> a(kBytes, 1), b(kBytes);
  for (auto _ : state) {
    std::memcpy(b.data(), a.data(), kBytes);
    benchmark::DoNotOptimize(b.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}
BENCHMARK(BM_Memcpy);

// Runs op on a 256 x 256 tile through a prepared transform; the tile holds
// coefficients (one forward transform) when coefficients is set.
template <typename Op>
void RunTransform(benchmark::State& state, CWaveletTransform& transform, bool coefficients, Op op) {
  Tile tile;
  transform.Prepare(kSize, kSize).Ignore();
  if (coefficients) transform.Forward(tile.view).Ignore();
  for (auto _ : state) {
    op(transform, tile.view);
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Inverse6Levels(benchmark::State& state) {
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  RunTransform(state, transform, true,
               [](CWaveletTransform& t, const ImageView& v) { t.InverseLevels(6, v).Ignore(); });
}
BENCHMARK(BM_Inverse6Levels);

void BM_Inverse6LevelsReference(benchmark::State& state) {
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  RunTransform(state, transform, true, [](CWaveletTransform& t, const ImageView& v) {
    t.InverseLevelsReference(6, v).Ignore();
  });
}
BENCHMARK(BM_Inverse6LevelsReference);

// One kernel driven level by level over the tile, as the transform does.
void RunKernel(benchmark::State& state, wavelet_internal::InverseLevelKernel kernel, bool usable) {
  if (kernel == nullptr || !usable) {
    state.SkipWithError("kernel not available here");
    return;
  }
  Tile tile;
  CLiftingFilter filter;
  filter.Allocate(kSize).Ignore();
  for (auto _ : state) {
    for (u32 w = kSize >> 5; w <= kSize; w *= 2) {
      kernel(tile.buffer.data(), kSize * 2, w, w, filter.strip_work());
    }
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * kBytes));
}

void BM_Inverse6LevelsSse2(benchmark::State& state) {
  __builtin_cpu_init();
  RunKernel(state, wavelet_internal::Sse2InverseLevel(), __builtin_cpu_supports("sse2") != 0);
}
BENCHMARK(BM_Inverse6LevelsSse2);

void BM_Inverse6LevelsAvx2(benchmark::State& state) {
  __builtin_cpu_init();
  RunKernel(state, wavelet_internal::Avx2InverseLevel(), __builtin_cpu_supports("avx2") != 0);
}
BENCHMARK(BM_Inverse6LevelsAvx2);

void BM_Inverse6LevelsAvx512(benchmark::State& state) {
  __builtin_cpu_init();
  RunKernel(state, wavelet_internal::Avx512InverseLevel(),
            __builtin_cpu_supports("avx512bw") != 0 && __builtin_cpu_supports("avx512vl") != 0 &&
                __builtin_cpu_supports("avx2") != 0);
}
BENCHMARK(BM_Inverse6LevelsAvx512);

void ForwardSixLevels(CWaveletTransform& t, const ImageView& v) { t.ForwardLevels(6, v).Ignore(); }

void BM_Forward6Levels(benchmark::State& state) {
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  RunTransform(state, transform, false, ForwardSixLevels);
}
BENCHMARK(BM_Forward6Levels);

// The line filter through its plain interface: the scalar reference.
void BM_Forward6LevelsReference(benchmark::State& state) {
  CLiftingFilter filter;
  CWaveletTransform transform(static_cast<CFilter1D*>(&filter));
  RunTransform(state, transform, false, ForwardSixLevels);
}
BENCHMARK(BM_Forward6LevelsReference);

}  // namespace

BENCHMARK_MAIN();

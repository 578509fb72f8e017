// The resampling methods against libvips' cubic resize on a 2560 x 1600 RGB
// photograph (astronaut.png enlarged), both sides single-threaded. Every
// iteration runs the whole protocol: create, prepare, process, delete (and
// for libvips: build the resize and write its result to memory).
#include <benchmark/benchmark.h>
#include <vips/vips.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "imagemodel/sample_buffer.h"
#include "scaling/resampler.h"
#include "testsupport/corpus.h"

namespace {

constexpr int kWidth = 2560;
constexpr int kHeight = 1600;

struct Photo {
  std::vector<unsigned char> pixels;  // interleaved RGB, kWidth x kHeight
  VipsImage* image = nullptr;         // the same pixels for libvips
};

const Photo& GetPhoto() {
  static Photo* photo = [] {
    if (VIPS_INIT("resample_vips_bench")) std::abort();
    vips_concurrency_set(1);
    vips_cache_set_max(0);
    auto* p = new Photo;
    const std::string path = vx::test::CorpusPath("astronaut.png");
    VipsImage* in = vips_image_new_from_file(path.c_str(), nullptr);
    VipsImage* big = nullptr;
    VipsImage* crop = nullptr;
    if (in == nullptr || vips_resize(in, &big, 5.0, "kernel", VIPS_KERNEL_CUBIC, nullptr) ||
        vips_extract_area(big, &crop, 0, 0, kWidth, kHeight, nullptr))
      std::abort();
    size_t size = 0;
    void* mem = vips_image_write_to_memory(crop, &size);
    if (mem == nullptr || size != size_t(kWidth) * kHeight * 3) std::abort();
    p->pixels.assign(static_cast<unsigned char*>(mem), static_cast<unsigned char*>(mem) + size);
    g_free(mem);
    g_object_unref(crop);
    g_object_unref(big);
    g_object_unref(in);
    p->image = vips_image_new_from_memory(p->pixels.data(), p->pixels.size(), kWidth, kHeight, 3,
                                          VIPS_FORMAT_UCHAR);
    if (p->image == nullptr) std::abort();
    return p;
  }();
  return *photo;
}

// Interleaved RGB buffer of w x h over owned memory, with its view.
struct Rgb {
  std::vector<unsigned char> pixels;
  vx::CInterleavedBuffer buffer;
  vx::ImageView view;
  Rgb(int w, int h, const unsigned char* data)
      : pixels(size_t(w) * size_t(h) * 3), buffer(3, 8, vx::u32(w) * vx::u32(h), nullptr) {
    if (data != nullptr) std::memcpy(pixels.data(), data, pixels.size());
    buffer.SetExternalData(vx::u32(w) * vx::u32(h), pixels.data());
    view.InitFromBuffer(vx::Rect(0, 0, h, w), &buffer);
  }
};

// Creates, prepares and runs a resampler of the method each iteration, from
// the photograph to a target `factor` times its size, both in layout Image.
template <typename Image>
void RunCodec(benchmark::State& state, vx::ResampleMethod method, double factor) {
  const Photo& photo = GetPhoto();
  Image src(kWidth, kHeight, photo.pixels.data());
  const int tw = int(kWidth * factor + 0.5), th = int(kHeight * factor + 0.5);
  Image dst(tw, th, nullptr);
  for (auto _ : state) {
    vx::CImageOp* op = vx::CreateResampler(method, 1);
    vx::Status s = op->NeedsPrepare() ? op->Prepare(src.view.rect, dst.view.rect) : vx::Status();
    if (s.ok()) s = op->ProcessImages(src.view, dst.view);
    if (op->IsTransient()) delete op;
    if (s.failed()) state.SkipWithError("resampling failed");
    benchmark::DoNotOptimize(dst.pixels.data());
    benchmark::ClobberMemory();
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(tw) * th * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

void BM_Codec(benchmark::State& state, vx::ResampleMethod method, double factor) {
  RunCodec<Rgb>(state, method, factor);
}

// The same photograph in three separate planes, the layout of the codec's
// own work images (no libvips counterpart).
struct Planes {
  std::vector<unsigned char> pixels;
  vx::CPlanarBuffer buffer;
  vx::ImageView view;
  Planes(int w, int h, const unsigned char* rgb)
      : pixels(size_t(w) * size_t(h) * 3), buffer(3, 8, vx::u32(w) * vx::u32(h)) {
    const size_t n = size_t(w) * size_t(h);
    if (rgb != nullptr)
      for (size_t i = 0; i < n; ++i)
        for (size_t c = 0; c < 3; ++c) pixels[c * n + i] = rgb[3 * i + c];
    void* planes[3] = {pixels.data(), pixels.data() + n, pixels.data() + 2 * n};
    buffer.SetExternalPlanes(vx::u32(n), planes);
    view.InitFromBuffer(vx::Rect(0, 0, h, w), &buffer);
  }
};

void BM_CodecPlanar(benchmark::State& state, vx::ResampleMethod method, double factor) {
  RunCodec<Planes>(state, method, factor);
}

void BM_Vips(benchmark::State& state, double factor) {
  const Photo& photo = GetPhoto();
  const int tw = int(kWidth * factor + 0.5), th = int(kHeight * factor + 0.5);
  for (auto _ : state) {
    VipsImage* out = nullptr;
    if (vips_resize(photo.image, &out, factor, "kernel", VIPS_KERNEL_CUBIC, nullptr)) {
      state.SkipWithError("vips_resize failed");
      break;
    }
    size_t size = 0;
    void* mem = vips_image_write_to_memory(out, &size);
    benchmark::DoNotOptimize(mem);
    g_free(mem);
    g_object_unref(out);
  }
  state.counters["Mpix/s"] = benchmark::Counter(double(tw) * th * 1e-6,
                                                benchmark::Counter::kIsIterationInvariantRate);
}

#define VX_BENCH_CODEC(name, method, factor, iters)                                 \
  BENCHMARK_CAPTURE(BM_Codec, name, method, factor)->Unit(benchmark::kMillisecond)->UseRealTime() \
      ->Iterations(iters)
#define VX_BENCH_VIPS(name, factor, iters)                                    \
  BENCHMARK_CAPTURE(BM_Vips, name, factor)->Unit(benchmark::kMillisecond)->UseRealTime() \
      ->Iterations(iters)

// Method 1 (the fast resampler) and method 0 against libvips' cubic resize.
VX_BENCH_VIPS(vips_cubic_0_5x, 0.5, 20);
VX_BENCH_CODEC(method1_0_5x, 1, 0.5, 20);
VX_BENCH_CODEC(method0_0_5x, 0, 0.5, 10);
VX_BENCH_VIPS(vips_cubic_1_5x, 1.5, 5);
VX_BENCH_CODEC(method1_1_5x, 1, 1.5, 10);
VX_BENCH_CODEC(method0_1_5x, 0, 1.5, 5);
// Method 1 on planar planes.
BENCHMARK_CAPTURE(BM_CodecPlanar, method1_0_5x_planar, 1, 0.5)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(20);
BENCHMARK_CAPTURE(BM_CodecPlanar, method1_1_5x_planar, 1, 1.5)
    ->Unit(benchmark::kMillisecond)->UseRealTime()->Iterations(10);
// The enlargement methods against bicubic (libvips and method 1).
VX_BENCH_VIPS(vips_cubic_2x, 2.0, 3);
VX_BENCH_CODEC(method1_2x, 1, 2.0, 5);
VX_BENCH_CODEC(method4_2x, 4, 2.0, 2);
VX_BENCH_CODEC(method5_2x, 5, 2.0, 2);
VX_BENCH_CODEC(method6_2x, 6, 2.0, 2);
VX_BENCH_CODEC(method7_2x, 7, 2.0, 3);
VX_BENCH_VIPS(vips_cubic_4x, 4.0, 1);
VX_BENCH_CODEC(method1_4x, 1, 4.0, 2);
VX_BENCH_CODEC(method4_4x, 4, 4.0, 1);
VX_BENCH_CODEC(method5_4x, 5, 4.0, 1);
VX_BENCH_CODEC(method6_4x, 6, 4.0, 1);
VX_BENCH_CODEC(method7_4x, 7, 4.0, 1);

}  // namespace

BENCHMARK_MAIN();

// Reading and demultiplexing every part of a 64 MiB native file, next to a
// memcpy of the same bytes.
#include <benchmark/benchmark.h>

#include <cstring>
#include <random>
#include <vector>

#include "format/container/locked_container.h"

namespace vx {
namespace {

// Measures how fast the parts of a container can be opened and read channel by channel. TheFile
// writes a synthetic file of 64 parts with three channels each, filled with random bytes, and
// keeps it in memory together with the size of its largest channel. BM_ReadEveryPart opens that
// file in each iteration and copies every channel into one reused sink; BM_MemcpySameBytes copies
// the same bytes flat as the yardstick. The payload is never decoded, so it need not be valid
// wavelet data.
constexpr int kPartsAcross = 8, kPartsDown = 8, kSegments = 3, kLayers = 6;
// 67108864 / (8 * 8 * 3) = 349525 bytes on average for a channel, which brings the total to about
// 64 MiB.
constexpr uint32_t kSegmentBytes = (64u << 20) / (kPartsAcross * kPartsDown * kSegments);

struct File {
  std::vector<uint8_t> bytes;
  uint32_t largest_channel = 0;
};

const File& TheFile() {
  // Built once, on first use, and with a fixed seed, so both benchmarks see the same bytes. Any
  // failure aborts, as a partly built file would give meaningless times.
  static const File file = [] {
    File f;
    std::mt19937 rng(9);
    CLockedWriter w;
    ContainerHeader h;
    h.version = 10;
    ImageInfo info;
    info.rect = Rect(0, 0, 512 * kPartsDown, 512 * kPartsAcross);
    info.part_count = kPartsAcross * kPartsDown;
    info.block.kind = 4;
    if (w.Create().failed() || w.SetHeader(h).failed() || w.SetImageInfo(0, info).failed()) std::abort();
    for (uint32_t j = 0; j < info.part_count; ++j) {
      PartInfo p;
      // Parts are numbered row by row and Rect takes top, left, bottom, right. Part 10 is in row
      // 1, column 2: Rect(512, 1024, 1024, 1536).
      p.rect = Rect(512 * (j / kPartsAcross), 512 * (j % kPartsAcross), 512 * (j / kPartsAcross) + 512,
                    512 * (j % kPartsAcross) + 512);
      p.coded_width = p.coded_height = 512;
      p.segment_count = kSegments;
      p.coding_method = kCodingWavelet;
      if (w.SetPartInfo(0, j, p).failed()) std::abort();
      CByteStream* streams[kSegments];
      uint16_t counts[kSegments];
      uint32_t sizes[kSegments][kLayers];
      const uint32_t* size_ptrs[kSegments];
      for (int s = 0; s < kSegments; ++s) {
        // Channels of somewhat different sizes, layers growing toward the end.
        const uint32_t n = kSegmentBytes - 4096 + rng() % 8192;
        // n lies between 345429 and 353620, that is 4096 below the average to 4095 above it.
        std::vector<uint8_t> data(n);
        for (auto& b : data) b = static_cast<uint8_t>(rng());
        auto* st = new CPagedMemoryStream();
        uint32_t m = n;
        if (st->Write(data.data(), &m).failed()) std::abort();
        streams[s] = st;
        counts[s] = kLayers;
        uint32_t left = n;
        for (int l = 0; l < kLayers; ++l) {
          // The divisor runs 7, 6, 5, 4, 3, so the first five layers are about equal and the last
          // takes the rest, about twice as much. For n = 350000 that is five times 50000 and then
          // 100000. Taking the remainder makes the sizes add up to n whatever the rounding.
          sizes[s][l] = l == kLayers - 1 ? left : left / (kLayers - l + 1);
          left -= sizes[s][l];
        }
        size_ptrs[s] = sizes[s];
        // Kept for the reader, which sizes its sink by it.
        f.largest_channel = std::max(f.largest_channel, n);
      }
      if (w.SetPartData(0, j, streams, counts, size_ptrs, 1).failed()) std::abort();
    }
    uint32_t size = 0;
    if (w.GetSize(&size).failed()) std::abort();
    f.bytes.resize(size);
    CMemoryStream sink(f.bytes.data(), size);
    uint32_t n = size;
    // n goes in as the number of bytes wanted and comes back as the number delivered, so a short
    // read is caught as well as a failure.
    if (w.ReadOutput(&sink, &n).failed() || n != size) std::abort();
    return f;
  }();
  return file;
}

void BM_ReadEveryPart(benchmark::State& state) {
  const File& f = TheFile();
  CMemoryStream source(const_cast<uint8_t*>(f.bytes.data()), static_cast<uint32_t>(f.bytes.size()));
  CMemoryStream sink;
  // One allocation ahead of the loop, large enough for the biggest channel, so that no memory is
  // requested for the sink while timing.
  if (sink.Allocate(f.largest_channel).failed()) std::abort();
  uint64_t bytes = 0;
  for (auto _ : state) {
    CLockedContainer c;  // a fresh reader each time: nothing is demultiplexed yet
    if (c.Open(&source).failed()) std::abort();
    for (uint32_t j = 0; j < kPartsAcross * kPartsDown; ++j) {
      for (uint32_t ch = 0; ch < kSegments; ++ch) {
        if (c.ReadPartData(0, j, ch, &sink).failed()) std::abort();
        bytes += sink.end;
      }
    }
    benchmark::DoNotOptimize(sink.data());
  }
  // The rate is based on the file size, container overhead included, so that it compares directly
  // with the memcpy below.
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
  // bytes has grown over the whole run, so dividing by the iterations gives the channel data of
  // one pass.
  state.counters["channel_bytes"] = static_cast<double>(bytes / state.iterations());
}
BENCHMARK(BM_ReadEveryPart)->Unit(benchmark::kMillisecond);

void BM_MemcpySameBytes(benchmark::State& state) {
  const File& f = TheFile();
  std::vector<uint8_t> out(f.bytes.size());
  for (auto _ : state) {
    std::memcpy(out.data(), f.bytes.data(), f.bytes.size());
    benchmark::DoNotOptimize(out.data());
    benchmark::ClobberMemory();
  }
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations()) * static_cast<int64_t>(f.bytes.size()));
}
BENCHMARK(BM_MemcpySameBytes)->Unit(benchmark::kMillisecond);

}  // namespace
}  // namespace vx

BENCHMARK_MAIN();

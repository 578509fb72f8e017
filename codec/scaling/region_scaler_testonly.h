// Test support for the region scaler: planar test images and a driver that
// runs a whole target through a scaler the way the coding stages do, each
// worker on a thread of its own when asked.
#pragma once

#include <algorithm>
#include <cstdlib>
#include <cstring>
#include <thread>
#include <vector>

#include "imagemodel/sample_buffer.h"
#include "scaling/region_scaler.h"
#include "scaling/tile_grid.h"

namespace vx::test {

// A planar image with a top-down view over it.
struct TestImage {
  TestImage(u16 planes, i16 bits, int w, int h)
      : buffer(planes, bits, static_cast<u32>(w) * static_cast<u32>(h)), width(w), height(h) {
    if (buffer.Allocate().failed()) std::abort();
    view.InitFromBuffer(Rect(0, 0, h, w), &buffer);
  }
  TestImage(const TestImage&) = delete;
  TestImage& operator=(const TestImage&) = delete;

  u32 Get(u16 c, int x, int y) const {
    const u8* p = view.SampleAddress(c, x, y);
    if (buffer.bytes_per_sample() == 1) return *p;
    u16 v;
    std::memcpy(&v, p, 2);
    return v;
  }
  void Set(u16 c, int x, int y, u32 v) {
    u8* p = view.SampleAddress(c, x, y);
    if (buffer.bytes_per_sample() == 1) {
      *p = static_cast<u8>(v);
    } else {
      const u16 s = static_cast<u16>(v);
      std::memcpy(p, &s, 2);
    }
  }
  // Smooth gradients with some texture over the range of the depth (signed
  // depths from -max to max).
  void FillPattern(u32 seed) {
    const bool is_signed = buffer.bits() < 0;
    const int magnitude = is_signed ? -buffer.bits() - 1 : buffer.bits();
    const i64 max = (i64{1} << magnitude) - 1;
    u32 state = seed * 2654435761u + 1;
    for (u16 c = 0; c < buffer.plane_count(); ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          state = state * 1103515245u + 12345u;
          const i64 smooth = (x * 7 + y * 3 + c * 50) % 200;
          const i64 noise = (state >> 16) % 56;
          const i64 v =
              is_signed ? ((smooth + noise) * 2 * max) / 255 - max : ((smooth + noise) * max) / 255;
          Set(c, x, y, static_cast<u32>(v));
        }
  }
  void FillAll(u32 v) {
    for (u16 c = 0; c < buffer.plane_count(); ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) Set(c, x, y, v);
  }
  std::vector<u32> Samples() const {
    std::vector<u32> out;
    for (u16 c = 0; c < buffer.plane_count(); ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) out.push_back(Get(c, x, y));
    return out;
  }

  CPlanarBuffer buffer;
  ImageView view;
  int width;
  int height;
};

// One tile on one worker, as a coding stage drives it: SetTile, then Step
// until the state is 1 or 4, giving the source and the target when asked.
inline Status RunTile(CRegionScaler* scaler, u16 index, const Rect& tile, const ImageView& source,
                      const ImageView& target, Rect* source_rect = nullptr) {
  Rect src;
  Status s = scaler->SetTile(&src, tile, index);
  if (source_rect) *source_rect = src;
  if (s.failed()) return s;
  for (int guard = 0; guard < 1000; ++guard) {
    u32 state = 0xFFFFFFFF;
    s = scaler->Step(&state, index);
    if (s.failed()) return s;
    if (state == kWorkerIdle || state == kWorkerNothingToDo) return kStatusOk;
    if (state == kWorkerWantsSource) s = scaler->SetSource(source.SubView(src), index);
    if (state == kWorkerWantsTarget) s = scaler->SetTarget(target.SubView(tile), index);
    if (s.failed()) return s;
  }
  return 0xDEAD;  // the worker never finished
}

// Every tile of the target (tile x tile, row-major) through the scaler, tile
// i on worker i mod workers; each worker on its own thread when `threads`.
inline Status ScaleImage(CRegionScaler* scaler, u16 workers, const TestImage& source,
                         TestImage* target, bool threads, u32 tile = 256) {
  CTileGrid grid(tile, tile);
  if (grid.SetRect(target->view.rect).failed()) return 4;
  std::vector<u32> status(workers, 0);
  auto stage = [&](u16 index) {
    for (u32 i = index; i < grid.Count(); i += workers) {
      const Status s = RunTile(scaler, index, grid.TileRect(i), source.view, target->view);
      if (s.failed()) {
        status[index] = s.code();
        return;
      }
    }
  };
  if (threads) {
    std::vector<std::thread> pool;
    for (u16 w = 0; w < workers; ++w) pool.emplace_back(stage, w);
    for (auto& t : pool) t.join();
  } else {
    for (u16 w = 0; w < workers; ++w) stage(w);
  }
  for (u32 s : status)
    if (s != 0) return s;
  return kStatusOk;
}

// Sets a scaler up as the coding session does.
inline Status ConfigureScaler(CRegionScaler* scaler, ColorMode mode, u16 extra, const Rect& source,
                              const Rect& target, u32 tile = 256) {
  scaler->SetMode(0);
  scaler->SetFormat(mode, extra);
  scaler->SetWorkerParams(kTilingByCaller, kChannelsInTurn);
  scaler->SetRect(Rect(0, 0, std::min<i32>(target.Height(), static_cast<i32>(tile)),
                       std::min<i32>(target.Width(), static_cast<i32>(tile))));
  return scaler->Render(source, target, target, Rect());
}

}  // namespace vx::test

// Test helpers of the resamplers: images of any depth and layout with their
// views, sample access, a hash of the samples and the factory protocol.
#pragma once

#include <cstdint>
#include <cstring>
#include <memory>
#include <random>
#include <algorithm>
#include <cstdlib>
#include <vector>

#include "imagemodel/geometry.h"
#include "imagemodel/image_op.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/resampler.h"
#include "testsupport/png.h"

namespace vx::test {

// An owned image of w x h samples in `channels` planes of depth `bits`,
// interleaved or planar, with a top-down (or bottom-up) view of all of it.
struct RsImage {
  int w = 0, h = 0, channels = 0, bits = 8, bytes = 1;
  std::unique_ptr<CSampleBuffer> buffer;
  ImageView view;

  RsImage(int width, int height, int chans, int depth, bool planar = true, bool bottom_up = false)
      : w(width), h(height), channels(chans), bits(depth), bytes((std::abs(depth) + 7) / 8) {
    const u32 count = u32(width) * u32(height);
    if (planar || chans == 1)
      buffer = std::make_unique<CPlanarBuffer>(u16(chans), i16(depth), count);
    else
      buffer = std::make_unique<CInterleavedBuffer>(u16(chans), i16(depth), count);
    if (buffer->Allocate().failed()) std::abort();
    u16 map[kMaxChannels];
    for (u32 c = 0; c < kMaxChannels; ++c) map[c] = u16(c);
    view.Init(Rect(0, 0, height, width), buffer.get(), width * buffer->pixel_stride(), u32(height),
              u16(chans), map, bottom_up ? 1 : 0);
  }
  u8* Address(int c, int x, int y) const { return view.SampleAddress(u16(c), x, y); }
  int64_t Get(int c, int x, int y) const {
    const u8* p = Address(c, x, y);
    if (bytes == 1) return bits < 0 ? int64_t(int8_t(*p)) : int64_t(*p);
    if (bytes == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return bits < 0 ? int64_t(int16_t(v)) : int64_t(v);
    }
    uint32_t v;
    std::memcpy(&v, p, 4);
    return bits < 0 ? int64_t(int32_t(v)) : int64_t(v);
  }
  void Set(int c, int x, int y, int64_t value) const {
    std::memcpy(Address(c, x, y), &value, size_t(bytes));
  }
  void FillAll(int64_t value) const {
    for (int c = 0; c < channels; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) Set(c, x, y, value);
  }
  // Row-major samples of one channel.
  std::vector<int64_t> Channel(int c) const {
    std::vector<int64_t> v;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) v.push_back(Get(c, x, y));
    return v;
  }
  void SetChannel(int c, const std::vector<int64_t>& v) const {
    size_t i = 0;
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(c, x, y, v[i++]);
  }
  // FNV-1a over every sample of every channel, in image order.
  uint64_t Hash() const {
    uint64_t hsh = 1469598103934665603ull;
    for (int c = 0; c < channels; ++c)
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
          const uint64_t v = uint64_t(Get(c, x, y));
          for (int b = 0; b < 8; ++b) hsh = (hsh ^ ((v >> (8 * b)) & 0xFF)) * 1099511628211ull;
        }
    return hsh;
  }
  bool SameAs(const RsImage& o) const {
    if (o.w != w || o.h != h || o.channels != channels) return false;
    for (int c = 0; c < channels; ++c)
      if (Channel(c) != o.Channel(c)) return false;
    return true;
  }
};

// Uniform noise over [lo, hi] in every channel.
inline void FillNoise(const RsImage& img, int64_t lo, int64_t hi, uint32_t seed) {
  std::mt19937 rng(seed);
  std::uniform_int_distribution<int64_t> d(lo, hi);
  for (int c = 0; c < img.channels; ++c)
    for (int y = 0; y < img.h; ++y)
      for (int x = 0; x < img.w; ++x) img.Set(c, x, y, d(rng));
}

// A w x h crop at (x0, y0) of a corpus image (channels as stored), 8-bit.
inline std::unique_ptr<RsImage> CorpusCrop(const char* name, int x0, int y0, int w, int h,
                                           bool planar = true) {
  Image png;
  if (!LoadCorpusImage(name, &png)) return nullptr;
  auto img = std::make_unique<RsImage>(w, h, png.channels, 8, planar);
  for (int c = 0; c < png.channels; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x)
        img->Set(c, x, y, png.at((x0 + x) % png.width, (y0 + y) % png.height, c));
  return img;
}

// The factory protocol: create, prepare when asked, process, delete.
inline Status Resample(ResampleMethod method, const RsImage& src, const RsImage& dst,
                       bool prepare = true) {
  CImageOp* op = CreateResampler(method, u16(src.bytes));
  if (op == nullptr) return kStatusOutOfMemory;
  Status s = kStatusOk;
  if (prepare && op->NeedsPrepare()) s = op->Prepare(src.view.rect, dst.view.rect);
  if (s.ok()) s = op->ProcessImages(src.view, dst.view);
  if (op->IsTransient()) delete op;
  return s;
}

}  // namespace vx::test

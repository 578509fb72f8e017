// Test helpers of the enlargement engines: planes of a given bit depth with
// their views, filled from and read into reference planes, test images, and
// the runs and checks every engine goes through.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <random>
#include <string>

#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/enlarge_reference_testonly.h"
#include "testsupport/png.h"

namespace vx::test {

// One owned plane of w x h samples of `bits` depth (kBytes wide) and a view.
template <int kBytes>
struct TestPlane {
  int w, h, bits;
  std::unique_ptr<CPlaneBuffer> buffer;
  ImageView view;

  TestPlane(int width, int height, int depth)
      : w(width),
        h(height),
        bits(depth),
        buffer(std::make_unique<CPlaneBuffer>(static_cast<i16>(depth), u32(width) * u32(height))) {
    if (buffer->Allocate().failed()) std::abort();
    view.InitFromBuffer(Rect(0, 0, height, width), buffer.get());
  }
  u8* Address(int x, int y) const {
    return buffer->PlaneData(0) + (std::ptrdiff_t(y) * w + x) * kBytes;
  }
  int64_t Get(int x, int y) const {
    const u8* p = Address(x, y);
    if constexpr (kBytes == 1) return bits < 0 ? int64_t(int8_t(*p)) : int64_t(*p);
    if constexpr (kBytes == 2) {
      uint16_t v;
      std::memcpy(&v, p, 2);
      return bits < 0 ? int64_t(int16_t(v)) : int64_t(v);
    }
    if constexpr (kBytes == 4) {
      uint32_t v;
      std::memcpy(&v, p, 4);
      return bits < 0 ? int64_t(int32_t(v)) : int64_t(v);
    }
  }
  void Set(int x, int y, int64_t value) const {
    std::memcpy(Address(x, y), &value, kBytes);  // little-endian low bytes
  }
  void Load(const RefPlane& p) const {
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) Set(x, y, p.at(x, y));
  }
  RefPlane Read() const {
    RefPlane p(w, h);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) p.at(x, y) = Get(x, y);
    return p;
  }
  void FillBytes(u8 byte) const { std::memset(buffer->PlaneData(0), byte, size_t(w) * h * kBytes); }
};

inline void DepthRange(int bits, int64_t* lo, int64_t* hi) {
  if (bits > 0) {
    *lo = 0;
    *hi = (int64_t{1} << bits) - 1;
  } else {
    *lo = 1 - (int64_t{1} << (-bits - 1));
    *hi = (int64_t{1} << (-bits - 1)) - 1;
  }
}

// Uniform noise over the range, or (smooth) a few blurred blobs with mild
// noise so that flat and busy blocks both occur.
inline RefPlane RandomPlane(int w, int h, int bits, uint32_t seed, bool smooth) {
  int64_t lo, hi;
  DepthRange(bits, &lo, &hi);
  std::mt19937 rng(seed);
  RefPlane p(w, h);
  if (!smooth) {
    std::uniform_int_distribution<int64_t> d(lo, hi);
    for (auto& v : p.s) v = d(rng);
    return p;
  }
  std::uniform_real_distribution<double> u(0, 1);
  const double cx = u(rng) * w, cy = u(rng) * h, fx = 0.1 + u(rng) * 0.4, fy = 0.1 + u(rng) * 0.4;
  const int64_t noise = std::max<int64_t>(1, (hi - lo) / 200);
  std::uniform_int_distribution<int64_t> n(-noise, noise);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const double t = 0.5 + 0.25 * std::sin((x - cx) * fx) + 0.2 * std::cos((y - cy) * fy) +
                       ((x / 7 + y / 5) % 3 == 0 ? 0.05 : 0.0);
      int64_t v = lo + int64_t(t * double(hi - lo)) + n(rng);
      p.at(x, y) = std::clamp(v, lo, hi);
    }
  }
  return p;
}

// Channel 0 of a crop of a corpus image, its 8-bit samples mapped onto the
// depth: unsigned depths scale up (or down), signed ones are centred.
inline bool CorpusPlane(const std::string& name, int x0, int y0, int w, int h, int bits,
                        RefPlane* out) {
  Image img;
  if (!LoadCorpusImage(name, &img)) return false;
  w = std::min(w, img.width - x0);
  h = std::min(h, img.height - y0);
  if (w <= 0 || h <= 0) return false;
  int64_t lo, hi;
  DepthRange(bits, &lo, &hi);
  *out = RefPlane(w, h);
  for (int y = 0; y < h; ++y) {
    for (int x = 0; x < w; ++x) {
      const int64_t v = img.at(x0 + x, y0 + y, 0);
      out->at(x, y) = lo + (v * (hi - lo)) / 255;
    }
  }
  return true;
}

// The 2x enlargement of src by an engine of kBytes-wide samples (status 0
// expected), into a target whose every sample must be written.
template <template <int> class Engine, int kBytes>
RefPlane RunEnlarger(Engine<kBytes>* e, const RefPlane& src, int bits) {
  TestPlane<kBytes> s(src.w, src.h, bits);
  TestPlane<kBytes> t(2 * src.w, 2 * src.h, bits);
  s.Load(src);
  t.FillBytes(0x5A);
  EXPECT_EQ(e->Enlarge(s.view, t.view).code(), 0u);
  return t.Read();
}

inline ::testing::AssertionResult SamePlane(const RefPlane& a, const RefPlane& b) {
  if (a.w != b.w || a.h != b.h) return ::testing::AssertionFailure() << "sizes differ";
  for (int y = 0; y < a.h; ++y)
    for (int x = 0; x < a.w; ++x)
      if (a.at(x, y) != b.at(x, y))
        return ::testing::AssertionFailure() << "first difference at (" << x << ", " << y
                                             << "): " << a.at(x, y) << " vs " << b.at(x, y);
  return ::testing::AssertionSuccess();
}

// Every source sample at least margin samples inside the source became a
// 2 x 2 block of itself in the target (a flat region).
inline ::testing::AssertionResult BlocksRepeatSource(const RefPlane& t, const RefPlane& src,
                                                     int margin) {
  for (int y = margin; y < src.h - margin; ++y)
    for (int x = margin; x < src.w - margin; ++x)
      for (int j = 0; j < 2; ++j)
        for (int i = 0; i < 2; ++i)
          if (t.at(2 * x + i, 2 * y + j) != src.at(x, y))
            return ::testing::AssertionFailure()
                   << "target (" << 2 * x + i << ", " << 2 * y + j << ") is "
                   << t.at(2 * x + i, 2 * y + j) << ", source (" << x << ", " << y << ") is "
                   << src.at(x, y);
  return ::testing::AssertionSuccess();
}

// A bottom-up pair of views is processed in stored order (the same stored
// samples as the top-down pair), and on windows of larger planes (40 x 30
// and 70 x 60, src at (5, 3), its target at (4, 7)) only the target window
// is written.
template <template <int> class Engine, int kBytes>
void CheckStoredOrderAndWindows(Engine<kBytes>* e, const RefPlane& src, int bits) {
  const int w = src.w, h = src.h;
  TestPlane<kBytes> s(w, h, bits), t1(2 * w, 2 * h, bits), t2(2 * w, 2 * h, bits);
  s.Load(src);
  ASSERT_EQ(e->Enlarge(s.view, t1.view).code(), 0u);
  ImageView sb, tb;
  sb.Init(s.view.rect, s.buffer.get(), s.view.row_stride, h, 1, nullptr, 1);
  tb.Init(t2.view.rect, t2.buffer.get(), t2.view.row_stride, 2 * h, 1, nullptr, 1);
  ASSERT_EQ(e->Enlarge(sb, tb).code(), 0u);
  EXPECT_TRUE(SamePlane(t1.Read(), t2.Read()));
  TestPlane<kBytes> big_s(40, 30, bits), big_t(70, 60, bits);
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) big_s.Set(x + 5, y + 3, src.at(x, y));
  big_t.FillBytes(0);
  ASSERT_EQ(e->Enlarge(big_s.view.SubView(Rect(3, 5, 3 + h, 5 + w)),
                       big_t.view.SubView(Rect(7, 4, 7 + 2 * h, 4 + 2 * w)))
                .code(),
            0u);
  const RefPlane want = t1.Read();
  for (int y = 0; y < 60; ++y) {
    for (int x = 0; x < 70; ++x) {
      const bool inside = y >= 7 && y < 7 + 2 * h && x >= 4 && x < 4 + 2 * w;
      ASSERT_EQ(big_t.Get(x, y), inside ? want.at(x - 4, y - 7) : 0) << x << "," << y;
    }
  }
}

}  // namespace vx::test

// Test helpers for the converter tests: small images in planar or
// interleaved buffers with typed sample access, palettes from a list of
// entries and an owning converter pointer.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <memory>
#include <vector>

#include "imagemodel/geometry.h"
#include "imagemodel/palette.h"
#include "imagemodel/pixel_converter.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx::pixtest {

struct TestImage {
  std::unique_ptr<CSampleBuffer> buffer;
  ImageView view;
  i16 bits;

  // A top-down image of w x h with `planes` channels; planar or interleaved.
  TestImage(u16 planes, i16 sample_bits, i32 w, i32 h, bool planar = true) : bits(sample_bits) {
    const u32 count = static_cast<u32>(w * h);
    if (planar || planes == 1) {
      buffer.reset(new CPlanarBuffer(planes, sample_bits, count));
    } else {
      buffer.reset(new CInterleavedBuffer(planes, sample_bits, count));
    }
    if (buffer->Allocate().failed()) std::abort();
    view.InitFromBuffer(Rect(0, 0, h, w), buffer.get());
  }

  static i32 Read(const u8* p, u16 bytes, i16 bits) {
    if (bytes == 1) return *p;
    if (bytes == 2) {
      u16 v;
      std::memcpy(&v, p, 2);
      return bits < 0 ? static_cast<i16>(v) : v;
    }
    u32 v;
    std::memcpy(&v, p, 4);
    return static_cast<i32>(v);
  }
  static void Write(u8* p, u16 bytes, i32 v) {
    if (bytes == 1) {
      *p = static_cast<u8>(v);
    } else if (bytes == 2) {
      const u16 s = static_cast<u16>(v);
      std::memcpy(p, &s, 2);
    } else {
      const u32 s = static_cast<u32>(v);
      std::memcpy(p, &s, 4);
    }
  }
  i32 Get(u16 c, i32 x, i32 y) const {
    return Read(view.SampleAddress(c, x, y), buffer->bytes_per_sample(), bits);
  }
  void Set(u16 c, i32 x, i32 y, i32 v) { Write(view.SampleAddress(c, x, y), buffer->bytes_per_sample(), v); }
  void Fill(i32 v) {
    for (u16 c = 0; c < view.channel_count; ++c)
      for (i32 y = 0; y < view.rect.Height(); ++y)
        for (i32 x = 0; x < view.rect.Width(); ++x) Set(c, x, y, v);
  }
};

// Gives the palette exactly the entries e.
inline void SetEntries(Palette& p, const std::vector<PaletteEntry>& e) {
  p.count = static_cast<u16>(e.size());
  ASSERT_EQ(p.AllocateEntries().code(), 0u);
  for (size_t i = 0; i < e.size(); ++i) p.entries[i] = e[i];
}

// Deletes the converter it holds.
struct Owned {
  CPixelConverter* c;
  explicit Owned(CPixelConverter* p) : c(p) {}
  ~Owned() { delete c; }
  CPixelConverter* operator->() const { return c; }
};

}  // namespace vx::pixtest

// Test support of the encoder's C operations: a source image laid out in a
// caller's memory as a pixel format word says, and the whole call sequence
// from CreateEncoder to the last ReadOutput.
#pragma once

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

#include "engine/api/pixel_format.h"
#include "engine/encode/encode_stage_testonly.h"
#include "engine/vx_codec.h"

namespace vx::enctest {

// The source's samples in the caller's memory: the rectangle at (x0, y0)
// of planes `columns` wide (whole-image addressing), row order and layout
// as the word says.
struct CallerImage {
  // Planes start at the whole image's origin, so x0 columns to the left are allocated too, and y0
  // rows above when the word is top-down. Bytes that no sample lands on keep the 0xA5 fill.
  CallerImage(const Source& src, u32 word, int x0 = 0, int y0 = 0, int pad = 0)
      : word(word), x0(x0), y0(y0) {
    EXPECT_EQ(DecodePixelFormat(word, &f), kCodecOk);
    const int w = src.width, h = src.height;
    const u16 C = f.colors, T = f.components, E = src.extras;
    const u16 cb = f.ColorBytes(), eb = f.ExtraBytes();
    const int columns = x0 + w;
    const int rows = (f.bottom_up ? 0 : y0) + h;
    // Takes a byte offset, not a sample index. An odd pad can put a 16-bit sample at an odd
    // address, which is why it goes through memcpy.
    auto put = [](std::vector<u8>& plane, size_t at, u16 bytes, u32 v) {
      if (bytes == 1) {
        plane[at] = static_cast<u8>(v);
      } else {
        const u16 s = static_cast<u16>(v);
        std::memcpy(&plane[at], &s, 2);
      }
    };
    // Channels are numbered with the C colours first and the extras after them, so k = C is extra
    // 0.
    auto sample = [&](u16 k, int x, int y) {
      return k < C ? GetSample(src.colour_view, k, x, y) : GetSample(src.extra_view, k - C, x, y);
    };
    // Bottom-up puts image row 0 in the last memory row and leaves y0 out: with h = 4, y = 0 lands
    // in row 3. Top-down with y0 = 2 puts it in row 2.
    auto row_of = [&](int y) { return f.bottom_up ? h - 1 - y : y0 + y; };
    // Adds one entry to both strides and memory, so the two share an index. The stride is in
    // bytes: 10 columns of 3 two-byte components with pad 4 give 64.
    auto make_plane = [&](int comps, u16 bytes) {
      const int stride = columns * comps * bytes + pad;
      strides.push_back(stride);
      memory.emplace_back(static_cast<size_t>(stride) * rows, 0xA5);
      return stride;
    };
    if (f.layout != kLayoutMixed) {
      // Each pixel has T + E slots but only C + E samples are written, so when T exceeds C some
      // slots keep the fill.
      const u16 n = static_cast<u16>(T + E);
      if (f.layout == kLayoutInterleaved) {
        const int stride = make_plane(n, cb);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (u16 k = 0; k < C + E; ++k)
              put(memory[0], static_cast<size_t>(row_of(y)) * stride + (static_cast<size_t>(x0 + x) * n + f.channel_map[k]) * cb,
                  cb, sample(k, x, y));
      } else {
        for (u16 i = 0; i < n; ++i) make_plane(1, cb);
        for (u16 i = 1; i < n; ++i) strides[i] = 0x7777;  // only stride 0 counts
        const int stride = strides[0];
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x)
            for (u16 k = 0; k < C + E; ++k)
              put(memory[f.channel_map[k]], static_cast<size_t>(row_of(y)) * stride + static_cast<size_t>(x0 + x) * cb, cb,
                  sample(k, x, y));
      }
    } else {
      const u16 P = f.planes;
      if (P > 0) {
        const int stride = make_plane(T, cb);
        for (int y = 0; y < h; ++y)
          for (int x = 0; x < w; ++x) {
            for (u16 k = 0; k < C; ++k)
              put(memory[0], static_cast<size_t>(row_of(y)) * stride + (static_cast<size_t>(x0 + x) * T + f.channel_map[k]) * cb,
                  cb, sample(k, x, y));
            // The first extra doubles as alpha here. It goes in the slot channel_map[3] names, at
            // the colour sample width rather than the extras' width.
            if (f.alpha && E > 0)
              put(memory[0], static_cast<size_t>(row_of(y)) * stride + (static_cast<size_t>(x0 + x) * T + f.channel_map[3]) * cb,
                  cb, sample(C, x, y));
          }
      }
      // Extra 0 gets no plane of its own once it is stored as alpha. With E = 3 and alpha set,
      // extras 1 and 2 go to memory[P] and memory[P + 1].
      const u16 first = f.alpha && E > 0 ? 1 : 0;
      int extra_stride = 0;
      for (u16 j = first; j < E; ++j) {
        const int s = make_plane(1, eb);
        if (j == first) extra_stride = s;
      }
      if (E > first) {
        // Only entry P holds the extras' real stride. Later entries are overwritten with a wrong
        // value, so a reader that used them would go astray.
        for (size_t i = P; i < strides.size(); ++i) strides[i] = i == P ? extra_stride : 0x7777;
        for (u16 j = first; j < E; ++j)
          for (int y = 0; y < h; ++y)
            for (int x = 0; x < w; ++x)
              put(memory[P + j - first], static_cast<size_t>(row_of(y)) * extra_stride + static_cast<size_t>(x0 + x) * eb, eb,
                  sample(C + j, x, y));
      } else if (f.alpha && E > 0) {
        // The encoder's own alpha plane takes the row stride of entry P.
        strides.push_back(columns * eb + pad);
      }
    }
    for (auto& m : memory) planes.push_back(m.data());
    // Without any plane the list still gets one null entry, and strides is then filled up so that
    // each plane has a stride entry.
    if (planes.empty()) planes.push_back(nullptr);
    while (strides.size() < planes.size()) strides.push_back(0);
  }
  u32 word;
  int x0, y0;
  PixelFormatInfo f;
  std::vector<std::vector<u8>> memory;
  // Points into memory, so a copied CallerImage would still refer to the buffers of the object it
  // was copied from.
  std::vector<const void*> planes;
  std::vector<i32> strides;
};

struct EncodeOptionsSet {
  u32 method = 0;
  u32 band_mode = 0;
  u32 step_mode = 0;
  // Moves the stored rectangle relative to the source one; its size stays that of the source.
  int stored_dx = 0, stored_dy = 0;  // stored rectangle's offset
};

// After a failure, where names the call that failed; after a full run it is "read", the last step.
struct ApiResult {
  CodecError error = kCodecOk;
  const char* where = "";
  Bytes file;
};

// Fills three tables of 256 bytes, so entry 5 lands at 5, 261 and 517. The result points into rgb
// and pointers, which must outlive it, and p.count must not exceed 256.
inline ApiPalette ApiPaletteOf(const Palette& p, std::vector<u8>* rgb, void** pointers) {
  rgb->assign(3 * 256, 0);
  for (u16 i = 0; i < p.count; ++i) {
    (*rgb)[i] = p.entries[i].red;
    (*rgb)[256 + i] = p.entries[i].green;
    (*rgb)[512 + i] = p.entries[i].blue;
  }
  pointers[0] = rgb->data();
  pointers[1] = rgb->data() + 256;
  pointers[2] = rgb->data() + 512;
  return ApiPalette{p.count, 2, pointers, 0xFFFF, nullptr};
}

// The whole call sequence for one image. In band mode the regions asked
// for are cut from the caller image and handed over one by one.
inline ApiResult EncodeThroughApi(const Source& src, const CallerImage& img, const EncodeOptionsSet& o) {
  ApiResult r;
  CodecHandle h = 0;
  // Overwrites error and where on each call, even on success. No further step may go through it
  // after a failure, or the error would be lost.
  auto fail = [&r](CodecError e, const char* where) {
    r.error = e;
    r.where = where;
    return e != kCodecOk;
  };
  if (fail(CreateEncoder(&h), "create")) return r;
  EncodeOutputParams out{sizeof(EncodeOutputParams), 0, 0};
  EncodeOptions opt{sizeof(EncodeOptions), o.method, o.band_mode, kScaleTurbo};
  std::vector<u8> rgb;
  void* pointers[3];
  ApiPalette pal{};
  if (src.palette.count > 0) pal = ApiPaletteOf(src.palette, &rgb, pointers);
  ImageSetup setup{};
  setup.size = sizeof(ImageSetup);
  setup.source_x = img.x0;
  setup.source_y = img.y0;
  setup.source_width = src.width;
  setup.source_height = src.height;
  setup.stored_x = img.x0 + o.stored_dx;
  setup.stored_y = img.y0 + o.stored_dy;
  setup.stored_width = src.width;
  setup.stored_height = src.height;
  setup.pixel_format = img.word;
  setup.extra_count = src.extras;
  setup.palette = src.palette.count > 0 ? &pal : nullptr;
  if (!fail(OpenEncodeOutput(h, &out), "open") && !fail(SetEncodeOptions(h, &opt), "options") &&
      !fail(BeginImage(h, &setup), "begin")) {
    EncodeStepParams step{sizeof(EncodeStepParams), img.planes.data(), img.strides.data(), o.step_mode, 0, 0, 0, 0, 0};
    // Rect takes top, left, bottom, right. The region fields are read only after BeginImage has
    // been given setup.
    Rect region(setup.region_y, setup.region_x, setup.region_y + setup.region_height,
                setup.region_x + setup.region_width);
    std::unique_ptr<Source> band;
    std::unique_ptr<CallerImage> band_img;
    // The guard ends the loop if progress never reaches 100, so a stuck encoder cannot hang the
    // test.
    for (int guard = 0; step.progress < 100 && guard < 1000000; ++guard) {
      if (o.band_mode == 1 && !region.IsEmpty()) {
        // A source of the region alone, at the origin of its own planes.
        band = std::make_unique<Source>(src.mode, src.extras, region.Width(), region.Height());
        // Regions use whole-image coordinates while the source views start at 0: with x0 = 10, a
        // region starting at column 14 is cut from column 4.
        const Rect rel = region.Offsetted(Point{-img.x0, -img.y0});
        if (src.colour_view.buffer) {
          EXPECT_EQ(band->colour_view.CopyFrom(src.colour_view.SubView(rel)), 0u);
        }
        if (src.extras) {
          EXPECT_EQ(band->extra_view.CopyFrom(src.extra_view.SubView(rel)), 0u);
        }
        // Declared outside the loop because step keeps raw pointers into it; the previous band is
        // released only after its WritePixels call has returned.
        band_img = std::make_unique<CallerImage>(*band, img.word);
        step.planes = band_img->planes.data();
        step.strides = band_img->strides.data();
      }
      if (fail(WritePixels(h, &step), "write")) break;
      region = Rect(step.next_y, step.next_x, step.next_y + step.next_height, step.next_x + step.next_width);
    }
    OutputSizeParams size{sizeof(OutputSizeParams), 0};
    if (r.error == kCodecOk && !fail(GetOutputSize(h, &size), "size")) {
      r.file.resize(size.output_size);
      ReadOutputParams read{sizeof(ReadOutputParams), 0, r.file.data()};
      fail(ReadOutput(h, &read), "read");
    }
  }
  // Reached on success and on any failure after creation, and leaves r as it was.
  EXPECT_EQ(DestroyEncoder(h), kCodecOk);
  return r;
}

}  // namespace vx::enctest

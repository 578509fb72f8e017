// One decoder instance of the stand-in ZEP library: input, output size,
// layout and palette, and the region decode with its progress callback.
#pragma once

#include <cstddef>
#include <cstdint>

#include "zep_format.h"

#ifdef _WIN32
#define ZEP_CDECL __cdecl
#else
#define ZEP_CDECL
#endif

namespace vx::zep {

// The progress callback: the value given with it, then percent 0..100.
// A nonzero low byte of the answer stops the decode.
using ProgressFn = uint32_t(ZEP_CDECL*)(uint32_t value, uint32_t percent);

enum class Layout { kNone, kIndex, kRgb, kRgba };

class Decoder {
 public:
  Decoder() = default;
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  ~Decoder();

  // The whole file; the bytes stay the caller's and must outlive the input.
  Status SetInput(const uint8_t* data, uint32_t n);
  // Describes the header of the bytes present (state: HeaderState).
  Status ParseHeader(const uint8_t* data, uint32_t n, int32_t* state, uint32_t* needed);
  Status GetImageSize(int32_t* width, int32_t* height, int32_t* bits) const;
  Status GetRasterSize(int32_t* width, int32_t* height) const;
  Status SetOutputSize(int32_t width, int32_t height);
  Status GetOutputSize(int32_t* width, int32_t* height) const;
  Status SetOutputFormat(int32_t code, int32_t a, int32_t b, int32_t c, int32_t d);
  Status SetPaletteOrder(int32_t a, int32_t b, int32_t c, int32_t d);
  Status SetPaletteMap(const uint8_t* palette, const uint8_t* flags, int32_t count);
  Status SetProgressCallback(ProgressFn fn, uint32_t value);
  // All of x, y, width, height 0: the whole output.
  Status DecodeRegion(uint8_t* out, int32_t x, int32_t y, int32_t width, int32_t height,
                      int32_t row_bytes);
  Status ReadPalette(uint8_t* out) const;
  // Ends decoding: the decoded raster is released.
  void End();

 private:
  Status EnsureRaster();
  Status RenderRgb(uint8_t* rgb, size_t stride, int32_t x, int32_t y, int32_t w, int32_t h);
  Status MapToPalette(const uint8_t* rgb, int32_t w, int32_t h, uint8_t* out, size_t row_bytes);
  bool Progress(uint32_t percent);

  const uint8_t* input_ = nullptr;
  uint32_t input_bytes_ = 0;
  bool described_ = false;
  Header header_;
  int32_t out_width_ = 0;
  int32_t out_height_ = 0;
  Layout layout_ = Layout::kNone;
  bool palette_given_ = false;
  uint8_t map_[256 * 3] = {};
  uint8_t flags_[256] = {};
  uint8_t in_use_[256 * 3] = {};
  bool in_use_valid_ = false;
  ProgressFn progress_ = nullptr;
  uint32_t progress_value_ = 0;
  uint8_t* raster_ = nullptr;
};

}  // namespace vx::zep

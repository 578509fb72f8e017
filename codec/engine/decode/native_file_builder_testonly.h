// Test-only: native files of one image coded the way the encoder codes them
// (tiles of a chosen size, padded to multiples of 8, the working sample
// formats of each image kind, lossless wavelet coding or deflate in Adam7
// order for indexed images), and a driver that decodes through a renderer
// the way the decode session does.
#pragma once

#include <cstdint>
#include <utility>
#include <vector>

#include "engine/decode/renderer.h"
#include "format/container/locked_container.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx::enginetest {

using Bytes = std::vector<u8>;

// Samples of a test image: planes[c][y * width + x]; colour planes first
// (grey 12 in 0..4095, everything else in 0..255; indexed: palette indices),
// then the extra channels.
struct TestImage {
  i32 width = 0;
  i32 height = 0;
  u32 kind = 4;  // ImageKind 0 to 6
  u16 extras = 0;
  std::vector<std::vector<u16>> planes;
  std::vector<PaletteEntry> palette;  // kind 3

  u16 ColorCount() const;
};

// A smooth photographic-looking test image of that kind (from the corpus
// photograph when present, else a pattern).
TestImage MakeImage(u32 kind, i32 width, i32 height, u16 extras = 0, u32 seed = 1);

// The file, tiles of tile x tile pixels (row by row). version: the header's
// format version. Empty when coding failed (tiles under 32 pixels a side do
// not code).
Bytes BuildNativeFile(const TestImage& image, i32 tile = 256, u32 version = 10);

// Several images in one file, each at its rectangle on the canvas (an image
// sequence when asked), with a pair table when pairs are given.
struct FileImage {
  TestImage image;
  Rect rect;
  u32 per_image = 0;
};
struct FileOptions {
  i32 tile = 256;
  u32 version = 10;
  bool sequence = false;
  std::vector<std::pair<u16, u16>> pairs;
};
Bytes BuildNativeFile(const std::vector<FileImage>& images, const FileOptions& options);

// A decode request as the session hands it to a renderer.
struct DecodeRequest {
  ColorMode mode = 16;
  i32 width = 0;   // output extent
  i32 height = 0;
  Rect area;       // empty: the whole output
  std::vector<u16> extras;
  Palette* palette = nullptr;
  u32 main_method = 6;
  u32 reduction_method = 0;
  // Fill the caller's planes with this before decoding (sentinel tests).
  u32 fill = 0;
  // Views over a buffer of each band's own size (copied into the area once
  // the band is done), as a caller in band mode supplies them.
  bool band_mode = false;
};

struct DecodeOutput {
  Status status;         // first failure (of set-up or a step)
  u32 stage = 0;         // 0 set-up, 1 steps, 2 finish
  i32 width = 0, height = 0;  // the area
  u16 colors = 0;        // channels of the colour output
  u16 bytes = 1;         // bytes per colour sample
  u16 extra_bytes = 1;
  std::vector<u8> color;                // interleaved, width x height x colors x bytes
  std::vector<std::vector<u8>> extra;   // one plane per extra channel
  std::vector<Rect> bands;              // in the order the renderer asked for them
  Rect written;
  u32 steps = 0;
  u32 progress_total = 0;
  bool progress_monotonic = true;
  bool bands_fit = true;  // every band within the renderer's GetDoneRect

  // Sample of colour channel k at (x, y), or of extra channel e.
  u32 At(i32 x, i32 y, u16 k) const;
  u32 ExtraAt(i32 x, i32 y, u16 e) const;
};

// Runs the session's sequence on the renderer (which it deletes) over an
// open container of the file.
DecodeOutput DecodeThrough(CRenderer* renderer, const Bytes& file, const DecodeRequest& request);

// Output sample bytes and channel counts of a mode.
u16 BytesOfMode(ColorMode mode);
u16 ExtraBytesOfMode(ColorMode mode);

}  // namespace vx::enginetest

// The interface's 16-bit pixel format word, its stored-mode codes and the
// interface palette record's conversions to and from the codec's Palette.
#pragma once

#include "engine/vx_codec.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx {

// PixelFormatCode values (bits 0-7 of the word).
enum : u32 {
  kFormatRGB = 0,
  kFormatBGR = 1,
  kFormatRGBX = 2,
  kFormatBGRX = 3,
  kFormatRGBA = 4,
  kFormatBGRA = 5,
  kFormatXRGB = 6,
  kFormatXBGR = 7,
  kFormatARGB = 8,
  kFormatABGR = 9,
  kFormatRGB555 = 10,
  kFormatRGB555Diffused = 11,
  kFormatIndexed = 12,
  kFormatIndexedDiffused = 13,
  kFormatGrey = 14,
  kFormatGrey12 = 15,
  kFormatRGBA4 = 16,
  kFormatExtrasOnly = 17,
  kFormatThreeBands = 18,
  kFormatCodeCount = 19,
};

// Plane layouts (bits 12-15).
enum : u32 { kLayoutMixed = 0, kLayoutPlanar = 1, kLayoutInterleaved = 2 };

// What a pixel format word says, in the codec's terms.
struct PixelFormatInfo {
  ColorMode color_mode = 0;
  u16 planes = 1;      // P: 0 for code 17, C for the planar and interleaved layouts
  u16 colors = 3;      // C: colour channels delivered
  u16 components = 3;  // T: components per pixel in the caller's memory
  // Memory position (component or plane) of delivered channel k: the C
  // colour channels, then the extra channels.
  u16 channel_map[kMaxChannels] = {};
  u16 color_bits = 8;
  u16 extra_bits = 8;
  u32 layout = kLayoutMixed;
  u32 planar = 0;        // layout 1
  u32 extra_planes = 1;  // layouts 0 and 1: extra channels in planes of their own
  u32 alpha = 0;         // the pixel has an alpha position (mixed layout only)
  u32 bottom_up = 0;

  u16 ColorBytes() const { return static_cast<u16>((color_bits + 7) / 8); }
  u16 ExtraBytes() const { return static_cast<u16>((extra_bits + 7) / 8); }
};

// 0, or -18006 for a code, row order or layout outside the tables (*out is
// then unspecified).
CodecError DecodePixelFormat(u32 word, PixelFormatInfo* out);

// Codes 10 and 11 (colour samples of 16 bits) deliver their extra channels
// at 8 bits only in the mixed layout: -18006 for extra channels in the
// planar or interleaved layout, else 0.
CodecError CheckExtraLayout(const PixelFormatInfo& info, u32 extra_count);

// PixelFormatCode of a stored image's ColorMode, or -18006 for a mode that
// no stored image has.
CodecError PixelFormatCodeOfMode(ColorMode mode);

// Fills the codec's palette from an interface palette: 0, -18004 out of
// memory, -18010 for a layout other than 0, 1, 2 (entries then allocated),
// -18000 for a null data pointer with entries to read. Counts above 65535
// are refused with -18010.
CodecError PaletteFromApi(const ApiPalette* api, Palette* palette);
// Writes the components of every entry into data in that layout: 0, -18010
// for an unknown layout, -18000 for null data with entries to write. The
// caller's count, special index and flags are not touched.
CodecError PaletteToApi(const Palette* palette, void* data, u32 layout);

}  // namespace vx

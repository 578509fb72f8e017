// The clamp tables and the elementary sample rules of the pixel-format
// conversions (widening, narrowing, 5-5-5 packing, luma and the reversible
// colour transform between RGB and Y/U/V), and the shared converters built
// from them.
#pragma once

#include <array>

#include "imagemodel/color_mode.h"
#include "imagemodel/types.h"

namespace vx {

class CPixelConverter;

namespace rules_internal {
constexpr std::array<u8, 512> MakeClampTable8() {
  std::array<u8, 512> t{};
  for (int i = 0; i < 512; ++i) {
    const int x = i < 384 ? i : i - 512;
    t[i] = static_cast<u8>(x < 0 ? 0 : x > 255 ? 255 : x);
  }
  return t;
}
constexpr std::array<i16, 1024> MakeClampTable16() {
  std::array<i16, 1024> t{};
  for (int i = 0; i < 1024; ++i) {
    const int s = i < 512 ? i : i - 1024;
    t[i] = static_cast<i16>(s < -255 ? -255 : s > 255 ? 255 : s);
  }
  return t;
}
}  // namespace rules_internal

// Entry i: x clamped to 0..255 with x = i below 384, i - 512 from 384. Indexed
// with the low nine bits of a value it clamps exactly for -128..383.
inline constexpr std::array<u8, 512> ClampTable8 = rules_internal::MakeClampTable8();
// Entry i: s clamped to -255..255 with s = i below 512, i - 1024 from 512.
// Indexed with the low ten bits: exact clamping for -512..511.
inline constexpr std::array<i16, 1024> ClampTable16 = rules_internal::MakeClampTable16();

// The clamps of every rule: the tables' values inside their windows, and
// saturation outside them, so that a value far out of range never wraps to
// its opposite.
constexpr u8 Clamp8(i32 v) { return static_cast<u8>(v < 0 ? 0 : v > 255 ? 255 : v); }
constexpr i16 Clamp9(i32 v) { return static_cast<i16>(v < -255 ? -255 : v > 255 ? 255 : v); }

// Rule 1, 8 to 12 bits: 255 -> 4095, 128 -> 2056.
constexpr u16 Widen8To12(u32 b) { return static_cast<u16>((b << 4) + (b >> 4)); }
// Rule 2, 8 to 16 bits: b x 257.
constexpr u16 Widen8To16(u32 b) { return static_cast<u16>(b * 257); }
// Rule 3, 12 to 8 bits: the low byte of x >> 4.
constexpr u8 Narrow12To8(u16 x) { return static_cast<u8>(x >> 4); }
// Rule 4, 12 to 16 bits: (x << 4) + (x >> 8), modulo 2^16.
constexpr u16 Widen12To16(u16 x) { return static_cast<u16>((u32{x} << 4) + (x >> 8)); }
// Rule 5, 16 to 8 bits: the high byte.
constexpr u8 Narrow16To8(u16 x) { return static_cast<u8>(x >> 8); }
// Rule 6, 16 to 12 bits.
constexpr u16 Narrow16To12(u16 x) { return static_cast<u16>(x >> 4); }
// Rule 7, a five-bit field to 8 bits: 31 -> 255, 1 -> 8.
constexpr u8 Expand5(u32 c) { return static_cast<u8>((c << 3) + (c >> 2)); }
// Rule 8, grey to 5-5-5: 255 -> 0x7FFF.
constexpr u16 GreyTo555(u32 b) {
  const u32 v = b >> 3;
  return static_cast<u16>((v << 10) + (v << 5) + v);
}
// Rule 9, 5-5-5 packing; bit 15 is 0.
constexpr u16 Pack555(u32 r, u32 g, u32 b) {
  return static_cast<u16>(((r >> 3) << 10) + ((g >> 3) << 5) + (b >> 3));
}
struct Rgb8 {
  u8 r, g, b;
};
// Rule 10, 5-5-5 unpacking; bit 15 ignored.
constexpr Rgb8 Unpack555(u16 w) {
  return Rgb8{Expand5((w >> 10) & 31), Expand5((w >> 5) & 31), Expand5(w & 31)};
}
// Rule 11, luma: (R + 2G + B + 3) >> 2.
constexpr u8 Luma(u32 r, u32 g, u32 b) { return static_cast<u8>((r + 2 * g + b + 3) >> 2); }
struct Yuv16 {
  i16 y, u, v;
};
// Rule 12, forward colour transform: Y = luma, U = G - R, V = G - B.
constexpr Yuv16 ForwardTransform(i32 r, i32 g, i32 b) {
  return Yuv16{static_cast<i16>(Luma(static_cast<u32>(r), static_cast<u32>(g), static_cast<u32>(b))),
               static_cast<i16>(g - r), static_cast<i16>(g - b)};
}
// Rule 13, inverse colour transform: G = clamp8((4Y + U + V) >> 2), then
// R = clamp8(G - U), B = clamp8(G - V). Exact inverse of rule 12.
constexpr Rgb8 InverseTransform(i32 y, i32 u, i32 v) {
  const u8 g = Clamp8((4 * y + u + v) >> 2);
  return Rgb8{Clamp8(g - u), g, Clamp8(g - v)};
}
// Rule 14, a colour difference to 8 bits: clamp8((c >> 1) + 128).
constexpr u8 DifferenceTo8(i32 c) { return Clamp8((c >> 1) + 128); }
// Rule 15, a colour difference from 8 bits: clamp9(2d - 256 + bit 6 of d).
constexpr i16 DifferenceFrom8(u32 d) {
  return Clamp9(static_cast<i32>(2 * d) - 256 + static_cast<i32>((d >> 6) & 1));
}

// The shared converter constructed with the pair (source, target), for the
// 45 pairs that name one; null for any other pair. Shared converters are
// never deleted.
CPixelConverter* GetSharedConverter(ColorMode source, ColorMode target);

}  // namespace vx

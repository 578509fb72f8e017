/*
 * Converts pixels to and from palette indices, one small rule struct per pair of modes.
 * NewPaletteConverter picks the rule, SetPalette stores the palettes and builds the target map
 * that the source mode needs, and Convert binds the rule and walks the image. Into a palette, a
 * pixel becomes a cell number looked up in a map; out of one, the index selects an entry from a
 * 256-entry copy. SetPalette therefore has to come before Convert.
 */
#include "imagemodel/palette_converter.h"

#include "imagemodel/alloc.h"
#include "imagemodel/conversion_rules.h"
#include "imagemodel/converter_walk.h"

namespace vx {

// The groups must match the maps that the rules below bind: grey for GreyLookup, Y/U/V for the two
// Yuv lookups, RGB for RgbLookup and Reindex. A mode outside them succeeds without building
// anything.
Status BuildMapForSource(ColorMode source, Palette* target) {
  if (target == nullptr) return kStatusOk;
  switch (source) {
    case 0:
    case 1:
    case 2:
    case 4:
    case 5:
    case 6:
    case 7:
    case 8: return target->BuildGreyMap();
    case 9:
    case 10: return target->BuildYuvMap();
    case 12:
    case 13:
    case 14:
    case 15:
    case 16: return target->BuildRgbMap();
    default: return kStatusOk;
  }
}

Status CPaletteConverter::SetPalette(Palette* source, Palette* target) {
  // The pointers are stored before the build, so they stay set even when it fails; Bind then meets
  // the missing map and reports it.
  source_palette_ = source;
  target_palette_ = target;
  if (target == nullptr || source_mode_ > 16) return kStatusOk;
  return BuildMapForSource(source_mode_, target);
}

namespace {

using namespace convert_internal;

// Lookups into a map of the target palette.
template <u8* Palette::*kMap>
struct MapRule {
  const u8* map = nullptr;
  Status Bind(const Palette*, const Palette* target) {
    // Fetched anew for each conversion. If DropMaps ran since SetPalette, the pointer is null and
    // the conversion fails with status 50 until the map is rebuilt.
    map = target ? target->*kMap : nullptr;
    return map ? kStatusOk : kStatusNoUsableEntry;
  }
};

template <typename S, u32 (*Level)(S)>
struct GreyLookup : RuleOf<S, u8, 1, 1>, MapRule<&Palette::grey_map> {
  // Level has to return 0..255, because the grey map has just 256 cells.
  void Apply(const S* in, u8* out) const { out[0] = this->map[Level(in[0])]; }
};
constexpr u32 Byte(u8 b) { return b; }
// Keeps the low eight bits without clamping: 300 becomes 44 and -1 becomes 255, so the index stays
// within the map.
constexpr u32 LowByte(i16 x) { return static_cast<u8>(x); }
constexpr u32 Twelve(u16 x) { return Narrow12To8(x); }
constexpr u32 Sixteen(u16 x) { return Narrow16To8(x); }

struct Yuv8Lookup : RuleOf<u8, u8, 3, 1>, MapRule<&Palette::yuv_map> {
  void Apply(const u8* in, u8* out) const {
    // YuvMapIndex works on signed differences, so the two stored bytes are unpacked first.
    out[0] = map[YuvMapIndex(in[0], DifferenceFrom8(in[1]), DifferenceFrom8(in[2]))];
  }
};
struct Yuv16Lookup : RuleOf<i16, u8, 3, 1>, MapRule<&Palette::yuv_map> {
  // The masks in YuvMapIndex bound the index for any i16, but by wrapping: a Y of 256 lands in the
  // cells of Y 0.
  void Apply(const i16* in, u8* out) const { out[0] = map[YuvMapIndex(in[0], in[1], in[2])]; }
};
struct RgbLookup : RuleOf<u8, u8, 3, 1>, MapRule<&Palette::rgb_map> {
  // For (255, 128, 0) the cell is 32 << 10 | 31 << 5 | 0 = 33760.
  void Apply(const u8* in, u8* out) const { out[0] = map[RgbMapIndex(in[0], in[1], in[2])]; }
};

// Reads of the source palette go through a table of 256 entries made once
// per conversion, so that every index of a byte is bounded by the one rule
// of Palette::EntryAt.
struct EntryRule {
  PaletteEntry lut[256];
  Status Bind(const Palette* source, const Palette*) {
    if (source == nullptr) return kStatusNoUsableEntry;
    // Filling all 256 slots removes the range test from the pixel loop. With a palette of 4
    // entries, byte 200 reads entry 0; with no entries each slot is black.
    for (u32 i = 0; i < 256; ++i) lut[i] = source->EntryAt(i);
    return kStatusOk;
  }
};

template <typename D, D (*F)(const PaletteEntry&)>
struct EntryMap : RuleOf<u8, D, 1, 1>, EntryRule {
  void Apply(const u8* in, D* out) const { out[0] = F(lut[in[0]]); }
};
// White gives (255 + 510 + 255 + 3) >> 2 = 255, so the cast to a byte loses nothing.
constexpr u8 EntryLuma8(const PaletteEntry& e) { return static_cast<u8>(EntryLuma(e)); }
constexpr u16 EntryLuma12(const PaletteEntry& e) { return Widen8To12(EntryLuma(e)); }
constexpr u16 EntryLuma16(const PaletteEntry& e) { return Widen8To16(EntryLuma(e)); }
constexpr u16 EntryWord(const PaletteEntry& e) { return Pack555(e.red, e.green, e.blue); }

struct EntryToYuv8 : RuleOf<u8, u8, 1, 3>, EntryRule {
  void Apply(const u8* in, u8* out) const {
    const PaletteEntry& e = lut[in[0]];
    out[0] = static_cast<u8>(EntryLuma(e));
    // The differences span -255..255 and would not fit a byte as they are, hence DifferenceTo8.
    out[1] = DifferenceTo8(e.green - e.red);
    out[2] = DifferenceTo8(e.green - e.blue);
  }
};
struct EntryToYuv16 : RuleOf<u8, i16, 1, 3>, EntryRule {
  void Apply(const u8* in, i16* out) const {
    const Yuv16 t = ForwardTransform(lut[in[0]].red, lut[in[0]].green, lut[in[0]].blue);
    out[0] = t.y;
    out[1] = t.u;
    out[2] = t.v;
  }
};
struct EntryToRgb : RuleOf<u8, u8, 1, 3>, EntryRule {
  void Apply(const u8* in, u8* out) const {
    const PaletteEntry& e = lut[in[0]];
    out[0] = e.red;
    out[1] = e.green;
    out[2] = e.blue;
  }
};
// Indices of one palette into indices of another through its RGB map.
struct Reindex : RuleOf<u8, u8, 1, 1> {
  u8 lut[256];
  Status Bind(const Palette* source, const Palette* target) {
    if (source == nullptr || target == nullptr || target->rgb_map == nullptr)
      return kStatusNoUsableEntry;
    // Both lookups, index to colour and colour to target index, are folded into one table, so a
    // pixel costs a single read however large the image is.
    for (u32 i = 0; i < 256; ++i) {
      const PaletteEntry& e = source->EntryAt(i);
      lut[i] = target->rgb_map[RgbMapIndex(e.red, e.green, e.blue)];
    }
    return kStatusOk;
  }
  void Apply(const u8* in, u8* out) const { out[0] = lut[in[0]]; }
};

template <typename Rule>
class PaletteConverterOf final : public CPaletteConverter {
 public:
  using CPaletteConverter::CPaletteConverter;
  Status Convert(const ImageView& source, const ImageView& target) override {
    // The rule, with its table if it has one, lives only for this call, so changed source entries
    // are picked up by the next Convert. A failed Bind returns before the walk starts.
    Rule rule;
    const Status s = rule.Bind(source_palette_, target_palette_);
    if (s.failed()) return s;
    return WalkFixed(rule, source, target);
  }
};

template <typename Rule>
CPixelConverter* Make(ColorMode source, ColorMode target) {
  // New yields null when memory runs out, so a null from NewPaletteConverter can mean that as well
  // as an unsupported pair.
  return New<PaletteConverterOf<Rule>>(source, target);
}

}  // namespace

CPixelConverter* NewPaletteConverter(ColorMode source, ColorMode target) {
  // Tested first so that 12 to 12 reaches Reindex; past this block the target is never 12.
  if (target == 12) {
    switch (source) {
      case 6: return Make<GreyLookup<u8, Byte>>(6, 12);
      case 2: return Make<GreyLookup<i16, LowByte>>(2, 12);
      case 7: return Make<GreyLookup<u16, Twelve>>(7, 12);
      case 8: return Make<GreyLookup<u16, Sixteen>>(8, 12);
      case 9: return Make<Yuv8Lookup>(9, 12);
      case 10: return Make<Yuv16Lookup>(10, 12);
      case 16: return Make<RgbLookup>(16, 12);
      case 12: return Make<Reindex>(12, 12);
      default: return nullptr;
    }
  }
  // From here on the source is a palette image, and the rules read only the source palette; no
  // target map is involved.
  if (source != 12) return nullptr;
  switch (target) {
    case 6: return Make<EntryMap<u8, EntryLuma8>>(12, 6);
    case 7: return Make<EntryMap<u16, EntryLuma12>>(12, 7);
    case 8: return Make<EntryMap<u16, EntryLuma16>>(12, 8);
    case 9: return Make<EntryToYuv8>(12, 9);
    case 10: return Make<EntryToYuv16>(12, 10);
    case 14: return Make<EntryMap<u16, EntryWord>>(12, 14);
    case 16: return Make<EntryToRgb>(12, 16);
    default: return nullptr;
  }
}

}  // namespace vx

/*
 * Converts images by error diffusion: each pixel is adjusted by the error its neighbours left,
 * turned into a palette index or 5-5-5 word, and its own error is passed on. NewDiffusionConverter
 * picks a pixel rule for the source mode and wraps it in a walk common to all rules; the rule does
 * the colour arithmetic, the walk moves the errors. The walk copies row A into work row C, takes
 * in and rewrites column B row by row, and copies C back to A at the end. SetViews, and SetPalette
 * where a palette is used, must come before Convert.
 */
#include "imagemodel/diffusion_converter.h"

#include <cstdint>
#include <type_traits>

#include "imagemodel/alloc.h"
#include "imagemodel/conversion_rules.h"
#include "imagemodel/converter_walk.h"
#include "imagemodel/palette_converter.h"
#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

using namespace convert_internal;

// ---- Pixel rules -------------------------------------------------------
// Each rule: Src (sample type read), kIn (source channels), kErr (error
// channels), Dst (u8 index or u16 word), Bind(source palette, target
// palette) -> status, and Pixel(in, adj, &out, e): adj[k] is C_k[x] >> 5,
// e[k] receives the error of channel k.

// Target entries seen through the index rule, with their luma and Y/U/V.
struct TargetTable {
  // With all 256 entries filled in, any u8 index from the map can be looked up without a range
  // check.
  PaletteEntry entry[256];
  const u8* map = nullptr;
  Status Bind(const Palette* target, u8* Palette::*which) {
    // The member pointer names the map that suits the source's colour form. SetPalette has to have
    // built it, or the conversion stops here.
    if (target == nullptr || target->*which == nullptr) return kStatusNoUsableEntry;
    map = target->*which;
    for (u32 i = 0; i < 256; ++i) entry[i] = target->EntryAt(i);
    return kStatusOk;
  }
};

// Grey sources: the 8-bit level of the sample by Level.
template <typename S, i32 (*Level)(S), bool kIndexed>
struct GreyRule {
  using Src = S;
  using Dst = std::conditional_t<kIndexed, u8, u16>;
  static constexpr int kIn = 1;
  static constexpr int kErr = 1;
  TargetTable t;
  Status Bind(const Palette*, const Palette* target) {
    // A 5-5-5 target needs no palette, so binding succeeds even with null.
    return kIndexed ? t.Bind(target, &Palette::grey_map) : Status(kStatusOk);
  }
  void Pixel(const S* in, const i32* adj, Dst& out, i32* e) const {
    // Clamping keeps v a valid map index. The error is then measured from the clamped value, so
    // whatever was cut off is not passed on.
    const i32 v = Clamp8(Level(in[0]) + adj[0]);
    if constexpr (kIndexed) {
      const u8 i = t.map[v];
      out = i;
      // A v of 160 mapped to an entry of luma 255 leaves -95.
      e[0] = v - static_cast<i32>(EntryLuma(t.entry[i]));
    } else {
      out = GreyTo555(static_cast<u32>(v));
      // The subtracted terms are the level the 5-bit field stands for: 100 gives field 12, which
      // means 96 + 3 = 99, so the error is 1.
      e[0] = v - ((v >> 3) << 3) - (v >> 5);
    }
  }
};
constexpr i32 Level8(u8 b) { return b; }
// The sample may be negative or above 255 here; Pixel clamps it after adding the adjustment.
constexpr i32 LevelSigned(i16 x) { return x; }
// 4095 becomes 255. Larger words give levels above 255, which Pixel clamps.
constexpr i32 Level12(u16 x) { return x >> 4; }
constexpr i32 Level16(u16 x) { return x >> 8; }

// RGB sources: channels 0-2 (kFromIndex false) or the source palette's
// entry at the index in channel 0.
template <bool kFromIndex, bool kIndexed>
struct RgbRule {
  using Src = u8;
  using Dst = std::conditional_t<kIndexed, u8, u16>;
  static constexpr int kIn = kFromIndex ? 1 : 3;
  static constexpr int kErr = 3;
  TargetTable t;
  PaletteEntry source[256];
  Status Bind(const Palette* source_palette, const Palette* target) {
    if constexpr (kFromIndex) {
      // The source palette is needed for either target, since the samples are only indices into
      // it.
      if (source_palette == nullptr) return kStatusNoUsableEntry;
      for (u32 i = 0; i < 256; ++i) source[i] = source_palette->EntryAt(i);
    }
    return kIndexed ? t.Bind(target, &Palette::rgb_map) : Status(kStatusOk);
  }
  void Pixel(const u8* in, const i32* adj, Dst& out, i32* e) const {
    i32 s[3];
    if constexpr (kFromIndex) {
      const PaletteEntry& p = source[in[0]];
      s[0] = p.red;
      s[1] = p.green;
      s[2] = p.blue;
    } else {
      s[0] = in[0];
      s[1] = in[1];
      s[2] = in[2];
    }
    const i32 r = Clamp8(s[0] + adj[0]), g = Clamp8(s[1] + adj[1]), b = Clamp8(s[2] + adj[2]);
    if constexpr (kIndexed) {
      const u8 i = t.map[RgbMapIndex(static_cast<u32>(r), static_cast<u32>(g), static_cast<u32>(b))];
      out = i;
      e[0] = r - t.entry[i].red;
      e[1] = g - t.entry[i].green;
      e[2] = b - t.entry[i].blue;
    } else {
      // The error is that of the source colour, not of the adjusted one.
      const u16 w = Pack555(static_cast<u32>(r), static_cast<u32>(g), static_cast<u32>(b));
      out = w;
      // With source 100 and adjustment 10, r is 110, field 13 stands for 107, and the error is 100
      // - 107 = -7, not 3. Incoming error is thus used once and not handed on again.
      e[0] = s[0] - Expand5((w >> 10) & 31);
      e[1] = s[1] - Expand5((w >> 5) & 31);
      e[2] = s[2] - Expand5(w & 31);
    }
  }
};

// Y/U/V sources: 8-bit with U8, V8 (k16 false) or signed 16-bit as stored.
template <bool k16, bool kIndexed>
struct YuvRule {
  using Src = std::conditional_t<k16, i16, u8>;
  using Dst = std::conditional_t<kIndexed, u8, u16>;
  static constexpr int kIn = 3;
  static constexpr int kErr = 3;
  TargetTable t;
  Status Bind(const Palette*, const Palette* target) {
    return kIndexed ? t.Bind(target, &Palette::yuv_map) : Status(kStatusOk);
  }
  void Pixel(const Src* in, const i32* adj, Dst& out, i32* e) const {
    i32 y, u, v;
    if constexpr (k16) {
      y = in[0];
      u = in[1];
      v = in[2];
    } else {
      y = in[0];
      u = DifferenceFrom8(static_cast<u8>(in[1]));
      v = DifferenceFrom8(static_cast<u8>(in[2]));
    }
    // U and V are differences of two 8-bit levels, so they carry a sign and need a wider range
    // than Y.
    const i32 vy = Clamp8(y + adj[0]), vu = Clamp9(u + adj[1]), vv = Clamp9(v + adj[2]);
    if constexpr (kIndexed) {
      const u8 i = t.map[YuvMapIndex(vy, vu, vv)];
      out = i;
      const YuvColor c = YuvOfEntry(t.entry[i]);
      e[0] = vy - c.y;
      e[1] = vu - c.u;
      e[2] = vv - c.v;
    } else {
      const Rgb8 c = InverseTransform(vy, vu, vv);
      const u16 w = Pack555(c.r, c.g, c.b);
      out = w;
      // The written word is expanded and taken back to Y/U/V, so the error covers the loss of the
      // 5-bit fields as well as of the transform. For (120, 10, -10) the fields 13, 15, 16 stand
      // for (107, 123, 132), and the errors are -2, -6 and -1.
      const i32 r = Expand5((w >> 10) & 31), g = Expand5((w >> 5) & 31), b = Expand5(w & 31);
      e[0] = vy - Luma(static_cast<u32>(r), static_cast<u32>(g), static_cast<u32>(b));
      e[1] = vu - (g - r);
      e[2] = vv - (g - b);
    }
  }
};

// ---- The walk ------------------------------------------------------------

i16 LoadErr(const u8* p) { return Load<i16>(p); }
// The cast keeps 16 bits. A sample read as an adjustment gathers at most 9 + 5 + 12 = 26 shares
// from this walk, so even an error of 511 adds up to only 13286.
void StoreErr(u8* p, i32 v) { Store<i16>(p, static_cast<i16>(v)); }

// True when the sample at addr lies inside channel c's plane.
bool InPlane(const ImageView& v, u16 c, const u8* addr) {
  const u8* plane = v.buffer->PlaneData(v.channel_map[c]);
  const u32 count = v.buffer->GetCount(v.channel_map[c]);
  // A zero count must be caught first, because count - 1 below would wrap around.
  if (plane == nullptr || count == 0) return false;
  // The comparison is done on integers, since ordering pointers that may lie outside the plane has
  // no defined meaning.
  const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(addr);
  const std::uintptr_t p = reinterpret_cast<std::uintptr_t>(plane);
  return a >= p && a - p <= static_cast<std::uintptr_t>(count - 1) * v.pixel_stride;
}

// The address of sample x (may be -1) of row y of channel c, computed
// without leaving the plane: null when it lies outside.
u8* ErrorSample(const ImageView& v, u16 c, i32 x, i32 y) {
  u8* origin = v.SampleAddress(c, 0, y);
  if (origin == nullptr) return nullptr;
  // The sum is formed as an integer for the same reason: for x = -1 it may lie before the plane,
  // and only InPlane decides whether it becomes a usable pointer.
  const std::uintptr_t a =
      reinterpret_cast<std::uintptr_t>(origin) + static_cast<std::uintptr_t>(static_cast<std::ptrdiff_t>(x) * v.pixel_stride);
  u8* p = reinterpret_cast<u8*>(a);
  return InPlane(v, c, p) ? p : nullptr;
}

template <typename Rule>
class DiffusionConverterOf final : public CDiffusionConverter {
 public:
  DiffusionConverterOf(ColorMode source, ColorMode target, bool palette)
      : CDiffusionConverter(source, target), uses_palette_(palette) {}

  Status SetPalette(Palette* source, Palette* target) override {
    if (!uses_palette_) return kStatusOk;
    // Only the pointers are kept. Both palettes must stay alive until the last Convert, which
    // reads their entries anew on each call.
    source_palette_ = source;
    target_palette_ = target;
    if (target == nullptr || source_mode_ > 16) return kStatusOk;
    // This builds the map that the rule's Bind later looks for in the target palette.
    return BuildMapForSource(source_mode_, target);
  }

  Status Convert(const ImageView& source, const ImageView& target) override {
    using Src = typename Rule::Src;
    using Dst = typename Rule::Dst;
    constexpr int kE = Rule::kErr;
    const i32 w = source.rect.Width() < target.rect.Width() ? source.rect.Width() : target.rect.Width();
    const i32 h = source.rect.Height() < target.rect.Height() ? source.rect.Height()
                                                              : target.rect.Height();
    // An empty common area succeeds before any view or palette is checked.
    if (w <= 0 || h <= 0) return kStatusOk;
    if (source.channel_count < Rule::kIn || target.channel_count < 1 ||
        source.BytesPerSample() != sizeof(Src) || target.BytesPerSample() != sizeof(Dst))
      return kStatusViewMismatch;
    for (const ImageView* v : {&a_, &b_, &c_})
      if (v->channel_count < kE || v->BytesPerSample() != 2) return kStatusViewMismatch;
    Rule rule;  // the palettes' entries as seen through the index rule
    const Status s = rule.Bind(source_palette_, target_palette_);
    if (s.failed()) return s;
    return Run(rule, source, target, w, h);
  }

 private:
  template <typename R>
  Status Run(const R& rule, const ImageView& source_view, const ImageView& target_view, i32 w,
             i32 h) {
    using Src = typename R::Src;
    using Dst = typename R::Dst;
    constexpr int kE = R::kErr;
    constexpr int kIn = R::kIn;
    // Every error sample the walk touches must lie in its buffer.
    u8* c[kE];
    for (u16 k = 0; k < kE; ++k) {
      c[k] = ErrorSample(c_, k, 0, 0);
      // C is written one sample beyond both ends of the row, so a tile of width 1 already touches
      // C[-1], C[0] and C[1]. B is tested at its first and last row.
      if (c[k] == nullptr || ErrorSample(c_, k, -1, 0) == nullptr ||
          ErrorSample(c_, k, w, 0) == nullptr || ErrorSample(a_, k, 0, 0) == nullptr ||
          ErrorSample(b_, k, 0, 0) == nullptr || ErrorSample(b_, k, 0, h - 1) == nullptr)
        return kStatusViewMismatch;
    }
    // Cutting both views to the common size before the walkers are made lets a larger or bottom-up
    // view start at the same top-left pixel as the other.
    const ImageView source = TopLeftOf(source_view, w, h);
    const ImageView target = TopLeftOf(target_view, w, h);
    const RowWalker sw = WalkerOf(source, w, h);
    const RowWalker tw = WalkerOf(target, w, h);
    const u8* sp[kIn];
    for (u16 k = 0; k < kIn; ++k) {
      sp[k] = source.ChannelOrigin(k);
      if (sp[k] == nullptr) return kStatusViewMismatch;
      sp[k] += sw.start;
    }
    u8* tp = target.ChannelOrigin(0);
    if (tp == nullptr) return kStatusViewMismatch;
    tp += tw.start;

    // C starts as the errors from the row above the tile. During a row it serves two rows at once:
    // samples right of x still hold errors for this row, samples left of x already hold those for
    // the next.
    Status s = c_.CopyFrom(a_);
    if (s.failed()) return s;
    const std::ptrdiff_t cs = c_.pixel_stride;
    for (i32 r = 0; r < h; ++r) {
      u8* brow[kE];
      for (u16 k = 0; k < kE; ++k) {
        brow[k] = b_.SampleAddress(k, 0, r);
        // C[w] is cleared so that it collects only this row's share to the right; otherwise the
        // previous row's share would go into B again. C[0] takes in what the tile on the left
        // stored in B for this row.
        StoreErr(c[k] + w * cs, 0);
        StoreErr(c[k], LoadErr(c[k]) + LoadErr(brow[k]));
      }
      for (i32 x = 0; x < w; ++x) {
        Src in[kIn];
        for (int k = 0; k < kIn; ++k) in[k] = Load<Src>(sp[k]);
        i32 adj[kE], e[kE];
        // The shift turns 1/32 units into whole levels and rounds down: 320 gives 10, -1524 gives
        // -48.
        for (int k = 0; k < kE; ++k) adj[k] = LoadErr(c[k] + x * cs) >> 5;
        Dst out;
        rule.Pixel(in, adj, out, e);
        Store<Dst>(tp, out);
        for (int k = 0; k < kE; ++k) {
          u8* p = c[k] + x * cs;
          const i16 ek = static_cast<i16>(e[k]);
          // This assignment replaces the error just used with the share for the pixel below, while
          // the other two shares are added to what is there. With C at zero and grey 128 sent to
          // white, e = -127 leaves -1143 here and -1524 on the right. The next pixel becomes 128 -
          // 48 = 80, goes to black with e = 80, and adds 400 on its left, making -743.
          StoreErr(p, static_cast<i16>(9 * ek));
          // At x = 0 this share lands in C[-1], which is never read as an adjustment, so it is
          // dropped at the tile's left edge.
          StoreErr(p - cs, static_cast<i16>(LoadErr(p - cs) + 5 * ek));
          // The three shares make 26 of 32 parts, so an error fades as it travels.
          StoreErr(p + cs, static_cast<i16>(LoadErr(p + cs) + 12 * ek));
        }
        for (int k = 0; k < kIn; ++k) sp[k] += sw.pixel_step;
        tp += tw.pixel_step;
      }
      // B now holds the error for the first pixel of this row in the tile to the right, replacing
      // the value taken in at the start of the row.
      for (u16 k = 0; k < kE; ++k) Store<i16>(brow[k], LoadErr(c[k] + w * cs));
      for (int k = 0; k < kIn; ++k) sp[k] += sw.end_of_row_step;
      tp += tw.end_of_row_step;
    }
    // After the last row C holds the errors for the row below the tile, which A keeps for the next
    // tile down.
    return a_.CopyFrom(c_);
  }

  // When false, SetPalette ignores its arguments and succeeds.
  const bool uses_palette_;
};

template <typename Rule>
CPixelConverter* Make(ColorMode source, ColorMode target, bool palette) {
  return New<DiffusionConverterOf<Rule>>(source, target, palette);
}

template <bool kIndexed>
CPixelConverter* MakeFor(ColorMode source, ColorMode target) {
  switch (source) {
    case 6: return Make<GreyRule<u8, Level8, kIndexed>>(source, target, kIndexed);
    case 2: return Make<GreyRule<i16, LevelSigned, kIndexed>>(source, target, kIndexed);
    case 7: return Make<GreyRule<u16, Level12, kIndexed>>(source, target, kIndexed);
    case 8: return Make<GreyRule<u16, Level16, kIndexed>>(source, target, kIndexed);
    case 16: return Make<RgbRule<false, kIndexed>>(source, target, kIndexed);
    // The palette flag is true for both targets, because the source colours come from a palette
    // even when the output is 5-5-5.
    case 12: return Make<RgbRule<true, kIndexed>>(source, target, true);
    case 9: return Make<YuvRule<false, kIndexed>>(source, target, kIndexed);
    case 10: return Make<YuvRule<true, kIndexed>>(source, target, kIndexed);
    default: return nullptr;
  }
}

}  // namespace

CPixelConverter* NewDiffusionConverter(ColorMode source, ColorMode target) {
  // The target fixes the output form at compile time: true writes u8 indices, false u16 words.
  // Unsupported sources are turned away by MakeFor.
  if (target == 13) return MakeFor<true>(source, target);
  if (target == 15) return MakeFor<false>(source, target);
  return nullptr;
}

}  // namespace vx

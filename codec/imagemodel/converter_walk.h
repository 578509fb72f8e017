// The walkers shared by every converter: one template per shape (per
// channel, channel 0, fixed channels, one into three) that walks two views
// together and applies a per-pixel rule. Internal to the converters.
//
// A rule is a type with
//   using Src = ...; using Dst = ...;            sample types read / written
//   static constexpr int kIn = ..., kOut = ...;  channels read / written
//   void Apply(const Src* in, Dst* out) const;  one pixel
// Rules of the shared converters are empty; those of the palette converters
// carry their palette.
#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <utility>

#include "imagemodel/geometry.h"
#include "imagemodel/pixel_converter.h"
#include "imagemodel/types.h"

namespace vx::convert_internal {

// The type traits of a rule.
template <typename S, typename D, int I, int O>
struct RuleOf {
  using Src = S;
  using Dst = D;
  static constexpr int kIn = I;
  static constexpr int kOut = O;
};

// Samples may sit unaligned in caller memory.
template <typename T>
inline T Load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
inline void Store(u8* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// The walk over the first w x h pixels of a view (w, h > 0), top row first.
inline RowWalker WalkerOf(const ImageView& view, i32 w, i32 h) {
  RowWalker walker;
  walker.Init(static_cast<u32>(w), static_cast<u32>(h), view.pixel_stride, view.row_stride,
              view.bottom_up);
  return walker;
}

// The view narrowed to its first w x h pixels (w, h > 0), so that channel
// origins and the walk agree on where a bottom-up view's top row is stored.
inline ImageView TopLeftOf(const ImageView& view, i32 w, i32 h) {
  return MakeSubView(view, static_cast<u32>(w), static_cast<u32>(h), view.channel_count);
}

// True when a byte range [s[i], s[i] + sbytes) meets a range
// [t[o], t[o] + tbytes).
inline bool RowsOverlap(const u8* const* s, std::size_t ns, std::ptrdiff_t sbytes, u8* const* t,
                        std::size_t nt, std::ptrdiff_t tbytes) {
  for (std::size_t i = 0; i < ns; ++i) {
    const std::uintptr_t a = reinterpret_cast<std::uintptr_t>(s[i]);
    for (std::size_t o = 0; o < nt; ++o) {
      const std::uintptr_t b = reinterpret_cast<std::uintptr_t>(t[o]);
      if (a < b + static_cast<std::uintptr_t>(tbytes) && b < a + static_cast<std::uintptr_t>(sbytes))
        return true;
    }
  }
  return false;
}

// One row: kSs and kTs are the pixel steps when known at compile time (the
// dense case the compiler can vectorise), 0 to use the run-time steps. The
// channels are expanded at compile time so that every pointer and sample
// lives in a register.
template <typename Rule, std::ptrdiff_t kSs, std::ptrdiff_t kTs, std::size_t... I, std::size_t... O>
inline void WalkRowOf(const Rule& rule, const u8* const* sp, u8* const* tp, std::ptrdiff_t so,
                      std::ptrdiff_t to, std::ptrdiff_t ss, std::ptrdiff_t ts, u32 width,
                      std::index_sequence<I...>, std::index_sequence<O...>) {
  using Src = typename Rule::Src;
  using Dst = typename Rule::Dst;
  const std::ptrdiff_t sstep = kSs ? kSs : ss;
  const std::ptrdiff_t tstep = kTs ? kTs : ts;
  const u8* const s[] = {(sp[I] + so)...};
  u8* const t[] = {(tp[O] + to)...};
  // Pointer-sized indices keep the accesses affine for the vectoriser.
  auto pixel = [&](std::ptrdiff_t x) {
    const std::ptrdiff_t xs = x * sstep;
    const std::ptrdiff_t xt = x * tstep;
    const Src in[] = {Load<Src>(s[I] + xs)...};
    Dst out[sizeof...(O)];
    rule.Apply(in, out);
    (Store<Dst>(t[O] + xt, out[O]), ...);
  };
  const std::ptrdiff_t n = width;
  if (kSs && kTs && !RowsOverlap(s, sizeof...(I), kSs * n, t, sizeof...(O), kTs * n)) {
    // Dense rows that share no byte: free of loop-carried dependences.
    // Blocks of a fixed count let the compiler vectorise at its cheapest
    // cost model; the tail goes one by one.
    constexpr std::ptrdiff_t kBlock = 16;
    std::ptrdiff_t x = 0;
    for (; x + kBlock <= n; x += kBlock) {
#if defined(__clang__)
#pragma clang loop vectorize(assume_safety)
#else
#pragma GCC ivdep
#endif
      for (std::ptrdiff_t j = 0; j < kBlock; ++j) pixel(x + j);
    }
    for (; x < n; ++x) pixel(x);
  } else {
    for (std::ptrdiff_t x = 0; x < n; ++x) pixel(x);
  }
}

template <typename Rule, std::ptrdiff_t kSs, std::ptrdiff_t kTs>
inline void WalkRow(const Rule& rule, const u8* const* sp, u8* const* tp, std::ptrdiff_t so,
                    std::ptrdiff_t to, std::ptrdiff_t ss, std::ptrdiff_t ts, u32 width) {
  WalkRowOf<Rule, kSs, kTs>(rule, sp, tp, so, to, ss, ts, width,
                            std::make_index_sequence<Rule::kIn>(),
                            std::make_index_sequence<Rule::kOut>());
}

// Walks source channels sc[0..kIn) and target channels tc[0..kOut) over the
// common top-left size of both views, in image order (each view's own row
// direction). kStatusViewMismatch when a sample width differs from the
// rule's or a channel has no samples.
template <typename Rule>
Status Walk(const Rule& rule, const ImageView& source_view, const ImageView& target_view,
            const u16* sc, const u16* tc) {
  using Src = typename Rule::Src;
  using Dst = typename Rule::Dst;
  constexpr int kIn = Rule::kIn;
  constexpr int kOut = Rule::kOut;
  const i32 sw0 = source_view.rect.Width(), tw0 = target_view.rect.Width();
  const i32 sh0 = source_view.rect.Height(), th0 = target_view.rect.Height();
  const i32 w = sw0 < tw0 ? sw0 : tw0;
  const i32 h = sh0 < th0 ? sh0 : th0;
  if (w <= 0 || h <= 0) return kStatusOk;
  if (source_view.BytesPerSample() != sizeof(Src) || target_view.BytesPerSample() != sizeof(Dst))
    return kStatusViewMismatch;
  const ImageView source = TopLeftOf(source_view, w, h);
  const ImageView target = TopLeftOf(target_view, w, h);
  const RowWalker sw = WalkerOf(source, w, h);
  const RowWalker tw = WalkerOf(target, w, h);
  const u8* sp[kIn];
  u8* tp[kOut];
  for (int c = 0; c < kIn; ++c) {
    sp[c] = source.ChannelOrigin(sc[c]);
    if (sp[c] == nullptr) return kStatusViewMismatch;
  }
  for (int c = 0; c < kOut; ++c) {
    tp[c] = target.ChannelOrigin(tc[c]);
    if (tp[c] == nullptr) return kStatusViewMismatch;
  }
  const std::ptrdiff_t ss = sw.pixel_step, ts = tw.pixel_step;
  // From the start of one row to the start of the next.
  const std::ptrdiff_t srow = ss * w + sw.end_of_row_step;
  const std::ptrdiff_t trow = ts * w + tw.end_of_row_step;
  std::ptrdiff_t so = sw.start, to = tw.start;
  const bool dense = ss == static_cast<std::ptrdiff_t>(sizeof(Src)) &&
                     ts == static_cast<std::ptrdiff_t>(sizeof(Dst));
  for (i32 y = 0; y < h; ++y, so += srow, to += trow) {
    if (dense) {
      WalkRow<Rule, sizeof(Src), sizeof(Dst)>(rule, sp, tp, so, to, ss, ts, static_cast<u32>(w));
    } else {
      WalkRow<Rule, 0, 0>(rule, sp, tp, so, to, ss, ts, static_cast<u32>(w));
    }
  }
  return kStatusOk;
}

inline constexpr u16 kChannelIndex[kMaxChannels] = {0,  1,  2,  3,  4,  5,  6,  7,
                                                    8,  9,  10, 11, 12, 13, 14, 15,
                                                    16, 17, 18, 19, 20, 21, 22, 23};

// Per channel: each of the first min(channel counts) channels by itself.
template <typename Rule>
Status WalkPerChannel(const Rule& rule, const ImageView& source, const ImageView& target) {
  static_assert(Rule::kIn == 1 && Rule::kOut == 1);
  const u16 n = source.channel_count < target.channel_count ? source.channel_count
                                                            : target.channel_count;
  for (u16 c = 0; c < n; ++c) {
    const Status s = Walk(rule, source, target, &kChannelIndex[c], &kChannelIndex[c]);
    if (s.failed()) return s;
  }
  return kStatusOk;
}

// Fixed channels: source channels 0..kIn-1 into target channels 0..kOut-1.
// Channel 0 (kIn = kOut = 1) and one into three (kIn = 1, kOut = 3) are
// this shape with their own channel counts.
template <typename Rule>
Status WalkFixed(const Rule& rule, const ImageView& source, const ImageView& target) {
  if (source.channel_count < Rule::kIn || target.channel_count < Rule::kOut)
    return kStatusViewMismatch;
  return Walk(rule, source, target, kChannelIndex, kChannelIndex);
}

template <typename Rule>
Status WalkChannel0(const Rule& rule, const ImageView& source, const ImageView& target) {
  static_assert(Rule::kIn == 1 && Rule::kOut == 1);
  return WalkFixed(rule, source, target);
}

template <typename Rule>
Status WalkOneIntoThree(const Rule& rule, const ImageView& source, const ImageView& target) {
  static_assert(Rule::kIn == 1 && Rule::kOut == 3);
  return WalkFixed(rule, source, target);
}

}  // namespace vx::convert_internal

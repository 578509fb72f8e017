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
#include <cstring>

#include "imagemodel/geometry.h"
#include "imagemodel/pixel_converter.h"
#include "imagemodel/types.h"

namespace vx::convert_internal {

// Samples may sit unaligned in caller memory.
// Always inlined, so that unoptimised (sanitizer) builds keep a tolerable
// speed on whole-image loops.
#define VX_ALWAYS_INLINE inline __attribute__((always_inline))

template <typename T>
VX_ALWAYS_INLINE T Load(const u8* p) {
  T v;
  std::memcpy(&v, p, sizeof(T));
  return v;
}
template <typename T>
VX_ALWAYS_INLINE void Store(u8* p, T v) {
  std::memcpy(p, &v, sizeof(T));
}

// One row: kSs and kTs are the pixel steps when known at compile time (the
// dense case the compiler can vectorise), 0 to use the run-time steps.
template <typename Rule, std::ptrdiff_t kSs, std::ptrdiff_t kTs>
VX_ALWAYS_INLINE void WalkRow(const Rule& rule, const u8* const* sp, u8* const* tp, std::ptrdiff_t so,
                    std::ptrdiff_t to, std::ptrdiff_t ss, std::ptrdiff_t ts, u32 width) {
  using Src = typename Rule::Src;
  using Dst = typename Rule::Dst;
  constexpr int kIn = Rule::kIn;
  constexpr int kOut = Rule::kOut;
  const std::ptrdiff_t sstep = kSs ? kSs : ss;
  const std::ptrdiff_t tstep = kTs ? kTs : ts;
  const u8* s[kIn];
  u8* t[kOut];
  for (int c = 0; c < kIn; ++c) s[c] = sp[c] + so;
  for (int c = 0; c < kOut; ++c) t[c] = tp[c] + to;
  for (u32 x = 0; x < width; ++x) {
    Src in[kIn];
    Dst out[kOut];
    for (int c = 0; c < kIn; ++c) in[c] = Load<Src>(s[c] + static_cast<std::ptrdiff_t>(x) * sstep);
    rule.Apply(in, out);
    for (int c = 0; c < kOut; ++c) Store<Dst>(t[c] + static_cast<std::ptrdiff_t>(x) * tstep, out[c]);
  }
}

// Walks source channels sc[0..kIn) and target channels tc[0..kOut) over the
// common top-left size of both views, in image order (each view's own row
// direction). kStatusViewMismatch when a sample width differs from the
// rule's or a channel has no samples.
template <typename Rule>
Status Walk(const Rule& rule, const ImageView& source, const ImageView& target, const u16* sc,
            const u16* tc) {
  using Src = typename Rule::Src;
  using Dst = typename Rule::Dst;
  constexpr int kIn = Rule::kIn;
  constexpr int kOut = Rule::kOut;
  const i32 w = source.rect.Width() < target.rect.Width() ? source.rect.Width() : target.rect.Width();
  const i32 h =
      source.rect.Height() < target.rect.Height() ? source.rect.Height() : target.rect.Height();
  if (w <= 0 || h <= 0) return kStatusOk;
  if (source.BytesPerSample() != sizeof(Src) || target.BytesPerSample() != sizeof(Dst))
    return kStatusViewMismatch;
  RowWalker sw, tw;
  sw.Init(static_cast<u32>(w), static_cast<u32>(h), source.pixel_stride, source.row_stride,
          source.bottom_up);
  tw.Init(static_cast<u32>(w), static_cast<u32>(h), target.pixel_stride, target.row_stride,
          target.bottom_up);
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

/*
 * Finds a converter for a pair of colour modes by widening the search step by step.
 * ChooseConverter asks the factory for the pair itself, then for modes with the same sample
 * layout, and for source mode 2 finally chains two converters through an 8-bit buffer. The
 * factory's null converter is treated as no match, so it is never handed to the caller.
 */
#include "engine/decode/conversion.h"

#include "engine/decode/decode_job.h"
#include "imagemodel/alloc.h"
#include "imagemodel/converter_factory.h"
#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

// Single-channel modes that store the same samples: 8-bit (0, grey 6),
// 12-bit (4, grey 7) and 16-bit (5, grey 8).
ColorMode Twin(ColorMode m) {
  switch (m) {
    case 0: return 6;
    case 6: return 0;
    case 4: return 7;
    case 7: return 4;
    case 5: return 8;
    case 8: return 5;
    default: return m;
  }
}

// Only transient converters belong to their user; the others are left alone.
void Drop(CPixelConverter* c) {
  if (c != nullptr && c->IsTransient()) delete c;
}

// Source mode 2 (signed samples) to a target that only 8-bit samples reach:
// the clamping conversion to 8 bits, then the 8-bit conversion.
class CChainedConverter final : public CPixelConverter {
 public:
  CChainedConverter(CPixelConverter* first, CPixelConverter* second, ColorMode source, ColorMode target)
      : CPixelConverter(source, target), first_(first), second_(second) {}
  ~CChainedConverter() override {
    Drop(first_);
    Drop(second_);
  }
  u32 IsTransient() const override { return 1; }

  Status Convert(const ImageView& source, const ImageView& target) override {
    const Rect r = source.rect;
    const u64 samples = static_cast<u64>(r.Width()) * static_cast<u64>(r.Height());
    // Buffer counts are 32-bit: 65536 x 65536 samples are already one too many.
    if (samples > UINT32_MAX) return kStatusOutOfMemory;
    // The scratch buffer is kept between calls and replaced only when the plane count changes or a
    // larger image arrives.
    if (scratch_.plane_count() != source.channel_count || scratch_.GetCount(0) < samples) {
      scratch_.Free();
      scratch_.SetPlaneCount(source.channel_count);
      scratch_.SetBits(8);
      scratch_.SetAllCounts(static_cast<u32>(samples));
      const Status s = scratch_.Allocate();
      if (s.failed()) return s;
    }
    ImageView mid;
    mid.InitFromBuffer(Rect(0, 0, r.Height(), r.Width()), &scratch_);
    Status s = first_->ConvertImages(source, mid);
    if (s.ok()) s = second_->ConvertImages(mid, target);
    return s;
  }
  // Views and palettes concern the target side, so they go to the second converter; the first only
  // clamps samples.
  void SetViews(const ImageView& a, const ImageView& b, const ImageView& c) override { second_->SetViews(a, b, c); }
  Status SetPalette(Palette* source, Palette* target) override { return second_->SetPalette(source, target); }

 private:
  CPixelConverter* first_;
  CPixelConverter* second_;
  CPlanarBuffer scratch_;
};

// The factory's converter for the pair or a twin pair; null converter when
// none; null when out of memory.
CPixelConverter* Direct(ColorMode source, ColorMode target) {
  // The exact pair comes first. For source 0 and target 8 the order is 0 to 8, 0 to 5, 6 to 8, 6
  // to 5.
  const ColorMode sources[2] = {source, Twin(source)};
  const ColorMode targets[2] = {target, Twin(target)};
  for (ColorMode s : sources) {
    for (ColorMode t : targets) {
      CPixelConverter* c = GetPixelConverter(s, t);
      if (c != GetNullConverter()) return c;
    }
  }
  return GetNullConverter();
}

}  // namespace

Status ChooseConverter(ColorMode source, ColorMode target, CPixelConverter** out) {
  *out = nullptr;
  CPixelConverter* c = Direct(source, target);
  if (c == nullptr) return kStatusOutOfMemory;
  if (c != GetNullConverter()) {
    *out = c;
    return kStatusOk;
  }
  if (source == 2 && target != 0) {
    CPixelConverter* second = Direct(0, target);
    if (second == nullptr) return kStatusOutOfMemory;
    if (second != GetNullConverter()) {
      CPixelConverter* first = GetPixelConverter(2, 0);
      // The chain takes over both converters and drops them in its destructor.
      CChainedConverter* chain = New<CChainedConverter>(first, second, source, target);
      if (chain == nullptr) {
        Drop(second);
        return kStatusOutOfMemory;
      }
      *out = chain;
      return kStatusOk;
    }
  }
  return kStatusNoConversion;
}

}  // namespace vx

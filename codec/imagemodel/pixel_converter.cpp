/*
 * Clips two views to a common size before the virtual Convert runs, and supplies the shared
 * converter that does nothing.
 */
#include "imagemodel/pixel_converter.h"

namespace vx {
namespace {

class CNullConverter final : public CPixelConverter {
 public:
  constexpr CNullConverter() : CPixelConverter(0, 0) {}
  Status Convert(const ImageView&, const ImageView&) override { return kStatusOk; }
};

// Built at compile time, so it is ready before any other static object asks for it. It is not on
// the heap and must not be deleted.
constinit CNullConverter g_null_converter;

}  // namespace

Status CPixelConverter::ConvertImages(const ImageView& source, const ImageView& target) {
  const i32 w = source.rect.Width() < target.rect.Width() ? source.rect.Width() : target.rect.Width();
  const i32 h =
      source.rect.Height() < target.rect.Height() ? source.rect.Height() : target.rect.Height();
  const ImageView s = MakeSubView(source, static_cast<u32>(w), static_cast<u32>(h), source.channel_count);
  const ImageView t = MakeSubView(target, static_cast<u32>(w), static_cast<u32>(h), target.channel_count);
  return Convert(s, t);
}

CPixelConverter* GetNullConverter() { return &g_null_converter; }

}  // namespace vx

// One whole image of a colour mode, held in a colour and an extra buffer
// and placed at an origin in output coordinates.
#pragma once

#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx {

inline constexpr u32 kStatusFrameNoFormat = 25;
inline constexpr u32 kStatusFrameNoRect = 26;

class COutputFrame {
 public:
  COutputFrame() = default;
  COutputFrame(const COutputFrame&) = delete;
  COutputFrame& operator=(const COutputFrame&) = delete;
  ~COutputFrame() { FreeBuffers(); }

  // Mode and extra channel count; planes and bits from the mode table.
  void SetFormat(ColorMode mode, u16 extra_channels);
  // r in output coordinates; frees both buffers.
  void SetRect(const Rect& r);
  // 25 without format, 26 without rect, 1 out of memory (or a size that does
  // not fit), 4 more than kMaxChannels extra channels; else 0.
  Status Allocate();
  // Sub-views of a rectangle in output coordinates.
  ImageView ColorSubView(const Rect& r) const;
  ImageView ExtraSubView(const Rect& r) const;
  void FreeBuffers();
  void Reset();

  ColorMode mode() const { return mode_; }
  u16 extra_count() const { return extra_count_; }
  Point origin() const { return origin_; }
  const Rect& local_rect() const { return local_; }
  u16 color_planes() const { return color_planes_; }
  i16 color_bits() const { return color_bits_; }
  i16 extra_bits() const { return extra_bits_; }
  CSampleBuffer* color_buffer() const { return color_buffer_; }
  CSampleBuffer* extra_buffer() const { return extra_buffer_; }
  const ImageView& color_view() const { return color_view_; }
  const ImageView& extra_view() const { return extra_view_; }
  u32 rect_set() const { return rect_set_; }
  u32 format_set() const { return format_set_; }

 private:
  ColorMode mode_ = 0;
  u16 extra_count_ = 0;
  Point origin_;
  Rect local_;
  u16 color_planes_ = 0;
  i16 color_bits_ = 0;
  i16 extra_bits_ = 0;
  CSampleBuffer* color_buffer_ = nullptr;
  CSampleBuffer* extra_buffer_ = nullptr;
  ImageView color_view_;
  ImageView extra_view_;
  u32 rect_set_ = 0;
  u32 format_set_ = 0;
};

}  // namespace vx

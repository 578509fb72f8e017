// Test-only: drives a decoder handle through the C interface the way its
// callers do, with the caller's planes laid out as a pixel format word says.
#pragma once

#include <cstring>
#include <vector>

#include "engine/api/pixel_format.h"
#include "engine/decode/native_file_builder_testonly.h"
#include "engine/vx_codec.h"

namespace vx::enginetest {

template <class R>
R Sized() {
  R r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  return r;
}

// A decoder handle for one test.
struct Decoder {
  Decoder();
  ~Decoder();
  Decoder(const Decoder&) = delete;
  Decoder& operator=(const Decoder&) = delete;
  // OpenMemory and GetFileInfo.
  CodecError Open(const Bytes& file, MemoryInputParams* input = nullptr);
  CodecHandle h = 0;
};

// A set-up record for the whole output at w x h.
DecodeSetup MakeSetup(u32 image, i32 w, i32 h, u32 word, u32 extra_count = 0, const u32* channels = nullptr);

// The caller's memory for a rectangle of w x h in the layout of a pixel
// format word with E extra channels (padded strides), and the sample of
// each delivered channel read back as Part of the interface describes.
struct Planes {
  Planes(u32 word, u16 extras, i32 w, i32 h, u8 fill = 0xA5);
  void* const* pointers() const { return ptrs.data(); }
  const i32* stride_array() const { return strides.data(); }
  // Delivered channel k (colour channels, then extras) at (x, y).
  u32 At(i32 x, i32 y, u16 k) const;
  void Set(i32 x, i32 y, u16 k, u32 v);

  PixelFormatInfo info;
  u16 extras;
  i32 width, height;
  std::vector<std::vector<u8>> mem;
  std::vector<void*> ptrs;
  std::vector<i32> strides;

 private:
  u8* Address(i32 x, i32 y, u16 k) const;
};

// One decode run: every call's answer, the bands and rectangles reported.
struct DecodeRun {
  CodecError error = 0;  // first failure
  u32 calls = 0;
  u32 last_progress = 0;
  bool progress_monotonic = true;
  std::vector<OriginSize> bands;  // band mode: each band decoded, in order
  OriginSize written;             // the last step's completed rectangle
};

// Steps a set-up decoder to the end into out (the whole area), with step
// mode `mode`; in band mode each band is decoded into planes of its own and
// copied into out at its place.
DecodeRun DecodeToEnd(CodecHandle h, const DecodeSetup& setup, u32 mode, Planes* out);

}  // namespace vx::enginetest

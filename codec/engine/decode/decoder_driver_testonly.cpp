/*
 * Drives the decoder through its C interface for tests. A Decoder owns a handle and opens a file
 * held in memory, MakeSetup fills in decode settings, and Planes supplies output buffers in the
 * layout the format word asks for, with samples reachable by position and channel. DecodeToEnd
 * then repeats DecodeStep until progress reaches 100 or an error comes, and in band mode gathers
 * the bands into one picture. It only steps, so the handle must have been set up with the same
 * settings beforehand.
 */
#include "engine/decode/decoder_driver_testonly.h"

#include <gtest/gtest.h>

namespace vx::enginetest {

Decoder::Decoder() { EXPECT_EQ(CreateDecoder(&h), kCodecOk); }

Decoder::~Decoder() {
  if (h != 0) {
    EXPECT_EQ(DestroyDecoder(h), kCodecOk);
  }
}

// GetFileInfo belongs to opening because the decoder stores its image count there, and per-image
// queries are refused until then. input is filled even when OpenMemory fails.
CodecError Decoder::Open(const Bytes& file, MemoryInputParams* input) {
  MemoryInputParams in = Sized<MemoryInputParams>();
  in.byte_count = static_cast<u32>(file.size());
  in.data = file.data();
  CodecError e = OpenMemory(h, &in);
  if (input != nullptr) *input = in;
  if (e != kCodecOk) return e;
  FileInfoParams info = Sized<FileInfoParams>();
  return GetFileInfo(h, &info);
}

DecodeSetup MakeSetup(u32 image, i32 w, i32 h, u32 word, u32 extra_count, const u32* channels) {
  DecodeSetup s = Sized<DecodeSetup>();
  s.image_index = image;
  s.output_width = w;
  s.output_height = h;
  s.pixel_format = word;
  s.extra_count = extra_count;
  s.channels = channels;
  s.full_size = 1;
  s.palette.special_index = 0xFFFF;
  return s;
}

Planes::Planes(u32 word, u16 e, i32 w, i32 h, u8 fill) : extras(e), width(w), height(h) {
  EXPECT_EQ(DecodePixelFormat(word, &info), kCodecOk);
  const u32 cb = info.ColorBytes(), eb = info.ExtraBytes();
  // Each stride is 5 bytes longer than its row, so rows are not packed: 10 pixels of 4 one-byte
  // components take 40 bytes and get a stride of 45.
  const auto plane = [&](u32 row_bytes) {
    strides.push_back(static_cast<i32>(row_bytes + 5));
    mem.emplace_back(static_cast<size_t>(row_bytes + 5) * h, fill);
  };
  if (info.layout == kLayoutInterleaved) {
    plane(static_cast<u32>(w) * (info.components + e) * cb);
  } else if (info.layout == kLayoutPlanar) {
    for (u32 i = 0; i < static_cast<u32>(info.components + e); ++i) plane(static_cast<u32>(w) * cb);
  } else {
    if (info.planes > 0) plane(static_cast<u32>(w) * info.components * cb);
    // With alpha in the pixels the first extra channel has no plane of its own, so e = 3 makes two
    // extra planes.
    const u16 own = info.alpha != 0 && e > 0 ? static_cast<u16>(e - 1) : e;
    for (u16 j = 0; j < own; ++j) plane(static_cast<u32>(w) * eb);
    if (own == 0) strides.push_back(0);
  }
  for (auto& m : mem) ptrs.push_back(m.data());
  // Strides past the planes are read only when planes follow.
  ptrs.push_back(nullptr);
  strides.push_back(0);
}

u8* Planes::Address(i32 x, i32 y, u16 k) const {
  // In a bottom-up picture of height 4, y = 0 lies in stored row 3.
  const i32 row = info.bottom_up != 0 ? height - 1 - y : y;
  const u32 cb = info.ColorBytes(), eb = info.ExtraBytes();
  const u16 c = info.colors;
  const auto at = [&](u32 plane, i32 stride, size_t column_bytes) {
    return const_cast<u8*>(mem[plane].data()) + static_cast<size_t>(row) * stride + column_bytes;
  };
  if (info.layout == kLayoutInterleaved)
    return at(0, strides[0], (static_cast<size_t>(x) * (info.components + extras) + info.channel_map[k]) * cb);
  if (info.layout == kLayoutPlanar) return at(info.channel_map[k], strides[0], static_cast<size_t>(x) * cb);
  if (k < c) return at(0, strides[0], (static_cast<size_t>(x) * info.components + info.channel_map[k]) * cb);
  const u16 j = static_cast<u16>(k - c);
  // Extra channel 0 is the alpha component inside the pixels, so the later ones move down by one
  // plane: with info.planes = 1, j = 2 is found in plane 2.
  if (info.alpha != 0) {
    if (j == 0) return at(0, strides[0], (static_cast<size_t>(x) * info.components + info.channel_map[c]) * cb);
    return at(info.planes + j - 1u, strides[info.planes], static_cast<size_t>(x) * eb);
  }
  return at(info.planes + j, strides[info.planes], static_cast<size_t>(x) * eb);
}

u32 Planes::At(i32 x, i32 y, u16 k) const {
  const u8* p = Address(x, y, k);
  const u32 bytes = k < info.colors ? info.ColorBytes() : (info.layout == kLayoutMixed ? info.ExtraBytes() : info.ColorBytes());
  // Two-byte samples are read low byte first, the order Set writes: 0x34, 0x12 gives 0x1234.
  return bytes == 1 ? p[0] : static_cast<u32>(p[0] | p[1] << 8);
}

void Planes::Set(i32 x, i32 y, u16 k, u32 v) {
  u8* p = Address(x, y, k);
  const u32 bytes = k < info.colors ? info.ColorBytes() : (info.layout == kLayoutMixed ? info.ExtraBytes() : info.ColorBytes());
  p[0] = static_cast<u8>(v);
  if (bytes == 2) p[1] = static_cast<u8>(v >> 8);
}

DecodeRun DecodeToEnd(CodecHandle h, const DecodeSetup& setup, u32 mode, Planes* out) {
  DecodeRun run;
  const bool bands = setup.band_mode == 1;
  OriginSize band{setup.band_x, setup.band_y, setup.band_width, setup.band_height};
  const u32 word = setup.pixel_format;
  const u16 e = static_cast<u16>(setup.extra_count);
  Planes* target = out;
  Planes* band_planes = nullptr;
  const auto begin_band = [&] {
    delete band_planes;
    band_planes = new Planes(word, e, band.width, band.height);
    target = band_planes;
  };
  // Copies the finished band to its place in out. It must run before band changes and before
  // begin_band frees the planes it reads.
  const auto end_band = [&] {
    for (i32 y = 0; y < band.height; ++y)
      for (i32 x = 0; x < band.width; ++x)
        for (u16 k = 0; k < out->info.colors + e; ++k) out->Set(band.x + x, band.y + y, k, band_planes->At(x, y, k));
    run.bands.push_back(band);
  };
  if (bands) begin_band();
  // The bound ends the loop if progress never reaches 100; run.error is not set in that case, but
  // run.calls shows the count.
  for (u32 guard = 0; guard < 1000000; ++guard) {
    DecodeStepParams p = Sized<DecodeStepParams>();
    p.planes = target->pointers();
    p.strides = target->stride_array();
    p.step_mode = mode;
    const CodecError err = DecodeStep(h, &p);
    ++run.calls;
    if (err != kCodecOk) {
      run.error = err;
      break;
    }
    if (p.progress < run.last_progress) run.progress_monotonic = false;
    run.last_progress = p.progress;
    const bool last = p.done_width > 0 && p.done_height > 0;
    if (last) run.written = OriginSize{p.done_x, p.done_y, p.done_width, p.done_height};
    // A band is finished when the step names a next one or completes the picture; until then the
    // same planes are passed to the next step.
    if (bands && (last || (p.next_width > 0 && p.next_height > 0))) {
      end_band();
      if (!last) {
        band = OriginSize{p.next_x, p.next_y, p.next_width, p.next_height};
        begin_band();
      }
    }
    if (p.progress >= 100) {
      EXPECT_TRUE(last) << "progress 100 without the completed rectangle";
      break;
    }
  }
  delete band_planes;
  return run;
}

}  // namespace vx::enginetest

// libFuzzer entry point: any bytes, decoded through the whole C interface as
// its callers do: open, describe, set up at a few sizes and formats, step to
// the end.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/vx_codec.h"

namespace {

template <class R>
R Sized() {
  R r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  return r;
}

void Decode(CodecHandle h, uint32_t image, int32_t w, int32_t hgt, uint32_t word, uint32_t extras, uint32_t band,
            uint32_t full) {
  static const uint32_t kChannels[4] = {0, 1, 2, 3};
  DecodeSetup s = Sized<DecodeSetup>();
  s.image_index = image;
  s.output_width = w;
  s.output_height = hgt;
  s.pixel_format = word;
  s.extra_count = extras;
  s.channels = kChannels;
  s.full_size = full;
  s.band_mode = band;
  uint8_t r[256], g[256], b[256], flags[256];
  for (int i = 0; i < 256; ++i) {
    r[i] = g[i] = b[i] = static_cast<uint8_t>(i);
    flags[i] = i < 128 ? 1 : 2;
  }
  void* rgb[3] = {r, g, b};
  s.palette = ApiPalette{256, 2, rgb, 0xFFFF, flags};
  if (SetupDecode(h, &s) != kCodecOk) return;
  // Room for the words used here: at most 8 components of 2 bytes a pixel.
  const int32_t bw = band == 1 ? s.done_width : w, bh = band == 1 ? s.done_height : hgt;
  if (bw <= 0 || bh <= 0 || bw > 4096 || bh > 4096) return;
  const size_t row = static_cast<size_t>(bw) * 16;
  std::vector<std::vector<uint8_t>> planes(8, std::vector<uint8_t>(row * static_cast<size_t>(bh)));
  std::vector<void*> ptrs;
  std::vector<int32_t> strides(8, static_cast<int32_t>(row));
  for (auto& p : planes) ptrs.push_back(p.data());
  for (int step = 0; step < 100000; ++step) {
    DecodeStepParams p = Sized<DecodeStepParams>();
    p.planes = ptrs.data();
    p.strides = strides.data();
    p.step_mode = static_cast<uint32_t>(step % 3);
    if (DecodeStep(h, &p) != kCodecOk || p.progress >= 100) break;
  }
  CloseSource(h);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  int native = 0;
  ProbeSignature(data, static_cast<uint32_t>(size), &native);
  CodecHandle h = 0;
  if (CreateDecoder(&h) != kCodecOk) return 0;
  MemoryInputParams in = Sized<MemoryInputParams>();
  in.byte_count = static_cast<uint32_t>(size);
  in.data = data;
  FileInfoParams info = Sized<FileInfoParams>();
  if (OpenMemory(h, &in) == kCodecOk && GetFileInfo(h, &info) == kCodecOk) {
    for (uint32_t k = 0; k < info.image_count && k < 3; ++k) {
      ImageDescription d = Sized<ImageDescription>();
      d.image_index = k;
      if (GetImageDescription(h, &d) != kCodecOk) continue;
      OutputSizeQuery q = Sized<OutputSizeQuery>();
      q.image_index = k;
      q.width = 16;
      q.height = 16;
      CheckOutputSize(h, &q);
      const int32_t w = d.width > 0 && d.width <= 96 ? d.width : 40;
      const int32_t ht = d.height > 0 && d.height <= 96 ? d.height : 30;
      const uint32_t e = d.extra_channels < 4 ? d.extra_channels : 0;
      Decode(h, k, w, ht, 0x2100 | d.pixel_format, e, 0, 1);
      Decode(h, k, 17, 13, 0x2101, 0, 0, 0);
      Decode(h, k, w * 2 + 1, ht + 3, 0x0104, e, 1, 1);
      Decode(h, k, 23, 31, 0x210D, 0, 0, 1);
    }
  }
  DestroyDecoder(h);
  return 0;
}

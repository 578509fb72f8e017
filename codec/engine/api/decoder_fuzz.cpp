// libFuzzer entry point: bytes decoded through the whole C interface as its
// callers do: open, describe, set up at a few sizes and formats, step to the
// end. An input whose first byte is odd is the file itself; otherwise it
// damages one of a few valid files (cut at a length, then bytes changed at
// offsets), so that the fuzzer starts deep inside real files.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/decode/native_file_builder_testonly.h"
#include "engine/vx_codec.h"
#include "imagemodel/system.h"

namespace {

template <class R>
R Sized() {
  R r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  return r;
}

void Decode(CodecHandle h, uint32_t image, int32_t w, int32_t hgt, uint32_t word, uint32_t extras, uint32_t band,
            uint32_t full, uint32_t scale) {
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
  s.scale_method = scale;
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

const std::vector<vx::enginetest::Bytes>& Seeds() {
  using namespace vx::enginetest;
  static const std::vector<Bytes> seeds = [] {
    std::vector<Bytes> v;
    FileOptions pairs;
    pairs.tile = 16;
    pairs.pairs = {{0, 0}, {65535, 65535}};
    v.push_back(BuildNativeFile({FileImage{MakeImage(4, 40, 24, 1), vx::Rect(0, 0, 24, 40)}}, pairs));
    v.push_back(BuildNativeFile(MakeImage(3, 24, 20), 16));
    v.push_back(BuildNativeFile(MakeImage(2, 20, 20), 16));
    FileOptions sequence;
    sequence.tile = 16;
    sequence.sequence = true;
    v.push_back(BuildNativeFile({FileImage{MakeImage(1, 32, 24), vx::Rect(0, 0, 24, 32)},
                                 FileImage{MakeImage(1, 12, 10), vx::Rect(4, 6, 14, 18)}},
                                sequence));
    return v;
  }();
  return seeds;
}

// The file an input stands for.
std::vector<uint8_t> FileOf(const uint8_t* data, size_t size) {
  if (size == 0 || (data[0] & 1) != 0) return std::vector<uint8_t>(data, data + size);
  const auto& seeds = Seeds();
  std::vector<uint8_t> file = seeds[(data[0] >> 1) % seeds.size()];
  size_t at = 1;
  if (size >= 3) {
    const size_t cut = static_cast<size_t>(data[1] | data[2] << 8);
    if (cut != 0 && cut < file.size()) file.resize(cut);
    at = 3;
  }
  for (; at + 2 < size && !file.empty(); at += 3)
    file[static_cast<size_t>(data[at] | data[at + 1] << 8) % file.size()] ^= data[at + 2];
  return file;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* input, size_t input_size) {
  if (input_size > (1u << 20)) return 0;
  // Two workers: the parallel renderer, at a pace that keeps runs short.
  vx::SetProcessorCountForTesting(2);
  const std::vector<uint8_t> file = FileOf(input, input_size);
  const uint8_t* data = file.data();
  const size_t size = file.size();
  int native = 0;
  ProbeSignature(data, static_cast<uint32_t>(size), &native);
  CodecHandle h = 0;
  if (CreateDecoder(&h) != kCodecOk) return 0;
  MemoryInputParams in = Sized<MemoryInputParams>();
  in.byte_count = static_cast<uint32_t>(size);
  in.data = data;
  FileInfoParams info = Sized<FileInfoParams>();
  if (OpenMemory(h, &in) == kCodecOk && GetFileInfo(h, &info) == kCodecOk) {
    for (uint32_t k = 0; k < info.image_count && k < 2; ++k) {
      ImageDescription d = Sized<ImageDescription>();
      d.image_index = k;
      if (GetImageDescription(h, &d) != kCodecOk) continue;
      OutputSizeQuery q = Sized<OutputSizeQuery>();
      q.image_index = k;
      q.width = 16;
      q.height = 16;
      CheckOutputSize(h, &q);
      const int32_t w = d.width > 0 && d.width <= 48 ? d.width : 40;
      const int32_t ht = d.height > 0 && d.height <= 48 ? d.height : 30;
      const uint32_t e = d.extra_channels < 4 ? d.extra_channels : 0;
      // Stored size, reduced and partial, enlarged band by band, indexed.
      Decode(h, k, w, ht, 0x2100 | d.pixel_format, e, 0, 1, kScaleTurbo);
      Decode(h, k, 17, 13, 0x2101, 0, 0, 0, kScaleHighQuality);
      Decode(h, k, w + 5, ht + 3, 0x0104, e, 1, 1, kScaleTurbo);
      Decode(h, k, 23, 31, 0x210D, 0, 0, 1, kScaleHighQuality);
    }
  }
  DestroyDecoder(h);
  return 0;
}

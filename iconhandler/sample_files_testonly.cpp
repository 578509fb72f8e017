#include "sample_files_testonly.h"

#include <cstring>

#include "engine/decode/native_file_builder_testonly.h"
#include "engine/vx_codec.h"

namespace vx::icon {
namespace {

template <class Record>
Record Sized() {
  Record r;
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  return r;
}

}  // namespace

std::vector<uint8_t> SamplePixels(int width, int height, int channels) {
  std::vector<uint8_t> p(static_cast<size_t>(width) * height * channels);
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1103515245u + 12345u;
        const int v = (c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : (x + y) * 127 / (width + height)) +
                      static_cast<int>((noise >> 16) % 9) - 4;
        p[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return p;
}

std::vector<uint8_t> EncodeSample(int width, int height, uint32_t word, const std::vector<uint8_t>& pixels) {
  const uint32_t code = word & 0xFF;
  const int channels = code == 0 ? 3 : 1;
  if (width < 1 || height < 1 || pixels.size() < static_cast<size_t>(width) * height * channels) return {};
  // The engine's test builder codes files the way the encoder does.
  enginetest::TestImage image;
  image.width = width;
  image.height = height;
  image.kind = code == 0 ? 4 : code == 14 ? 1 : 3;
  image.planes.assign(static_cast<size_t>(channels), std::vector<uint16_t>(static_cast<size_t>(width) * height));
  for (size_t i = 0; i < static_cast<size_t>(width) * height; ++i) {
    for (int c = 0; c < channels; ++c) image.planes[c][i] = pixels[i * channels + c];
  }
  if (image.kind == 3) {
    for (int i = 0; i < 256; ++i) {
      const uint8_t v = static_cast<uint8_t>(i);
      image.palette.push_back({v, v, v, 0});
    }
  }
  return enginetest::BuildNativeFile(image);
}

std::vector<uint8_t> DirectDecodeBgr(const std::vector<uint8_t>& file, int cx, int cy) {
  CodecHandle h = 0;
  if (CreateDecoder(&h) != kCodecOk) return {};
  std::vector<uint8_t> out(static_cast<size_t>(cx) * cy * 3);
  MemoryInputParams input = Sized<MemoryInputParams>();
  input.byte_count = static_cast<uint32_t>(file.size());
  input.data = file.data();
  FileInfoParams info = Sized<FileInfoParams>();
  DecodeSetup setup = Sized<DecodeSetup>();
  setup.output_width = setup.area_width = cx;
  setup.output_height = setup.area_height = cy;
  setup.pixel_format = 0x2101;
  setup.full_size = 1;
  bool ok = OpenMemory(h, &input) == kCodecOk && GetFileInfo(h, &info) == kCodecOk &&
            SetupDecode(h, &setup) == kCodecOk;
  void* const planes[1] = {out.data()};
  const int32_t strides[1] = {cx * 3};
  DecodeStepParams step = Sized<DecodeStepParams>();
  step.planes = planes;
  step.strides = strides;
  step.step_mode = 2;
  for (int n = 0; ok && step.progress < 100; ++n) ok = n < (1 << 20) && DecodeStep(h, &step) == kCodecOk;
  ok = CloseSource(h) == kCodecOk && ok;
  ok = DestroyDecoder(h) == kCodecOk && ok;
  if (!ok) out.clear();
  return out;
}

}  // namespace vx::icon

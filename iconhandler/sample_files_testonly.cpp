/*
 * Makes test pictures, encodes them into native files in memory and decodes such files again, all
 * through the codec's handle-based calls. Encoder and decoder follow one pattern: create a handle,
 * configure it, repeat a step call until progress reaches 100, then destroy the handle. A running
 * ok flag skips the remaining work after the first failure but not the clean-up, and failure
 * reaches the caller as an empty vector.
 */
#include "sample_files_testonly.h"

#include <cstring>

#include "engine/vx_codec.h"

namespace vx::icon {
namespace {

// The codec's parameter records carry their own size. Clearing all bytes, padding included, lets
// callers set only the fields they need; Record must therefore be a plain structure.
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
  // The fixed start value makes every call with the same arguments return the same picture. The
  // unsigned multiplication wraps around by definition.
  uint32_t noise = 12345;
  for (int y = 0; y < height; ++y) {
    for (int x = 0; x < width; ++x) {
      for (int c = 0; c < channels; ++c) {
        noise = noise * 1103515245u + 12345u;
        // The first channel rises from left to right, the second from top to bottom and the third
        // along the diagonal, each with noise of -4 to 4. At x = 150 of 300 the first is 127, so
        // 123 to 131 with noise. The result is clamped, as the noise can leave 0 to 255 at the
        // ends.
        const int v = (c == 0 ? x * 255 / width : c == 1 ? y * 255 / height : (x + y) * 127 / (width + height)) +
                      static_cast<int>((noise >> 16) % 9) - 4;
        p[(static_cast<size_t>(y) * width + x) * channels + c] = static_cast<uint8_t>(v < 0 ? 0 : v > 255 ? 255 : v);
      }
    }
  }
  return p;
}

std::vector<uint8_t> EncodeSample(int width, int height, uint32_t word, const std::vector<uint8_t>& pixels) {
  // The low byte selects the layout: 0x2100 gives 0 and three channels, 0x210E gives 14 and 0x210C
  // gives 12, both with one channel.
  const uint32_t code = word & 0xFF;
  const int channels = code == 0 ? 3 : 1;
  if (width < 1 || height < 1 || pixels.size() < static_cast<size_t>(width) * height * channels) return {};
  CodecHandle h = 0;
  if (CreateEncoder(&h) != kCodecOk) return {};
  EncodeOutputParams output = Sized<EncodeOutputParams>();
  bool ok = OpenEncodeOutput(h, &output) == kCodecOk;
  EncodeOptions options = Sized<EncodeOptions>();
  options.coding_method = 0;  // lossless
  options.scale_method = kScaleTurbo;
  ok = ok && SetEncodeOptions(h, &options) == kCodecOk;
  // Indexed images: a grey ramp in the three-array layout.
  uint8_t ramp[256];
  for (int i = 0; i < 256; ++i) ramp[i] = static_cast<uint8_t>(i);
  // All three components share one ramp, so index i stands for the grey (i, i, i).
  void* components[3] = {ramp, ramp, ramp};
  const ApiPalette palette = {256, 2, components, 0xFFFF, nullptr};
  ImageSetup image = Sized<ImageSetup>();
  image.source_width = image.stored_width = width;
  image.source_height = image.stored_height = height;
  image.pixel_format = word;
  image.palette = code == 12 ? &palette : nullptr;
  ok = ok && BeginImage(h, &image) == kCodecOk;
  const void* const planes[1] = {pixels.data()};
  const int32_t strides[1] = {width * channels};
  EncodeStepParams step = Sized<EncodeStepParams>();
  step.planes = planes;
  step.strides = strides;
  step.step_mode = 2;
  // WritePixels updates step.progress, which starts at 0. The limit of 1 << 20 calls turns an
  // encoder that makes no progress into a failure instead of an endless loop.
  for (int n = 0; ok && step.progress < 100; ++n) ok = n < (1 << 20) && WritePixels(h, &step) == kCodecOk;
  OutputSizeParams size = Sized<OutputSizeParams>();
  // The size is asked for only once all pixels are written, because the buffer for ReadOutput is
  // allocated from it.
  ok = ok && GetOutputSize(h, &size) == kCodecOk && size.output_size > 0;
  std::vector<uint8_t> file;
  if (ok) {
    file.resize(size.output_size);
    ReadOutputParams read = Sized<ReadOutputParams>();
    read.byte_count = size.output_size;
    read.buffer = file.data();
    ok = ReadOutput(h, &read) == kCodecOk;
  }
  // The call stands left of && so that the handle is destroyed even when ok is already false.
  ok = DestroyEncoder(h) == kCodecOk && ok;
  if (!ok) file.clear();
  return file;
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
  // The order matters: the source is opened before its information is read, and the output is set
  // up last. Short-circuiting skips the rest after a failure.
  bool ok = OpenMemory(h, &input) == kCodecOk && GetFileInfo(h, &info) == kCodecOk &&
            SetupDecode(h, &setup) == kCodecOk;
  void* const planes[1] = {out.data()};
  const int32_t strides[1] = {cx * 3};
  DecodeStepParams step = Sized<DecodeStepParams>();
  step.planes = planes;
  step.strides = strides;
  step.step_mode = 2;
  for (int n = 0; ok && step.progress < 100; ++n) ok = n < (1 << 20) && DecodeStep(h, &step) == kCodecOk;
  // Closing comes before destroying, and both run whatever happened above; a failure in either
  // also discards the picture.
  ok = CloseSource(h) == kCodecOk && ok;
  ok = DestroyDecoder(h) == kCodecOk && ok;
  if (!ok) out.clear();
  return out;
}

}  // namespace vx::icon

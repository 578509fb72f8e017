// Demonstration of the codec through its C interface: encodes a corpus
// photograph and a grey scan losslessly and visually losslessly, decodes
// each at 1/4, 1x and 3x with every scale method, at a crop, as grey and as
// indexed colour with an optimal palette, writes every result as PNG and
// prints one line per step. Exits non-zero when a check fails.
//
//   vx_demo [output folder] [corpus folder]
#include <chrono>
#include <cmath>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#define STB_IMAGE_IMPLEMENTATION
#define STB_IMAGE_WRITE_IMPLEMENTATION
#define STB_IMAGE_RESIZE_IMPLEMENTATION
#include <stb/stb_image.h>
#include <stb/stb_image_resize.h>
#include <stb/stb_image_write.h>

#include "engine/vx_codec.h"

namespace {

using Clock = std::chrono::steady_clock;
using Bytes = std::vector<uint8_t>;

// pixels holds width * height * channels bytes without row padding; the strides and index sums
// below depend on it.
struct Picture {
  int width = 0, height = 0, channels = 0;  // 1 grey, 3 RGB
  Bytes pixels;                             // interleaved, top-down
};

// Raised by Report, Fail and Save, which let the run go on; main turns it into the exit status at
// the end.
int g_failures = 0;

double Ms(Clock::time_point t0) {
  return std::chrono::duration<double, std::milli>(Clock::now() - t0).count();
}

// pixels is the pixel count of the original, also for scaled decodes, so bpp describes the encoded
// file and not the decoded picture: 65536 bytes for 512 x 512 pixels print as 2.00.
void Report(const std::string& step, size_t bytes, double pixels, double ms, const std::string& check,
            bool ok) {
  std::printf("%-52s %9zu bytes %6.2f bpp %8.1f ms  %s%s\n", step.c_str(), bytes,
              pixels > 0 ? 8.0 * static_cast<double>(bytes) / pixels : 0.0, ms, check.c_str(), ok ? "" : "  FAILED");
  if (!ok) ++g_failures;
}

// True means the call failed and has been reported. Callers chain !Fail(...) with &&, so the first
// error skips the calls after it.
bool Fail(const std::string& step, CodecError e) {
  if (e == kCodecOk) return false;
  std::printf("%-52s error %d  FAILED\n", step.c_str(), e);
  ++g_failures;
  return true;
}

// Decibels relative to a peak of 255; a difference of 1 in every sample gives about 48.1. Equal
// data gives 99.0, which avoids a division by zero.
[[maybe_unused]] double Psnr(const Bytes& a, const Bytes& b) {
  double sse = 0;
  for (size_t i = 0; i < a.size() && i < b.size(); ++i) {
    const double d = static_cast<double>(a[i]) - b[i];
    sse += d * d;
  }
  const double mse = sse / static_cast<double>(a.size());
  return mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
}

[[maybe_unused]] std::string PsnrText(double db) {
  if (db >= 99.0) return "exact";
  char text[32];
  std::snprintf(text, sizeof text, "PSNR %.2f dB", db);
  return text;
}

bool Load(const std::string& path, int channels, Picture* out) {
  int w = 0, h = 0, n = 0;
  // stb_image converts to the requested channel count, while n receives the count in the file. The
  // picture must therefore take its channels from the request.
  unsigned char* data = stbi_load(path.c_str(), &w, &h, &n, channels);
  if (data == nullptr) return false;
  out->width = w;
  out->height = h;
  out->channels = channels;
  out->pixels.assign(data, data + static_cast<size_t>(w) * h * channels);
  stbi_image_free(data);
  return true;
}

// A failed write is counted but does not stop the run.
[[maybe_unused]] void Save(const std::filesystem::path& path, const Picture& p) {
  if (stbi_write_png(path.string().c_str(), p.width, p.height, p.channels, p.pixels.data(),
                     p.width * p.channels) == 0) {
    std::printf("cannot write %s  FAILED\n", path.string().c_str());
    ++g_failures;
  }
}

// The pixel format code of the original's own kind, matching DecodeRequest::code.
uint32_t CodeOf(int channels) { return channels == 1 ? 14u : 0u; }

// The plug-in's save: options, BeginImage, whole-image WritePixels until
// 100, size, read out.
bool Encode(const Picture& p, uint32_t method, Bytes* file) {
  CodecHandle h = 0;
  // Without a handle there is nothing to destroy, so this is the one early return; later errors
  // fall through to DestroyEncoder.
  if (Fail("CreateEncoder", CreateEncoder(&h))) return false;
  EncodeOutputParams out{sizeof out, 0, 0};
  EncodeOptions options{sizeof options, method, 0, kScaleTurbo};
  ImageSetup setup{};
  setup.size = sizeof setup;
  setup.source_width = setup.stored_width = p.width;
  setup.source_height = setup.stored_height = p.height;
  setup.pixel_format = 0x2100 | CodeOf(p.channels);
  bool ok = !Fail("OpenEncodeOutput", OpenEncodeOutput(h, &out)) &&
            !Fail("SetEncodeOptions", SetEncodeOptions(h, &options)) && !Fail("BeginImage", BeginImage(h, &setup));
  // Interleaved pixels go in as a single plane, with the stride in bytes.
  const void* planes[1] = {p.pixels.data()};
  const int32_t strides[1] = {p.width * p.channels};
  // progress starts at 0 and is not changed here: the loop below ends when WritePixels has raised
  // it to 100 or returned an error.
  EncodeStepParams step{sizeof step, planes, strides, 0, 0, 0, 0, 0, 0};
  while (ok && step.progress < 100) ok = !Fail("WritePixels", WritePixels(h, &step));
  OutputSizeParams size{sizeof size, 0};
  if (ok) ok = !Fail("GetOutputSize", GetOutputSize(h, &size));
  if (ok) {
    // The buffer gets its final size before its address goes into the read parameters, as resizing
    // may move it.
    file->resize(size.output_size);
    ReadOutputParams read{sizeof read, 0, file->data()};
    ok = !Fail("ReadOutput", ReadOutput(h, &read));
  }
  DestroyEncoder(h);
  return ok;
}


// out_width and out_height give the size of the whole scaled picture. An area width or height of 0
// means no crop in that direction; otherwise the result takes the size of the area.
struct DecodeRequest {
  int out_width, out_height;
  int area_x = 0, area_y = 0, area_width = 0, area_height = 0;
  uint32_t code = 0;  // 0 RGB, 14 grey, 12 indexed
  uint32_t method = kScaleHighQuality;
};

// Decodes the file as asked into an interleaved picture (indexed output
// expanded through the palette the decoder filled in).
bool Decode(const Bytes& file, const DecodeRequest& r, Picture* out) {
  CodecHandle h = 0;
  if (Fail("CreateDecoder", CreateDecoder(&h))) return false;
  MemoryInputParams in{sizeof in, static_cast<uint32_t>(file.size()), file.data(), 0, 0};
  FileInfoParams info{};
  info.size = sizeof info;
  const int w = r.area_width > 0 ? r.area_width : r.out_width;
  const int ht = r.area_height > 0 ? r.area_height : r.out_height;
  // RGB takes three bytes per pixel; grey and indexed output take one.
  const int bytes = r.code == 0 ? 3 : 1;
  Bytes pixels(static_cast<size_t>(w) * ht * bytes);
  uint8_t rgb[3][256] = {};
  uint8_t flags[256];
  std::memset(flags, 2, sizeof flags);  // every entry for the quantiser to fill
  // The palette is planar, one table of 256 entries per component. The decoder writes through
  // these pointers, so rgb and flags have to outlive the decode loop.
  void* lut[3] = {rgb[0], rgb[1], rgb[2]};
  DecodeSetup setup{};
  setup.size = sizeof setup;
  setup.output_width = r.out_width;
  setup.output_height = r.out_height;
  setup.area_x = r.area_x;
  setup.area_y = r.area_y;
  setup.area_width = r.area_width;
  setup.area_height = r.area_height;
  setup.pixel_format = 0x2100 | r.code;
  setup.full_size = 1;
  setup.scale_method = r.method;
  setup.palette = ApiPalette{256, 2, lut, 0xFFFF, flags};
  bool ok = !Fail("OpenMemory", OpenMemory(h, &in)) && !Fail("GetFileInfo", GetFileInfo(h, &info)) &&
            !Fail("SetupDecode", SetupDecode(h, &setup));
  void* planes[1] = {pixels.data()};
  const int32_t strides[1] = {w * bytes};
  // Zeroed, so progress starts at 0 and the loop below relies on DecodeStep to raise it to 100.
  DecodeStepParams step{};
  step.size = sizeof step;
  step.planes = planes;
  step.strides = strides;
  step.step_mode = 2;
  while (ok && step.progress < 100) ok = !Fail("DecodeStep", DecodeStep(h, &step));
  if (ok) ok = !Fail("CloseSource", CloseSource(h));
  // Reached on success and on failure alike, so the handle is released either way; *out is not
  // touched unless every call succeeded.
  DestroyDecoder(h);
  if (!ok) return false;
  out->width = w;
  out->height = ht;
  out->channels = r.code == 14 ? 1 : 3;
  if (r.code != 12) {
    out->pixels = std::move(pixels);
  } else {
    // Each index becomes three bytes: index 7 at pixel 2 fills bytes 6 to 8 with rgb[0][7],
    // rgb[1][7] and rgb[2][7].
    out->pixels.resize(static_cast<size_t>(w) * ht * 3);
    for (size_t i = 0; i < pixels.size(); ++i)
      for (int c = 0; c < 3; ++c) out->pixels[3 * i + c] = rgb[c][pixels[i]];
  }
  return true;
}

// Makes the reference for the scaled decodes with stb's resizer. The stride of 0 tells it that
// rows are tightly packed.
Picture Resized(const Picture& p, int w, int h) {
  Picture r{w, h, p.channels, Bytes(static_cast<size_t>(w) * h * p.channels)};
  stbir_resize_uint8(p.pixels.data(), p.width, p.height, 0, r.pixels.data(), w, h, 0, p.channels);
  return r;
}

// Weights red, green and blue 1 : 2 : 1, and the added 2 rounds to nearest: (10, 20, 32) gives 84
// / 4 = 21. A picture that is not grey must have three channels.
Picture Grey(const Picture& p) {
  if (p.channels == 1) return p;
  Picture g{p.width, p.height, 1, Bytes(static_cast<size_t>(p.width) * p.height)};
  for (size_t i = 0; i < g.pixels.size(); ++i)
    g.pixels[i] = static_cast<uint8_t>((p.pixels[3 * i] + 2 * p.pixels[3 * i + 1] + p.pixels[3 * i + 2] + 2) / 4);
  return g;
}

// Decode expands indexed output to three channels, so a grey original needs the same layout before
// Psnr can compare them sample by sample.
Picture AsRgb(const Picture& p) {
  if (p.channels == 3) return p;
  Picture c{p.width, p.height, 3, Bytes(static_cast<size_t>(p.width) * p.height * 3)};
  for (size_t i = 0; i < p.pixels.size(); ++i) c.pixels[3 * i] = c.pixels[3 * i + 1] = c.pixels[3 * i + 2] = p.pixels[i];
  return c;
}

// Copies row by row with no bounds check; the rectangle must lie inside the picture.
Picture Crop(const Picture& p, int x, int y, int w, int h) {
  Picture c{w, h, p.channels, Bytes(static_cast<size_t>(w) * h * p.channels)};
  for (int r = 0; r < h; ++r)
    std::memcpy(&c.pixels[static_cast<size_t>(r) * w * p.channels],
                &p.pixels[(static_cast<size_t>(y + r) * p.width + x) * p.channels], static_cast<size_t>(w) * p.channels);
  return c;
}

void DecodeAll(const std::filesystem::path& dir, const std::string& stem, const Picture& original,
               const Bytes& file, bool lossless) {
  struct Method {
    uint32_t code;
    const char* name;
  };
  const Method methods[] = {{kScaleHighQuality, "high-quality"},
                            {kScaleFast, "fast"},
                            {kScaleTurbo, "turbo"},
                            {kScaleWeightedBlockMatch, "block-match"}};
  const uint32_t colour = CodeOf(original.channels);
  const double pixels = static_cast<double>(original.width) * original.height;
  // Decodes once, saves the picture and compares it with the reference. With exact set, floor is
  // ignored and the PSNR has to reach the 99.0 that Psnr gives for equal data.
  auto run = [&](const std::string& what, const DecodeRequest& r, const Picture& reference, double floor,
                 bool exact) {
    Picture out;
    const auto t0 = Clock::now();
    if (!Decode(file, r, &out)) {
      Report("decode " + stem + " " + what, file.size(), pixels, Ms(t0), "decode failed", false);
      return;
    }
    // Taken before the comparison and the PNG writing, so the time covers the decode alone.
    const double ms = Ms(t0);
    const double db = Psnr(out.pixels, reference.pixels);
    Save(dir / (stem + "-" + what + ".png"), out);
    Report("decode " + stem + " " + what, file.size(), pixels, ms, PsnrText(db), exact ? db >= 99.0 : db >= floor);
  };
  const int w = original.width, h = original.height;
  run("1x", DecodeRequest{w, h, 0, 0, 0, 0, colour, kScaleHighQuality}, original, 38.0, lossless);
  for (const Method& m : methods) {
    // The quarter size rounds up, so a width of 513 gives 129 and no side can become 0.
    const Picture quarter = Resized(original, (w + 3) / 4, (h + 3) / 4);
    // The reference comes from a different scaler, so even a lossless file is held only to the 22
    // dB floor.
    run(std::string("quarter-") + m.name, DecodeRequest{quarter.width, quarter.height, 0, 0, 0, 0, colour, m.code},
        quarter, 22.0, false);
    const Picture triple = Resized(original, 3 * w, 3 * h);
    run(std::string("3x-") + m.name, DecodeRequest{3 * w, 3 * h, 0, 0, 0, 0, colour, m.code}, triple, 22.0, false);
  }
  // Offset plus size stays within 7/10 of the width and 7/12 of the height, so the rectangle that
  // Crop copies is always inside. For 512 x 512 it is 256 x 170 at (102, 128).
  const int cx = w / 5, cy = h / 4, cw = w / 2, ch = h / 3;
  run("crop", DecodeRequest{w, h, cx, cy, cw, ch, colour, kScaleHighQuality}, Crop(original, cx, cy, cw, ch), 38.0,
      lossless);
  run("grey", DecodeRequest{w, h, 0, 0, 0, 0, 14, kScaleHighQuality}, Grey(original), 36.0, false);
  run("indexed", DecodeRequest{w, h, 0, 0, 0, 0, 12, kScaleHighQuality}, AsRgb(original), 24.0, false);
}


}  // namespace

int main(int argc, char** argv) {
  const std::filesystem::path dir = argc > 1 ? argv[1] : "demo-output";
  const std::filesystem::path corpus = argc > 2 ? argv[2] : VX_CORPUS_DIR;
  // Has to come before the first write, as neither fopen nor Save creates folders.
  std::filesystem::create_directories(dir);
  struct Input {
    const char* file;
    int channels;
  };
  const Input inputs[] = {{"astronaut.png", 3}, {"page.png", 1}};
  for (const Input& in : inputs) {
    Picture original;
    // A missing input ends the run at once, unlike a failed check, which is only counted.
    if (!Load((corpus / in.file).string(), in.channels, &original)) {
      std::printf("cannot read %s  FAILED\n", (corpus / in.file).string().c_str());
      return 1;
    }
    const std::string name = std::filesystem::path(in.file).stem().string();
    const double pixels = static_cast<double>(original.width) * original.height;
    // The value goes to the encoder as its method and also decides whether DecodeAll demands an
    // exact match at 1x and for the crop.
    for (uint32_t method : {0u, 1u}) {
      const std::string stem = name + (method == 0 ? "-lossless" : "-visually-lossless");
      Bytes file;
      const auto t0 = Clock::now();
      // Fail has already reported and counted the error, so only the decodes of this file are
      // skipped.
      if (!Encode(original, method, &file)) continue;
      const double ms = Ms(t0);
      std::FILE* f = std::fopen((dir / (stem + ".qrf")).string().c_str(), "wb");
      const bool written = f != nullptr && std::fwrite(file.data(), 1, file.size(), f) == file.size();
      if (f != nullptr) std::fclose(f);
      Report("encode " + stem, file.size(), pixels, ms, written ? "written" : "not written", written);
      // Decodes from the bytes in memory, so a failed file write does not affect these checks.
      DecodeAll(dir, stem, original, file, method == 0);
    }
  }
  // The success text has no conversion, and printf ignores the surplus argument.
  std::printf(g_failures == 0 ? "all checks passed\n" : "%d checks failed\n", g_failures);
  return g_failures == 0 ? 0 : 1;
}

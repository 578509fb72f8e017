// Lossless encoding and decoding of RGB photographs: this codec through its
// C interface against OpenJPEG (reversible 5/3, one layer), libjxl (lossless,
// default effort) and libwebp (lossless, default method), each on the same
// pixels in memory, with one thread and with all threads as each library
// sets its threads. Images: corpus photographs and a 2560 x 1600 photograph
// (a corpus photograph enlarged). The yardstick is memcpy of the image in
// the same run: x_memcpy = the step's time over memcpy's. Counters: bits
// per pixel of the encoded data, megapixels per second.
#include <benchmark/benchmark.h>

#include <openjpeg.h>
#include <jxl/decode.h>
#include <jxl/encode.h>
#include <jxl/thread_parallel_runner.h>
#include <webp/decode.h>
#include <webp/encode.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "engine/vx_codec.h"
#include "imagemodel/system.h"
#include "testsupport/png.h"

namespace {

using Bytes = std::vector<uint8_t>;

// Runs four lossless codecs over the same interleaved RGB images and relates their times to a
// memcpy of the pixels. LoadImages fills a shared list of pictures, and RegisterAll then
// registers, for each picture, the memcpy run followed by encode and decode runs per codec and
// thread count. Each codec is wrapped in a pair of functions from bytes to bytes, entered in
// kCodecs, and any failure inside them ends the program through Die. The memcpy run stores its
// time under the image's name and Counters divides by it, so it has to come before the codec runs
// of that image.
struct Rgb {
  std::string name;
  int width = 0, height = 0;
  Bytes pixels;  // interleaved R, G, B, rows top-down
};

int AllThreads() {
  // The standard allows 0 here when the number is unknown; one thread is then assumed.
  const unsigned n = std::thread::hardware_concurrency();
  return n == 0 ? 1 : static_cast<int>(n);
}

// Does not return, so callers need no path for going on after an error. Aborting keeps a failed
// codec from showing up as a fast one.
[[noreturn]] void Die(const std::string& what) {
  std::fprintf(stderr, "%s\n", what.c_str());
  std::abort();
}

// ---- this codec ----

Bytes VxEncode(const Rgb& im, int threads) {
  // The processor count is a setting of the whole process, not of the handle, so it goes back to 0
  // before returning and does not carry over into the next run.
  vx::SetProcessorCountForTesting(static_cast<vx::u16>(threads));
  CodecHandle h = 0;
  // The interface's structures begin with their own size in bytes, which has to be filled in
  // before the call.
  EncodeOutputParams out{sizeof out, 0, 0};
  EncodeOptions opt{sizeof opt, 0, 0, kScaleTurbo};
  ImageSetup s{};
  s.size = sizeof s;
  s.source_width = s.stored_width = im.width;
  s.source_height = s.stored_height = im.height;
  s.pixel_format = 0x2100;
  // The calls depend on one another and run in this order; the || chain stops at the first that
  // fails.
  if (CreateEncoder(&h) != kCodecOk || OpenEncodeOutput(h, &out) != kCodecOk ||
      SetEncodeOptions(h, &opt) != kCodecOk || BeginImage(h, &s) != kCodecOk)
    Die("vx: set-up failed");
  const void* planes[1] = {im.pixels.data()};
  // Bytes from one row to the next: the rows are packed without padding and run from the top down.
  const int32_t strides[1] = {im.width * 3};
  EncodeStepParams step{sizeof step, planes, strides, 2, 0, 0, 0, 0, 0};
  // One call need not finish the image. WritePixels updates progress in the step structure, and
  // the loop goes on until it reports 100.
  while (step.progress < 100)
    if (WritePixels(h, &step) != kCodecOk) Die("vx: WritePixels failed");
  // The size is known only once the pixels are in; it is fetched first so that the buffer can be
  // allocated to fit.
  OutputSizeParams size{sizeof size, 0};
  if (GetOutputSize(h, &size) != kCodecOk) Die("vx: GetOutputSize failed");
  Bytes file(size.output_size);
  ReadOutputParams read{sizeof read, 0, file.data()};
  if (ReadOutput(h, &read) != kCodecOk) Die("vx: ReadOutput failed");
  DestroyEncoder(h);
  vx::SetProcessorCountForTesting(0);
  return file;
}

Bytes VxDecode(const Bytes& file, int width, int height, int threads) {
  vx::SetProcessorCountForTesting(static_cast<vx::u16>(threads));
  CodecHandle h = 0;
  MemoryInputParams in{sizeof in, static_cast<uint32_t>(file.size()), file.data(), 0, 0};
  FileInfoParams info{};
  info.size = sizeof info;
  DecodeSetup setup{};
  setup.size = sizeof setup;
  // The caller supplies the dimensions, and the output buffer below is sized from the same two
  // numbers, so setup and buffer have to agree.
  setup.output_width = width;
  setup.output_height = height;
  setup.pixel_format = 0x2100;
  setup.full_size = 1;
  setup.scale_method = kScaleHighQuality;
  if (CreateDecoder(&h) != kCodecOk || OpenMemory(h, &in) != kCodecOk || GetFileInfo(h, &info) != kCodecOk ||
      SetupDecode(h, &setup) != kCodecOk)
    Die("vx: decode set-up failed");
  Bytes out(static_cast<size_t>(width) * height * 3);
  void* planes[1] = {out.data()};
  const int32_t strides[1] = {width * 3};
  // Cleared as a whole, so progress starts at 0 and the fields not named here are zero.
  DecodeStepParams step{};
  step.size = sizeof step;
  step.planes = planes;
  step.strides = strides;
  step.step_mode = 2;
  while (step.progress < 100)
    if (DecodeStep(h, &step) != kCodecOk) Die("vx: DecodeStep failed");
  DestroyDecoder(h);
  vx::SetProcessorCountForTesting(0);
  return out;
}

// ---- OpenJPEG ----

struct OpjMemory {
  // Borrowed: the vector has to outlive the stream. It grows while encoding and is only read while
  // decoding.
  Bytes* bytes;
  // Offset of the next byte to read or write, moved by the four callbacks below.
  size_t position;
};

OPJ_SIZE_T OpjRead(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  // OpenJPEG expects -1, not 0, at the end of the data. Before that a request is cut to what is
  // left: at position 90 of 100 bytes, asking for 64 gives 10.
  if (m->position >= m->bytes->size()) return static_cast<OPJ_SIZE_T>(-1);
  const size_t k = std::min<size_t>(n, m->bytes->size() - m->position);
  std::memcpy(buffer, m->bytes->data() + m->position, k);
  m->position += k;
  return k;
}

OPJ_SIZE_T OpjWrite(void* buffer, OPJ_SIZE_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  // Grows only if the write passes the end. After a seek back to byte 20 of 1000, writing 4 bytes
  // overwrites them and the size stays 1000.
  if (m->position + n > m->bytes->size()) m->bytes->resize(m->position + n);
  std::memcpy(m->bytes->data() + m->position, buffer, n);
  m->position += n;
  return n;
}

OPJ_OFF_T OpjSkip(OPJ_OFF_T n, void* user) {
  auto* m = static_cast<OpjMemory*>(user);
  // The sum is formed in the signed type because n may be negative. Moving past the end is
  // allowed: the next read then reports the end, and the next write enlarges the vector, filling
  // the gap with zeros.
  m->position = static_cast<size_t>(static_cast<OPJ_OFF_T>(m->position) + n);
  return n;
}

OPJ_BOOL OpjSeek(OPJ_OFF_T at, void* user) {
  static_cast<OpjMemory*>(user)->position = static_cast<size_t>(at);
  return OPJ_TRUE;
}

opj_stream_t* OpjStream(OpjMemory* m, bool input) {
  // The library collects its reads and writes in a buffer of 1 MiB, so the callbacks see large
  // blocks.
  opj_stream_t* s = opj_stream_create(1 << 20, input ? OPJ_TRUE : OPJ_FALSE);
  // No free function is given, because m lives on the caller's stack and the stream must not
  // release it.
  opj_stream_set_user_data(s, m, nullptr);
  // The decoder needs the length to know how much data remains; for output there is none yet.
  if (input) opj_stream_set_user_data_length(s, m->bytes->size());
  opj_stream_set_read_function(s, OpjRead);
  opj_stream_set_write_function(s, OpjWrite);
  opj_stream_set_skip_function(s, OpjSkip);
  opj_stream_set_seek_function(s, OpjSeek);
  return s;
}

Bytes OpjEncode(const Rgb& im, int threads) {
  opj_cparameters_t p;
  opj_set_default_encoder_parameters(&p);
  p.tcp_numlayers = 1;
  // With a single layer, rate 0 means no limit on the size, so nothing is cut off. Together with
  // the default reversible filter this keeps the coding lossless.
  p.tcp_rates[0] = 0;
  p.cp_disto_alloc = 1;
  opj_image_cmptparm_t cmpt[3];
  // Clearing the parameters also sets the offsets to 0 and marks the samples as unsigned.
  std::memset(cmpt, 0, sizeof cmpt);
  for (auto& c : cmpt) {
    c.dx = c.dy = 1;
    c.w = static_cast<OPJ_UINT32>(im.width);
    c.h = static_cast<OPJ_UINT32>(im.height);
    c.prec = 8;
  }
  opj_image_t* image = opj_image_create(3, cmpt, OPJ_CLRSPC_SRGB);
  // The image area is separate from the component sizes and is not derived from them, so it has to
  // be set by hand.
  image->x1 = static_cast<OPJ_UINT32>(im.width);
  image->y1 = static_cast<OPJ_UINT32>(im.height);
  const size_t n = static_cast<size_t>(im.width) * im.height;
  // OpenJPEG holds each component in its own plane of 32-bit integers. The green sample of pixel 2
  // moves from pixels[7] to comps[1].data[2].
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < n; ++i) image->comps[c].data[i] = im.pixels[3 * i + c];
  opj_codec_t* codec = opj_create_compress(OPJ_CODEC_J2K);
  opj_setup_encoder(codec, &p, image);
  opj_codec_set_threads(codec, threads);  // ignored where the encoder has none
  Bytes out;
  OpjMemory m{&out, 0};
  opj_stream_t* s = OpjStream(&m, false);
  if (!opj_start_compress(codec, image, s) || !opj_encode(codec, s) || !opj_end_compress(codec, s))
    Die("openjpeg: encode failed");
  opj_stream_destroy(s);
  opj_destroy_codec(codec);
  opj_image_destroy(image);
  return out;
}

Bytes OpjDecode(const Bytes& file, int threads) {
  // OpjMemory serves both directions and so needs a vector it may change, while file is const.
  Bytes copy = file;
  OpjMemory m{&copy, 0};
  opj_stream_t* s = OpjStream(&m, true);
  opj_codec_t* codec = opj_create_decompress(OPJ_CODEC_J2K);
  opj_dparameters_t p;
  opj_set_default_decoder_parameters(&p);
  opj_setup_decoder(codec, &p);
  opj_codec_set_threads(codec, threads);
  opj_image_t* image = nullptr;
  // Reading the header creates the image, and decoding then fills its planes. The order is fixed
  // by the library.
  if (!opj_read_header(s, codec, &image) || !opj_decode(codec, s, image) || !opj_end_decompress(codec, s))
    Die("openjpeg: decode failed");
  // The size of component 0 stands for the other two, which holds because OpjEncode gives the
  // three components the same dimensions.
  const size_t n = static_cast<size_t>(image->comps[0].w) * image->comps[0].h;
  Bytes out(3 * n);
  for (int c = 0; c < 3; ++c)
    for (size_t i = 0; i < n; ++i) out[3 * i + c] = static_cast<uint8_t>(image->comps[c].data[i]);
  opj_image_destroy(image);
  opj_destroy_codec(codec);
  opj_stream_destroy(s);
  return out;
}

// ---- libjxl ----

Bytes JxlEncode(const Rgb& im, int threads) {
  JxlEncoder* enc = JxlEncoderCreate(nullptr);
  // Without a runner libjxl works on the calling thread, so no pool is made for one thread.
  void* runner = threads > 1 ? JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(threads)) : nullptr;
  if (runner != nullptr) JxlEncoderSetParallelRunner(enc, JxlThreadParallelRunner, runner);
  JxlBasicInfo info;
  JxlEncoderInitBasicInfo(&info);
  info.xsize = static_cast<uint32_t>(im.width);
  info.ysize = static_cast<uint32_t>(im.height);
  info.bits_per_sample = 8;
  info.num_color_channels = 3;
  // Needed for lossless coding: otherwise the encoder would convert the pixels to its own colour
  // space, which cannot be undone exactly.
  info.uses_original_profile = JXL_TRUE;
  JxlColorEncoding colour;
  JxlColorEncodingSetToSRGB(&colour, JXL_FALSE);
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  if (JxlEncoderSetBasicInfo(enc, &info) != JXL_ENC_SUCCESS ||
      JxlEncoderSetColorEncoding(enc, &colour) != JXL_ENC_SUCCESS)
    Die("jxl: set-up failed");
  JxlEncoderFrameSettings* settings = JxlEncoderFrameSettingsCreate(enc, nullptr);
  JxlEncoderSetFrameLossless(settings, JXL_TRUE);
  if (JxlEncoderAddImageFrame(settings, &format, im.pixels.data(), im.pixels.size()) != JXL_ENC_SUCCESS)
    Die("jxl: frame refused");
  // Announces that no more frames follow. Without it the encoder could not complete the file.
  JxlEncoderCloseInput(enc);
  Bytes out(1 << 20);
  uint8_t* next = out.data();
  size_t avail = out.size();
  for (;;) {
    const JxlEncoderStatus st = JxlEncoderProcessOutput(enc, &next, &avail);
    if (st == JXL_ENC_SUCCESS) break;
    if (st != JXL_ENC_NEED_MORE_OUTPUT) Die("jxl: encode failed");
    // resize may move the storage, so the fill level is saved as an offset and next is derived
    // again. A full first buffer of 1048576 bytes becomes 2097152, with 1048576 still available.
    const size_t used = static_cast<size_t>(next - out.data());
    out.resize(out.size() * 2);
    next = out.data() + used;
    avail = out.size() - used;
  }
  // Drops the unused tail, since the size of the result is what the bpp counter reports.
  out.resize(static_cast<size_t>(next - out.data()));
  // The encoder uses the runner, so the encoder goes first.
  JxlEncoderDestroy(enc);
  if (runner != nullptr) JxlThreadParallelRunnerDestroy(runner);
  return out;
}

Bytes JxlDecode(const Bytes& file, int threads) {
  JxlDecoder* dec = JxlDecoderCreate(nullptr);
  void* runner = threads > 1 ? JxlThreadParallelRunnerCreate(nullptr, static_cast<size_t>(threads)) : nullptr;
  if (runner != nullptr) JxlDecoderSetParallelRunner(dec, JxlThreadParallelRunner, runner);
  JxlDecoderSubscribeEvents(dec, JXL_DEC_BASIC_INFO | JXL_DEC_FULL_IMAGE);
  JxlDecoderSetInput(dec, file.data(), file.size());
  // Tells the decoder that the input is complete, so a truncated file ends in an error and not in
  // waiting for more data.
  JxlDecoderCloseInput(dec);
  JxlPixelFormat format{3, JXL_TYPE_UINT8, JXL_NATIVE_ENDIAN, 0};
  Bytes out;
  for (;;) {
    // Each call runs until the next event. The basic info arrives first and sizes out, then the
    // decoder asks for the buffer, reports the finished image and at last success. Any other
    // status, a request for more input included, counts as a failure.
    const JxlDecoderStatus st = JxlDecoderProcessInput(dec);
    if (st == JXL_DEC_BASIC_INFO) {
      JxlBasicInfo info;
      JxlDecoderGetBasicInfo(dec, &info);
      out.resize(static_cast<size_t>(info.xsize) * info.ysize * 3);
    } else if (st == JXL_DEC_NEED_IMAGE_OUT_BUFFER) {
      JxlDecoderSetImageOutBuffer(dec, &format, out.data(), out.size());
    } else if (st == JXL_DEC_FULL_IMAGE) {
      continue;
    } else if (st == JXL_DEC_SUCCESS) {
      break;
    } else {
      Die("jxl: decode failed");
    }
  }
  JxlDecoderDestroy(dec);
  if (runner != nullptr) JxlThreadParallelRunnerDestroy(runner);
  return out;
}

// ---- libwebp ----

Bytes WebpEncode(const Rgb& im, int threads) {
  WebPConfig config;
  WebPConfigInit(&config);
  config.lossless = 1;
  config.exact = 1;
  // A switch and not a count: libwebp decides by itself how many threads it uses.
  config.thread_level = threads > 1 ? 1 : 0;
  WebPPicture pic;
  WebPPictureInit(&pic);
  // Has to be set before the import, which would otherwise convert the pixels to subsampled YUV
  // and lose information.
  pic.use_argb = 1;
  pic.width = im.width;
  pic.height = im.height;
  WebPMemoryWriter writer;
  WebPMemoryWriterInit(&writer);
  pic.writer = WebPMemoryWrite;
  pic.custom_ptr = &writer;
  if (!WebPPictureImportRGB(&pic, im.pixels.data(), im.width * 3) || !WebPEncode(&config, &pic))
    Die("webp: encode failed");
  // Copied out because the writer's memory is released two lines further down.
  Bytes out(writer.mem, writer.mem + writer.size);
  WebPPictureFree(&pic);
  WebPMemoryWriterClear(&writer);
  return out;
}

Bytes WebpDecode(const Bytes& file, int threads) {
  WebPDecoderConfig config;
  WebPInitDecoderConfig(&config);
  if (WebPGetFeatures(file.data(), file.size(), &config.input) != VP8_STATUS_OK) Die("webp: bad file");
  Bytes out(static_cast<size_t>(config.input.width) * config.input.height * 3);
  config.options.use_threads = threads > 1 ? 1 : 0;
  config.output.colorspace = MODE_RGB;
  // The decoder writes straight into out, so it allocates no picture of its own that would have to
  // be freed.
  config.output.is_external_memory = 1;
  config.output.u.RGBA.rgba = out.data();
  config.output.u.RGBA.stride = config.input.width * 3;
  config.output.u.RGBA.size = out.size();
  if (WebPDecode(file.data(), file.size(), &config) != VP8_STATUS_OK) Die("webp: decode failed");
  return out;
}

// ---- the runs ----

using Encoder = Bytes (*)(const Rgb&, int);
using Decoder = Bytes (*)(const Bytes&, int, int, int);

struct Codec {
  const char* name;
  // Takes the image and the number of threads and returns the coded file.
  Encoder encode;
  Decoder decode;  // null: not measured
};

// These three fit the decoders to the common signature. The width and height are dropped because
// the formats carry their own; only vx needs them from outside.
Bytes OpjDecodeAs(const Bytes& f, int, int, int t) { return OpjDecode(f, t); }
Bytes JxlDecodeAs(const Bytes& f, int, int, int t) { return JxlDecode(f, t); }
Bytes WebpDecodeAs(const Bytes& f, int, int, int t) { return WebpDecode(f, t); }

const Codec kCodecs[] = {
    {"vx", VxEncode, VxDecode},
    {"openjpeg", OpjEncode, OpjDecodeAs},
    {"jxl", JxlEncode, JxlDecodeAs},
    {"webp", WebpEncode, WebpDecodeAs},
};

std::vector<Rgb>& Images() {
  // The list must be complete before RegisterAll runs: the registered lambdas hold references to
  // its elements, and a later push_back could move them.
  static std::vector<Rgb> images;
  return images;
}

std::map<std::string, double>& MemcpySeconds() {
  // Seconds for one copy of an image, by image name. Written by the memcpy runs and read by
  // Counters.
  static std::map<std::string, double> m;
  return m;
}

void LoadImages() {
  for (const char* name : {"astronaut.png", "coffee.png", "chelsea.png", "motorcycle_left.png"}) {
    vx::test::Image png;
    // Pictures that are missing or have fewer than three channels are left out. A fourth channel
    // is ignored, as only c = 0 to 2 are copied.
    if (!vx::test::LoadCorpusImage(name, &png) || png.channels < 3) continue;
    Rgb im{name, png.width, png.height, Bytes(static_cast<size_t>(png.width) * png.height * 3)};
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x)
        for (int c = 0; c < 3; ++c) im.pixels[(static_cast<size_t>(y) * png.width + x) * 3 + c] = png.at(x, y, c);
    Images().push_back(std::move(im));
  }
  // The 2560 x 1600 photograph: motorcycle_left enlarged bilinearly.
  vx::test::Image src;
  if (vx::test::LoadCorpusImage("motorcycle_left.png", &src) && src.channels >= 3) {
    const int W = 2560, H = 1600;
    Rgb im{"photo-2560x1600", W, H, Bytes(static_cast<size_t>(W) * H * 3)};
    for (int y = 0; y < H; ++y)
      for (int x = 0; x < W; ++x) {
        // Maps pixel centre to pixel centre. From 640 source columns, x = 6 gives 6.5 / 4 - 0.5 =
        // 1.125, so columns 1 and 2 are mixed with weights 0.875 and 0.125. x = 0 gives -0.375,
        // which the next lines clamp to column 0 alone.
        const double fx = (x + 0.5) * src.width / W - 0.5, fy = (y + 0.5) * src.height / H - 0.5;
        const int x0 = fx < 0 ? 0 : static_cast<int>(fx), y0 = fy < 0 ? 0 : static_cast<int>(fy);
        // At the right and bottom edge the neighbour is the pixel itself, so nothing outside the
        // source is read.
        const int x1 = x0 + 1 < src.width ? x0 + 1 : x0, y1 = y0 + 1 < src.height ? y0 + 1 : y0;
        const double ax = fx - x0 < 0 ? 0 : fx - x0, ay = fy - y0 < 0 ? 0 : fy - y0;
        for (int c = 0; c < 3; ++c) {
          const double top = src.at(x0, y0, c) * (1 - ax) + src.at(x1, y0, c) * ax;
          const double bottom = src.at(x0, y1, c) * (1 - ax) + src.at(x1, y1, c) * ax;
          im.pixels[(static_cast<size_t>(y) * W + x) * 3 + c] = static_cast<uint8_t>(top * (1 - ay) + bottom * ay + 0.5);
        }
      }
    Images().push_back(std::move(im));
  }
}

double Seconds(std::chrono::steady_clock::time_point t0) {
  // The steady clock does not jump when the system time is set.
  return std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
}

void Counters(benchmark::State& state, const Rgb& im, size_t coded, double seconds) {
  const double pixels = static_cast<double>(im.width) * im.height;
  // 100 iterations in 2 s make 0.02 s each. For 2560 x 1600 pixels that is 204.8 Mpx/s, and with a
  // memcpy of 0.001 s x_memcpy is 20.
  const double per = seconds / static_cast<double>(state.iterations());
  state.counters["bpp"] = 8.0 * static_cast<double>(coded) / pixels;
  state.counters["Mpx/s"] = pixels / per / 1e6;
  state.counters["x_memcpy"] = per / MemcpySeconds()[im.name];
}

void RegisterAll() {
  for (const Rgb& im : Images()) {
    benchmark::RegisterBenchmark(("memcpy/" + im.name).c_str(), [&im](benchmark::State& state) {
      Bytes copy(im.pixels.size());
      const auto t0 = std::chrono::steady_clock::now();
      for (auto _ : state) {
        std::memcpy(copy.data(), im.pixels.data(), im.pixels.size());
        benchmark::DoNotOptimize(copy.data());
        benchmark::ClobberMemory();
      }
      // The library may call this function several times while it looks for a suitable iteration
      // count; the last run's value stays.
      MemcpySeconds()[im.name] = Seconds(t0) / static_cast<double>(state.iterations());
    })->Unit(benchmark::kMillisecond);
    for (const Codec& codec : kCodecs) {
      for (int threads : {1, AllThreads()}) {
        const std::string tag = std::string(codec.name) + "/" + im.name + "/threads:" + std::to_string(threads);
        // The image and the codec are captured by reference, since both outlive the registration.
        // threads is a loop variable and has to be copied.
        benchmark::RegisterBenchmark(("encode/" + tag).c_str(), [&im, &codec, threads](benchmark::State& state) {
          size_t coded = 0;
          const auto t0 = std::chrono::steady_clock::now();
          for (auto _ : state) coded = codec.encode(im, threads).size();
          Counters(state, im, coded, Seconds(t0));
        })->Unit(benchmark::kMillisecond)->MinTime(0.5);
        if (codec.decode == nullptr) continue;
        benchmark::RegisterBenchmark(("decode/" + tag).c_str(), [&im, &codec, threads](benchmark::State& state) {
          const Bytes file = codec.encode(im, threads);
          // One untimed round trip proves that the pixels come back unchanged. A codec that is not
          // lossless stops the program here before any time is reported for its decoder.
          if (codec.decode(file, im.width, im.height, threads) != im.pixels)
            Die(std::string(codec.name) + ": not lossless on " + im.name);
          const auto t0 = std::chrono::steady_clock::now();
          for (auto _ : state) benchmark::DoNotOptimize(codec.decode(file, im.width, im.height, threads).data());
          Counters(state, im, file.size(), Seconds(t0));
        })->Unit(benchmark::kMillisecond)->MinTime(0.5);
      }
    }
  }
}

}  // namespace

int main(int argc, char** argv) {
  LoadImages();
  // With no pictures there would be nothing to register, so a missing corpus is reported as an
  // error instead of an empty run.
  if (Images().empty()) Die("corpus missing");
  RegisterAll();
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}

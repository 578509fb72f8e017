// Files made by the encoder through the C interface decode on every renderer
// as the test builder's files do.
#include <gtest/gtest.h>

#include <cstring>

#include "engine/decode/native_file_builder_testonly.h"
#include "engine/decode/parallel_renderer.h"
#include "engine/decode/simple_renderer.h"
#include "engine/vx_codec.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enginetest;

// Encodes the image losslessly: colour interleaved in plane 0, each extra
// channel in a plane of its own.
Bytes Encode(const TestImage& im) {
  // The code becomes the low byte of the pixel format below: kind 1 gives 0x0100 | 14 = 0x010E.
  const u32 code = im.kind == 1 ? 14 : im.kind == 2 ? 15 : im.kind == 3 ? 12 : 0;
  const u16 colors = im.ColorCount();
  // Kind 2 samples reach 255 * 16 + 15 = 4095 and need two bytes. The other kinds stay within 255,
  // so copying the first byte of each u16 keeps the whole value on a little-endian host.
  const u16 bytes = im.kind == 2 ? 2 : 1;
  const size_t n = static_cast<size_t>(im.width) * im.height;
  std::vector<std::vector<u8>> memory(1 + im.extras);
  memory[0].resize(n * colors * bytes);
  for (size_t i = 0; i < n; ++i)
    for (u16 k = 0; k < colors; ++k) std::memcpy(&memory[0][(i * colors + k) * bytes], &im.planes[k][i], bytes);
  for (u16 e = 0; e < im.extras; ++e) {
    memory[1 + e].resize(n * bytes);
    for (size_t i = 0; i < n; ++i) std::memcpy(&memory[1 + e][i * bytes], &im.planes[colors + e][i], bytes);
  }
  // These pointers refer to the buffers in memory, which must not be resized again before the last
  // WritePixels.
  std::vector<const void*> planes;
  for (auto& m : memory) planes.push_back(m.data());
  // Strides are in bytes: a 300 pixel wide image of kind 4 with one extra channel gives 900 for
  // the interleaved colour and 300 for the extra plane.
  std::vector<i32> strides = {im.width * colors * bytes, im.width * bytes};
  std::vector<u8> r(256), g(256), b(256);
  for (size_t i = 0; i < im.palette.size(); ++i) {
    r[i] = im.palette[i].red;
    g[i] = im.palette[i].green;
    b[i] = im.palette[i].blue;
  }
  void* rgb[3] = {r.data(), g.data(), b.data()};
  const ApiPalette palette{static_cast<i32>(im.palette.size()), 2, rgb, 0xFFFF, nullptr};

  Bytes file;
  CodecHandle h = 0;
  if (CreateEncoder(&h) != kCodecOk) return file;
  const EncodeOutputParams out{sizeof(EncodeOutputParams), 0, 0};
  const EncodeOptions options{sizeof(EncodeOptions), 0, 0, kScaleTurbo};
  ImageSetup setup{};
  setup.size = sizeof(ImageSetup);
  setup.source_width = setup.stored_width = im.width;
  setup.source_height = setup.stored_height = im.height;
  setup.pixel_format = 0x0100 | code;
  setup.extra_count = im.extras;
  setup.palette = im.kind == 3 ? &palette : nullptr;
  // The first failing call turns ok false and skips the calls after it, yet control still reaches
  // DestroyEncoder. The caller then sees an empty file.
  bool ok = OpenEncodeOutput(h, &out) == kCodecOk && SetEncodeOptions(h, &options) == kCodecOk &&
            BeginImage(h, &setup) == kCodecOk;
  EncodeStepParams step{};
  step.size = sizeof(EncodeStepParams);
  step.planes = planes.data();
  step.strides = strides.data();
  step.step_mode = 2;
  // One WritePixels call need not take the whole image, so it is repeated until the progress in
  // step reaches 100. The guard keeps a stalled encoder from hanging the test.
  for (int guard = 0; ok && step.progress < 100 && guard < 100000; ++guard) ok = WritePixels(h, &step) == kCodecOk;
  OutputSizeParams size{sizeof(OutputSizeParams), 0};
  ok = ok && GetOutputSize(h, &size) == kCodecOk;
  if (ok) {
    // The buffer is sized from GetOutputSize before ReadOutput gets its pointer. A failed read
    // clears it, so a half-filled file is not returned.
    file.resize(size.output_size);
    const ReadOutputParams read{sizeof(ReadOutputParams), size.output_size, file.data()};
    if (ReadOutput(h, &read) != kCodecOk) file.clear();
  }
  EXPECT_EQ(DestroyEncoder(h), kCodecOk);
  return file;
}

// Asks for the extra channels 0 to extras - 1 in file order, which lets the extra planes of two
// decodes be compared directly.
DecodeRequest Request(ColorMode mode, i32 w, i32 h, u16 extras) {
  DecodeRequest q;
  q.mode = mode;
  q.width = w;
  q.height = h;
  for (u16 e = 0; e < extras; ++e) q.extras.push_back(e);
  return q;
}

TEST(EncodedFiles, DecodeLikeBuiltFilesOnEveryRenderer) {
  const TestImage indexed_colours = MakeImage(3, 8, 8);
  // The image size does not matter here, as MakeImage gives every kind 3 image the same 64
  // colours. One palette therefore serves all cases with mode 12 or 13.
  Palette palette;
  palette.count = static_cast<u16>(indexed_colours.palette.size());
  ASSERT_EQ(palette.AllocateEntries().code(), 0u);
  for (u16 i = 0; i < palette.count; ++i) palette.entries[i] = indexed_colours.palette[i];
  struct Case {
    u32 kind;
    u16 extras;
    ColorMode mode;
  };
  const Case cases[] = {{4, 0, 16}, {4, 1, 16}, {1, 1, 6}, {2, 0, 7}, {3, 0, 12}, {4, 0, 13}, {1, 0, 16}};
  for (const Case& c : cases) {
    const TestImage im = MakeImage(c.kind, 300, 200, c.extras, 3);
    const Bytes encoded = Encode(im);
    // Tiles of 256 split the 300 x 200 image into two columns and one row, so the decode crosses a
    // tile border.
    const Bytes built = BuildNativeFile(im, 256);
    ASSERT_FALSE(encoded.empty()) << c.kind;
    for (auto [w, h, method] : {std::tuple{300, 200, 6u}, std::tuple{180, 120, 6u}, std::tuple{600, 400, 7u}}) {
      SCOPED_TRACE(testing::Message() << "kind " << c.kind << " extras " << c.extras << " mode " << c.mode << " width " << w);
      DecodeRequest q = Request(c.mode, w, h, c.extras);
      q.main_method = method;
      if (c.mode == 12 || c.mode == 13) q.palette = &palette;
      // Both decodes use the same renderer and request, so a difference comes from the file alone.
      // DecodeThrough deletes the renderer it is given.
      const DecodeOutput ref = DecodeThrough(New<CSimpleRenderer>(), built, q);
      const DecodeOutput single = DecodeThrough(New<CSimpleRenderer>(), encoded, q);
      ASSERT_EQ(single.status.code(), 0u);
      EXPECT_EQ(single.color, ref.color);
      EXPECT_EQ(single.extra, ref.extra);
      // Samples are compared with the source planes in modes 6, 7 and 12 only; for mode 16 the
      // condition of the inner loop leaves nothing to compare.
      if (w == 300 && c.mode != 13) {
        // Lossless at the stored size.
        int diffs = 0;
        for (i32 y = 0; y < 200; ++y)
          for (i32 x = 0; x < 300; ++x)
            for (u16 k = 0; k < im.ColorCount() && c.mode != 16; ++k)
              diffs += single.At(x, y, k) != im.planes[k][static_cast<size_t>(y) * 300 + x];
        EXPECT_EQ(diffs, 0);
      }
      for (u16 n : {2, 3}) {
        // The count is set before the renderer is created and put back before the ASSERT, whose
        // early return would otherwise leave it changed for later tests.
        SetProcessorCountForTesting(n);
        const DecodeOutput parallel = DecodeThrough(New<CMultiRenderer>(), encoded, q);
        SetProcessorCountForTesting(0);
        ASSERT_EQ(parallel.status.code(), 0u);
        EXPECT_EQ(parallel.color, single.color) << n;
        EXPECT_EQ(parallel.extra, single.extra) << n;
      }
    }
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

}  // namespace
}  // namespace vx

// The encoder through its C operations: every pixel format code, layout and
// row order round trip; the plug-in's call sequence; the call-order rules.
#include "engine/encode/encoder.h"

#include <gtest/gtest.h>

#include <cmath>
#include <cstdio>
#include <memory>
#include <tuple>

#include "engine/decode/region_resolver.h"
#include "engine/encode/encoder_testonly.h"
#include "imagemodel/alloc.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/system.h"
#include "testsupport/png.h"

namespace vx {
namespace {

using namespace enctest;

// The extra channel counts a code allows in a layout.
std::vector<u16> ExtraCounts(u32 code, u32 layout) {
  // Codes 10 and 11 allow no extras unless the layout is mixed; code 17 has no colours and needs
  // at least one extra.
  if ((code == 10 || code == 11) && layout != kLayoutMixed) return {0};
  if (code == 17) return {1, 2};
  return {0, 1, 3};
}

// The 0x100 supplies a valid row order, without which the code alone would not be a complete
// format word.
ColorMode ModeOfCode(u32 code) {
  PixelFormatInfo f;
  EXPECT_EQ(DecodePixelFormat(code | 0x100, &f), kCodecOk);
  return f.color_mode;
}

class EncoderRoundTrip : public ::testing::TestWithParam<std::tuple<u32, u32, u32>> {};

TEST_P(EncoderRoundTrip, DecodesBackExactly) {
  const auto [code, layout, order] = GetParam();
  // Code in the low byte, row order from bit 8, layout from bit 12: code 14, order 1, layout 2 is
  // 0x210E.
  const u32 word = code | (order << 8) | (layout << 12);
  for (u16 extras : ExtraCounts(code, layout)) {
    // Off the origin: the source at (5, 3) of the caller's planes, stored
    // at (9, 7) on the canvas.
    Source src(ModeOfCode(code), extras, 301, 77, code + 11 * extras);
    CallerImage img(src, word, 5, 3, 3);
    EncodeOptionsSet o;
    // The offsets are added to the source's (5, 3), so the stored position differs from the source
    // position and a mix-up of the two would show.
    o.stored_dx = 4;
    o.stored_dy = 4;
    const ApiResult r = EncodeThroughApi(src, img, o);
    ASSERT_EQ(r.error, kCodecOk) << r.where << " word " << std::hex << word << std::dec << " E " << extras;
    Decoded d(src);
    ASSERT_EQ(DecodeFile(r.file, src, &d), 0u) << std::hex << word;
    EXPECT_EQ(CountDifferences(src, d), 0) << std::hex << word << std::dec << " E " << extras;
  }
}

// 19 codes, 3 layouts and 2 row orders give 114 cases.
INSTANTIATE_TEST_SUITE_P(Codes, EncoderRoundTrip,
                         ::testing::Combine(::testing::Range(0u, 19u), ::testing::Values(0u, 1u, 2u),
                                            ::testing::Values(1u, 2u)));

// Puts samples above the 12-bit maximum of 4095 in both the colour and the extra channel: 65535
// and 5000.
TEST(Encoder, TwelveBitGreyIsClampedAtIntake) {
  Source src(7, 1, 20, 10);
  for (int y = 0; y < 10; ++y) {
    SetSample(src.colour_view, 0, 3, y, 0xFFFF);
    SetSample(src.extra_view, 0, 4, y, 5000);
  }
  CallerImage img(src, 0x2100 | 15);
  const ApiResult r = EncodeThroughApi(src, img, {});
  ASSERT_EQ(r.error, kCodecOk) << r.where;
  // The source is now rewritten to the clamped values, so that it serves as the expected picture
  // for the comparison.
  for (int y = 0; y < 10; ++y) {
    SetSample(src.colour_view, 0, 3, y, 4095);
    SetSample(src.extra_view, 0, 4, y, 4095);
  }
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
}

// ---- the visually lossless method on the corpus ----

struct Fidelity {
  // Largest absolute difference of a single sample, over the measured channels.
  u32 worst = 0;
  double psnr = 0;
};

// Compares count channels beginning at first, over the whole picture. The sums run in double, and
// count must not be 0 because the mean is divided by it.
Fidelity Measure(const ImageView& a, const ImageView& b, u16 first, u16 count, int w, int h) {
  Fidelity f;
  double sse = 0;
  for (u16 c = first; c < first + count; ++c)
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        const int d = static_cast<int>(GetSample(a, c, x, y)) - static_cast<int>(GetSample(b, c, x, y));
        f.worst = std::max<u32>(f.worst, static_cast<u32>(std::abs(d)));
        sse += static_cast<double>(d) * d;
      }
  const double mse = sse / (static_cast<double>(w) * h * count);
  // The peak is 255, so the figure suits 8-bit samples: a mean squared error of 1 gives about
  // 48.13 dB. Identical pictures would divide by zero and are given 99 instead.
  f.psnr = mse == 0 ? 99.0 : 10.0 * std::log10(255.0 * 255.0 / mse);
  return f;
}

TEST(Encoder, VisuallyLosslessStaysWithinItsBoundsOnTheCorpus) {
  // name, PSNR floor of the colour or grey channels
  const std::pair<const char*, double> files[] = {
      {"astronaut.png", 40.0}, {"coffee.png", 40.0}, {"chelsea.png", 40.0}, {"camera.png", 41.0},
      {"moon.png", 41.0},      {"page.png", 41.0},   {"horse.png", 40.0}};
  for (const auto& [name, floor] : files) {
    test::Image png;
    // A missing file skips the rest of the test, not just that one picture.
    if (!test::LoadCorpusImage(name, &png)) GTEST_SKIP() << "corpus missing";
    const bool grey = png.channels <= 2;
    // PNG pictures with 2 or 4 channels carry alpha after the grey or RGB samples; it becomes the
    // extra channel.
    const u16 extras = png.channels == 2 || png.channels == 4 ? 1 : 0;
    Source src(grey ? 6 : 16, extras, png.width, png.height);
    const u16 colours = grey ? 1 : 3;
    for (int y = 0; y < png.height; ++y)
      for (int x = 0; x < png.width; ++x) {
        for (u16 c = 0; c < colours; ++c) SetSample(src.colour_view, c, x, y, png.at(x, y, c));
        if (extras) SetSample(src.extra_view, 0, x, y, png.at(x, y, colours));
      }
    // Grey uses code 14 and RGB code 0, both in layout 2 with row order 1.
    CallerImage img(src, 0x2100 | (grey ? 14 : 0));
    EncodeOptionsSet o;
    o.method = 1;
    const ApiResult r = EncodeThroughApi(src, img, o);
    ASSERT_EQ(r.error, kCodecOk) << name;
    Decoded d(src);
    ASSERT_EQ(DecodeFile(r.file, src, &d), 0u) << name;
    const Fidelity colour = Measure(src.colour_view, d.colour_view, 0, colours, png.width, png.height);
    // Bits per pixel are printed for the reader and not tested; the limits are on the worst
    // difference and the PSNR.
    const double bpp = 8.0 * static_cast<double>(r.file.size()) / (static_cast<double>(png.width) * png.height);
    std::printf("%-14s %s: worst %u, PSNR %.2f dB, %.2f bits per pixel\n", name, grey ? "grey" : "RGB ",
                colour.worst, colour.psnr, bpp);
    EXPECT_LE(colour.worst, 12u) << name;
    EXPECT_GE(colour.psnr, floor) << name;
    if (extras) {
      const Fidelity alpha = Measure(src.extra_view, d.extra_view, 0, 1, png.width, png.height);
      std::printf("%-14s alpha: worst %u, PSNR %.2f dB\n", name, alpha.worst, alpha.psnr);
      // Alpha has to meet the limit on its worst sample but has no PSNR floor.
      EXPECT_LE(alpha.worst, 12u) << name;
    }
  }
}

// ---- the pair table ----

TEST(Encoder, ImagesWhoseLayersCollideGetAStrictlyRisingPairTable) {
  Source flat(6, 0, 300, 300), noisy(6, 0, 300, 300);
  // A fixed start value and a linear congruential generator give the same noise on each run.
  u32 state = 12345;
  for (int y = 0; y < 300; ++y)
    for (int x = 0; x < 300; ++x) {
      state = state * 1103515245u + 12345u;
      // flat gets only 128 and 129, while noisy gets 0 to 15.
      SetSample(flat.colour_view, 0, x, y, 128 + ((state >> 16) & 1));
      SetSample(noisy.colour_view, 0, x, y, (state >> 16) & 15);
    }
  // One bright pixel among samples of at most 15 makes a single spot very unlike the rest.
  SetSample(noisy.colour_view, 0, 150, 150, 255);
  for (Source* src : {&flat, &noisy}) {
    for (u32 method : {0u, 1u}) {
      EncodeOptionsSet o;
      o.method = method;
      const ApiResult r = EncodeThroughApi(*src, CallerImage(*src, 0x210E), o);
      ASSERT_EQ(r.error, kCodecOk) << r.where;
      // r is const, and the stream is built over a pointer to writable bytes, so it gets a copy.
      Bytes copy = r.file;
      CMemoryStream in(copy.data(), static_cast<u32>(copy.size()));
      CLockedContainer c;
      ASSERT_EQ(c.Open(&in), 0u);
      ASSERT_EQ(c.HasPairTable(), 1u);
      CPairList list;
      ASSERT_EQ(c.ReadPairTable(&list), 0u);
      ASSERT_GE(list.count(), 2u);
      u16 key = 0, value = 0, last_key = 0, last_value = 0;
      for (u32 i = 0; i < list.count(); ++i) {
        ASSERT_EQ(list.GetAt(i, key, value), 0u);
        // The table must begin at key 0 and, checked after the loop, end at value 65535. In
        // between, keys and values must both rise strictly, so two pairs may not share either.
        if (i == 0) {
          EXPECT_EQ(key, 0u);
        } else {
          EXPECT_GT(key, last_key);
          EXPECT_GT(value, last_value);
        }
        last_key = key;
        last_value = value;
      }
      EXPECT_EQ(last_value, 65535u);
      Decoded d(*src);
      ASSERT_EQ(DecodeFile(r.file, *src, &d), 0u);
      // Method 1 is not exact, so for it the decode only has to succeed.
      if (method == 0) {
        EXPECT_EQ(CountDifferences(*src, d), 0);
      }
    }
  }
}

TEST(Encoder, AFileCutAtAPairsKeyResolvesToThatPairsScale) {
  Source src(16, 0, 640, 480, 21);
  // The relation between file length and scale has to hold for both coding methods.
  for (u32 method : {0u, 1u}) {
    EncodeOptionsSet o;
    o.method = method;
    const ApiResult r = EncodeThroughApi(src, CallerImage(src, 0x2100), o);
    ASSERT_EQ(r.error, kCodecOk);
    Bytes whole = r.file;
    CMemoryStream in(whole.data(), static_cast<u32>(whole.size()));
    CLockedContainer full;
    ASSERT_EQ(full.Open(&in), 0u);
    CPairList list;
    ASSERT_EQ(full.ReadPairTable(&list), 0u);
    const u32 head = full.GetHeadLength(), required = full.GetRequiredSize();
    ASSERT_EQ(required, whole.size());
    for (u32 i = 0; i < list.count(); ++i) {
      u16 key = 0, value = 0;
      ASSERT_EQ(list.GetAt(i, key, value), 0u);
      // The end keys are left out: 0 would keep nothing behind the head and 65535 would keep the
      // whole file.
      if (key == 0 || key == 65535) continue;
      // A key is a share of the bytes behind the head, in 65535ths, rounded up. With a head of 100
      // and 1100 bytes in all, key 13107 is one fifth and cuts at 300.
      const u32 cut = head + static_cast<u32>(std::ceil(key / 65535.0 * (required - head)));
      Bytes part(whole.begin(), whole.begin() + cut);
      CMemoryStream pin(part.data(), cut);
      CLockedContainer c;
      ASSERT_EQ(c.Open(&pin), 0u);
      CRegionResolver resolver;
      ASSERT_EQ(resolver.Attach(&c), 0u);
      resolver.image = 0;
      // The output is the full picture, given as top, left, bottom, right, so the width of the
      // resolved source is limited by the bytes present and not by the request.
      resolver.output = Rect(0, 0, 480, 640);
      Rect source, target;
      ASSERT_EQ(resolver.Resolve(&source, &target), 0u);
      // The value is a share of the full width: 13107 would stand for 128 of 640 pixels. The test
      // leaves 2 pixels for rounding.
      const double expected = value / 65535.0 * 640;
      EXPECT_NEAR(source.Width(), std::min(640.0, expected), 2.0) << "method " << method << " pair " << key << ", " << value;
    }
  }
}

// ---- the plug-in's save ----

TEST(Encoder, ThePlugInsCallSequenceSavesAndReadsOutInPieces) {
  Source src(16, 1, 640, 300, 9);
  CallerImage img(src, 0x2100);
  CodecHandle h = 0;
  ASSERT_EQ(CreateEncoder(&h), kCodecOk);
  EncodeOutputParams out{sizeof out, 0, 0};
  ASSERT_EQ(OpenEncodeOutput(h, &out), kCodecOk);
  const std::vector<std::pair<u32, Bytes>> items = {
      {FourCC('v', 'x', '2', '#'), Bytes{1, 0, 0, 0}},
      {FourCC('8', 'B', 'I', 'M'), Bytes(5000, 0x42)},
      {FourCC('i', 'C', 'C', 'p'), Bytes(333, 0x17)}};
  for (const auto& [key, bytes] : items) {
    // Index -1 attaches the item to the file and not to an image, so it can be added before any
    // image has begun.
    AddItemParams a{sizeof a, -1, key, static_cast<u32>(bytes.size()), bytes.data()};
    ASSERT_EQ(AddItem(h, &a), kCodecOk);
  }
  EncodeOptions opt{sizeof opt, 0, 0, 16};
  ASSERT_EQ(SetEncodeOptions(h, &opt), kCodecOk);
  // Zeroed entries mean 0 bytes with null data for each extra, which is a valid setup; null data
  // is refused only with a count above 0.
  ExtraChannelEntry sides[16] = {};
  ImageSetup setup{};
  setup.size = sizeof setup;
  setup.source_width = setup.stored_width = 640;
  setup.source_height = setup.stored_height = 300;
  setup.pixel_format = 0x2100;
  setup.extra_count = 1;
  setup.extras = sides;
  ASSERT_EQ(BeginImage(h, &setup), kCodecOk);
  EXPECT_EQ(setup.region_width, 640);
  EXPECT_EQ(setup.region_height, 300);
  EXPECT_EQ(setup.max_region_width, 640);
  EXPECT_EQ(setup.image_index, 0u);
  // Step mode 0 makes each call do a single step, which gives the loop below many progress values
  // to compare.
  EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), 0, 0, 0, 0, 0, 0};
  u32 calls = 0, last = 0;
  while (step.progress < 100) {
    ASSERT_EQ(WritePixels(h, &step), kCodecOk);
    EXPECT_GE(step.progress, last);
    last = step.progress;
    // Without band mode no further region is asked for, so the next rectangle stays zero.
    EXPECT_EQ(step.next_width, 0);
    ASSERT_LT(++calls, 100000u);
  }
  EXPECT_GT(calls, 2u);
  OutputSizeParams size{sizeof size, 0};
  ASSERT_EQ(GetOutputSize(h, &size), kCodecOk);
  ASSERT_GT(size.output_size, 0u);
  Bytes pieces;
  for (;;) {
    Bytes buf(1000);
    ReadOutputParams read{sizeof read, 1000, buf.data()};
    const size_t before = pieces.size();
    ASSERT_EQ(ReadOutput(h, &read), kCodecOk);
    // Each read asks for 1000 bytes even when fewer remain, and only the valid ones are kept: an
    // output of 2500 is collected as 1000, 1000 and 500.
    const size_t n = std::min<size_t>(1000, size.output_size - before);
    pieces.insert(pieces.end(), buf.begin(), buf.begin() + static_cast<long>(n));
    if (pieces.size() >= size.output_size) break;
  }
  // The size asked again rewinds: one whole read gives the same bytes.
  OutputSizeParams again{sizeof again, 0};
  ASSERT_EQ(GetOutputSize(h, &again), kCodecOk);
  EXPECT_EQ(again.output_size, size.output_size);
  Bytes whole(size.output_size);
  // A byte count of 0 reads everything that is left, here the whole file after the rewind.
  ReadOutputParams all{sizeof all, 0, whole.data()};
  ASSERT_EQ(ReadOutput(h, &all), kCodecOk);
  EXPECT_EQ(whole, pieces);
  ASSERT_EQ(DestroyEncoder(h), kCodecOk);

  // The file is decoded after the encoder is gone, so it has to stand on its own.
  Decoded d(src);
  ASSERT_EQ(DecodeFile(whole, src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
  CMemoryStream in(whole.data(), static_cast<u32>(whole.size()));
  CLockedContainer c;
  ASSERT_EQ(c.Open(&in), 0u);
  u32 count = 0;
  ASSERT_EQ(c.GetItemCount(-1, &count), 0u);
  ASSERT_EQ(count, 3u);
  // Items must come back in the order they were added, with the same keys and bytes.
  for (u32 i = 0; i < 3; ++i) {
    u32 key = 0, n = 0;
    ASSERT_EQ(c.GetItemInfo(-1, i, &key, &n), 0u);
    EXPECT_EQ(key, items[i].first);
    CPagedMemoryStream payload;
    ASSERT_EQ(c.ReadItem(-1, i, &payload), 0u);
    // The buffer takes the payload's length from end, and the position goes back to 0 so that the
    // read starts at the first byte.
    Bytes got(payload.end);
    payload.position = 0;
    u32 m = payload.end;
    ASSERT_EQ(payload.Read(got.data(), &m), 0u);
    EXPECT_EQ(got, items[i].second);
  }
  EXPECT_EQ(c.HasPairTable(), 1u);
}

// ---- call order and records ----

struct Handle {
  // Creates the encoder and destroys it at the end of the scope, so a test that leaves early still
  // frees it. EXPECT is used because ASSERT returns from the function, which a constructor or
  // destructor does not allow.
  Handle() { EXPECT_EQ(CreateEncoder(&h), kCodecOk); }
  ~Handle() { EXPECT_EQ(DestroyEncoder(h), kCodecOk); }
  // A nonzero sequence opens the output as a sequence; the sequence value is 0.
  CodecError Open(u32 sequence = 0) {
    EncodeOutputParams p{sizeof p, sequence, 0};
    return OpenEncodeOutput(h, &p);
  }
  CodecError Options(u32 method, u32 band, u32 scale) {
    EncodeOptions p{sizeof p, method, band, scale};
    return SetEncodeOptions(h, &p);
  }
  CodecHandle h = 0;
};

// Source and stored rectangle are the same and start at (0, 0), with no extras and no palette, so
// tests need to change only the field they are about.
ImageSetup MakeSetup(i32 w, i32 h, u32 word) {
  ImageSetup s{};
  s.size = sizeof s;
  s.source_width = s.stored_width = w;
  s.source_height = s.stored_height = h;
  s.pixel_format = word;
  return s;
}

// Runs WritePixels until 100.
CodecError Finish(CodecHandle h, const CallerImage& img, u32 mode = 2) {
  // Mode 2 lets a call run until the image is done or a band is wanted, so without bands one call
  // is enough; the guard bounds the loop if progress never reaches 100.
  EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), mode, 0, 0, 0, 0, 0};
  for (int guard = 0; step.progress < 100 && guard < 100000; ++guard)
    if (CodecError e = WritePixels(h, &step); e != kCodecOk) return e;
  return kCodecOk;
}

// ---- retries after failures ----

TEST(Encoder, ABeginImageThatRanOutOfMemoryCanBeRetried) {
  SetProcessorCountForTesting(1);
  Source src(16, 1, 300, 40, 3);
  CallerImage img(src, 0x2104);
  // Makes the nth allocation inside BeginImage fail, with n rising from 1, so each point of
  // failure is visited in turn.
  for (long n = 1; n < 400; ++n) {
    Handle e;
    ASSERT_EQ(e.Open(), kCodecOk);
    ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
    ImageSetup s = MakeSetup(300, 40, 0x2104);
    s.extra_count = 1;
    SetAllocationFailure(n);
    const CodecError first = BeginImage(e.h, &s);
    // Switched off before the retry, which must then succeed with the same setup record.
    SetAllocationFailure(0);
    if (first != kCodecOk) {
      EXPECT_EQ(first, kCodecErrOutOfMemory) << n;
      ASSERT_EQ(BeginImage(e.h, &s), kCodecOk) << n;
    }
    // Still index 0: the failed attempt was not counted as an image.
    EXPECT_EQ(s.image_index, 0u);
    ASSERT_EQ(Finish(e.h, img), kCodecOk) << n;
    OutputSizeParams size{sizeof size, 0};
    ASSERT_EQ(GetOutputSize(e.h, &size), kCodecOk);
    Bytes file(size.output_size);
    ReadOutputParams read{sizeof read, 0, file.data()};
    ASSERT_EQ(ReadOutput(e.h, &read), kCodecOk);
    Decoded d(src);
    ASSERT_EQ(DecodeFile(file, src, &d), 0u) << n;
    EXPECT_EQ(CountDifferences(src, d), 0) << n;
    // BeginImage got through without an error, so higher values of n have nothing left to show.
    if (first == kCodecOk) break;
  }
  SetProcessorCountForTesting(0);
}

TEST(Encoder, WritePixelsRetriedAfterAFailureFinishesASequenceImage) {
  SetProcessorCountForTesting(1);
  Source a(16, 1, 60, 40, 5);
  CallerImage img(a, 0x2104);
  for (long n = 1; n < 4000; ++n) {
    Handle e;
    // The sequence adds work to WritePixels itself: opening the session, and storing the frame for
    // the next image once the session has ended.
    ASSERT_EQ(e.Open(1), kCodecOk);
    ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
    ImageSetup s = MakeSetup(60, 40, 0x2104);
    s.extra_count = 1;
    ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
    EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), 2, 0, 0, 0, 0, 0};
    SetAllocationFailure(n);
    CodecError first = WritePixels(e.h, &step);
    SetAllocationFailure(0);
    if (first != kCodecOk) {
      // Out of memory is the one error allowed; a failure must not surface as something else.
      EXPECT_EQ(first, kCodecErrOutOfMemory) << n;
    }
    // Resumes where the failed call stopped. A failure after the session ended must not end it or
    // count the image again.
    for (int guard = 0; step.progress < 100 && guard < 1000; ++guard) ASSERT_EQ(WritePixels(e.h, &step), kCodecOk) << n;
    // The same image again: nothing changed, so no parts.
    ASSERT_EQ(BeginImage(e.h, &s), kCodecOk) << n;
    // The record still says 100 from the first image, and the loop below would not run at all.
    step.progress = 0;
    for (int guard = 0; step.progress < 100 && guard < 1000; ++guard) ASSERT_EQ(WritePixels(e.h, &step), kCodecOk) << n;
    OutputSizeParams size{sizeof size, 0};
    ASSERT_EQ(GetOutputSize(e.h, &size), kCodecOk);
    Bytes file(size.output_size);
    ReadOutputParams read{sizeof read, 0, file.data()};
    ASSERT_EQ(ReadOutput(e.h, &read), kCodecOk);
    CMemoryStream in(file.data(), static_cast<u32>(file.size()));
    CLockedContainer c;
    ASSERT_EQ(c.Open(&in), 0u);
    ImageInfo second;
    ASSERT_EQ(c.GetImageInfo(1, &second), 0u) << n;
    // No parts means the second image matched the stored frame everywhere, so the frame was
    // complete even when its first allocation or copy had failed.
    EXPECT_EQ(second.part_count, 0u) << n;
    Decoded d(a);
    ASSERT_EQ(DecodeFile(file, a, &d), 0u) << n;
    EXPECT_EQ(CountDifferences(a, d), 0) << n;
    if (first == kCodecOk) break;
  }
  SetProcessorCountForTesting(0);
}

TEST(Encoder, TheAlphaPlaneNeedsARowOfExtraSamplesAndIsReusedBandByBand) {
  Source src(16, 3, 600, 520, 8);
  // Word 0x0104 is code 4 in layout 0. Its pixels carry alpha, and with three extras the encoder
  // has to copy that alpha to a plane of its own.
  CallerImage img(src, 0x0104);
  {
    Handle e;
    ASSERT_EQ(e.Open(), kCodecOk);
    ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
    ImageSetup s = MakeSetup(600, 520, 0x0104);
    s.extra_count = 3;
    ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
    // The strides are copied so that one can be spoiled while img keeps the right ones for the
    // retry.
    std::vector<i32> strides = img.strides;
    strides[1] = 599;  // one sample short
    EncodeStepParams step{sizeof step, img.planes.data(), strides.data(), 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(WritePixels(e.h, &step), kCodecErrOutsideArea);
    step.strides = img.strides.data();
    // Wrapping failed in state 0, so the state did not move and the same image can go on with
    // correct strides.
    EXPECT_EQ(Finish(e.h, img), kCodecOk);
  }
  EncodeOptionsSet band;
  band.band_mode = 1;
  const ApiResult r = EncodeThroughApi(src, img, band);
  ASSERT_EQ(r.error, kCodecOk) << r.where;
  Decoded d(src);
  ASSERT_EQ(DecodeFile(r.file, src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
  // Feeding by bands must give the same bytes as feeding the whole image at once.
  EXPECT_EQ(r.file, EncodeThroughApi(src, img, {}).file);
}

// ---- sequences ----

// Encodes the images as a sequence through the C interface.
ApiResult EncodeSequence(std::vector<Source*> images, u32 word) {
  ApiResult r;
  CodecHandle h = 0;
  EXPECT_EQ(CreateEncoder(&h), kCodecOk);
  // The sequence flag is set and 77 is the sequence value of the output; each image gets its own
  // index as its value below.
  EncodeOutputParams out{sizeof out, 1, 77};
  EncodeOptions opt{sizeof opt, 0, 0, 16};
  EXPECT_EQ(OpenEncodeOutput(h, &out), kCodecOk);
  EXPECT_EQ(SetEncodeOptions(h, &opt), kCodecOk);
  for (size_t i = 0; i < images.size() && r.error == kCodecOk; ++i) {
    Source& src = *images[i];
    // The pixels lie at (2, 1) in the caller's planes, matching source and stored position, which
    // a sequence requires to be equal.
    CallerImage img(src, word, 2, 1);
    ImageSetup s{};
    s.size = sizeof s;
    s.source_x = s.stored_x = 2;
    s.source_y = s.stored_y = 1;
    s.source_width = s.stored_width = src.width;
    s.source_height = s.stored_height = src.height;
    s.pixel_format = word;
    s.extra_count = src.extras;
    s.sequence_value = static_cast<u32>(i);
    if ((r.error = BeginImage(h, &s)) != kCodecOk) break;
    EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), 2, 0, 0, 0, 0, 0};
    while (step.progress < 100 && r.error == kCodecOk) r.error = WritePixels(h, &step);
  }
  OutputSizeParams size{sizeof size, 0};
  if (r.error == kCodecOk && (r.error = GetOutputSize(h, &size)) == kCodecOk) {
    r.file.resize(size.output_size);
    ReadOutputParams read{sizeof read, 0, r.file.data()};
    r.error = ReadOutput(h, &read);
  }
  EXPECT_EQ(DestroyEncoder(h), kCodecOk);
  return r;
}

TEST(EncoderSequence, AnIdenticalImageHasNoPartsAndAChangeCodesItsBounds) {
  // Three sources built from the same arguments hold the same samples until c is changed below.
  Source a(16, 1, 300, 280, 1), b(16, 1, 300, 280, 1), c(16, 1, 300, 280, 1);
  // c differs from b in colour over (40, 270) - (100, 290) and in the
  // extra channel at (5, 120).
  for (int y = 40; y < 100; ++y)
    for (int x = 270; x < 290; ++x) SetSample(c.colour_view, 1, x, y, 255 - GetSample(c.colour_view, 1, x, y));
  SetSample(c.extra_view, 0, 120, 5, 1 + GetSample(c.extra_view, 0, 120, 5));
  const ApiResult r = EncodeSequence({&a, &b, &c}, 0x2100);
  ASSERT_EQ(r.error, kCodecOk);
  CMemoryStream in(const_cast<u8*>(r.file.data()), static_cast<u32>(r.file.size()));
  CLockedContainer container;
  ASSERT_EQ(container.Open(&in), 0u);
  ContainerHeader header;
  ASSERT_EQ(container.GetHeader(&header), 0u);
  EXPECT_EQ(header.image_count, 3u);
  EXPECT_EQ(header.sequence_flag, 1u);
  ImageInfo first, second, third;
  ASSERT_EQ(container.GetImageInfo(0, &first), 0u);
  ASSERT_EQ(container.GetImageInfo(1, &second), 0u);
  ASSERT_EQ(container.GetImageInfo(2, &third), 0u);
  // Rect is top, left, bottom, right: 280 rows from 1 end at 281 and 300 columns from 2 end at
  // 302.
  EXPECT_EQ(first.rect, Rect(1, 2, 281, 302));
  EXPECT_EQ(second.part_count, 0u);
  // The bounds unite both changes: row 5 and column 120 come from the extra sample, the ends 100
  // and 290 from the colour block. The stored position adds 1 to rows and 2 to columns.
  EXPECT_EQ(third.rect, Rect(1 + 5, 2 + 120, 1 + 100, 2 + 290));
  // The third image was begun with its index, 2, as sequence value.
  EXPECT_EQ(third.per_image_value, 2u);
  // Image 1 over image 0, then image 2's parts over that: c exactly.
  Decoded d(a);
  ASSERT_EQ(DecodeFile(r.file, a, &d, 0), 0u);
  ASSERT_EQ(DecodeFile(r.file, a, &d, 2), 0u);
  EXPECT_EQ(CountDifferences(c, d), 0);
}

TEST(EncoderSequence, LaterImagesMustMatchTheFirst) {
  Handle e;
  EncodeOutputParams out{sizeof out, 1, 0};
  ASSERT_EQ(OpenEncodeOutput(e.h, &out), kCodecOk);
  EncodeOptions opt{sizeof opt, 0, 0, 16};
  ASSERT_EQ(SetEncodeOptions(e.h, &opt), kCodecOk);
  ImageSetup s{};
  s.size = sizeof s;
  s.source_width = s.stored_width = 20;
  s.source_height = s.stored_height = 10;
  s.stored_x = 1;
  s.pixel_format = 0x210E;
  // The stored x is 1 and the source x is 0, and a sequence needs them equal already for its first
  // image.
  EXPECT_EQ(BeginImage(e.h, &s), kCodecErrSequenceImage);
  s.stored_x = 0;
  ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
  // Items of a sequence image wait for its session.
  AddItemParams item{sizeof item, 0, 1, 0, nullptr};
  // The image has begun, but its session opens only inside WritePixels. A count of 0 makes the
  // null data acceptable, so the index is the reason.
  EXPECT_EQ(AddItem(e.h, &item), kCodecErrBadImageIndex);
  Source src(6, 0, 20, 10);
  CallerImage img(src, 0x210E);
  ASSERT_EQ(Finish(e.h, img), kCodecOk);
  EXPECT_EQ(AddItem(e.h, &item), kCodecOk);
  // Each variant changes one thing against the first image: the format code, the extra count, then
  // the width.
  ImageSetup other = s;
  other.pixel_format = 0x2100;
  EXPECT_EQ(BeginImage(e.h, &other), kCodecErrSequenceImage);
  other = s;
  other.extra_count = 1;
  EXPECT_EQ(BeginImage(e.h, &other), kCodecErrSequenceImage);
  other = s;
  other.source_width = other.stored_width = 21;
  EXPECT_EQ(BeginImage(e.h, &other), kCodecErrSequenceImage);
  // The refusals left the sequence usable; a matching setup becomes image 1.
  ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
  EXPECT_EQ(s.image_index, 1u);
}

TEST(Encoder, OptionsAreCheckedInTheirOrder) {
  {
    Handle e;
    ASSERT_EQ(e.Open(), kCodecOk);
    EXPECT_EQ(e.Options(0, 0, 16), kCodecOk);
    EXPECT_EQ(e.Options(2, 0, 16), kCodecErrBadCodingMethod);
    // The method is valid here, so the scale is what gets refused.
    EXPECT_EQ(e.Options(0, 0, 0), kCodecErrBadScaleMethod);
    EncodeOptions wrong{12, 0, 0, 16};
    EXPECT_EQ(SetEncodeOptions(e.h, &wrong), kCodecErrBadRecordSize);
    EXPECT_EQ(SetEncodeOptions(e.h, nullptr), kCodecErrNullPointer);
    // The record is the one with the wrong size, yet the handle is reported: it is checked first.
    EXPECT_EQ(SetEncodeOptions(0x12345, &wrong), kCodecErrBadHandle);
  }
  {
    Handle e;
    ASSERT_EQ(e.Open(1), kCodecOk);
    // With the sequence already open, SetEncodeOptions itself refuses bands.
    EXPECT_EQ(e.Options(0, 1, 16), kCodecErrOptionsInSequence);
  }
  {
    Handle e;  // the reverse order: options first
    EXPECT_EQ(e.Options(0, 1, 16), kCodecOk);
    EXPECT_EQ(e.Open(1), kCodecOk);
    Source src(16, 0, 8, 8);
    ImageSetup s = MakeSetup(8, 8, 0x2100);
    // In this order neither earlier call can see the conflict, so it comes out in BeginImage.
    EXPECT_EQ(BeginImage(e.h, &s), kCodecErrOptionsInSequence);
  }
}

TEST(Encoder, BeginImageReportsRegionsAndIndexesAndRefusesAnOpenImage) {
  Handle e;
  ASSERT_EQ(e.Open(), kCodecOk);
  ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
  ImageSetup s = MakeSetup(640, 480, 0x2100);
  ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
  EXPECT_EQ(s.region_x, 0);
  EXPECT_EQ(s.region_y, 0);
  EXPECT_EQ(s.region_width, 640);
  EXPECT_EQ(s.region_height, 480);
  EXPECT_EQ(s.max_region_width, 640);
  EXPECT_EQ(s.max_region_height, 480);
  EXPECT_EQ(s.image_index, 0u);
  ImageSetup second = MakeSetup(16, 16, 0x2100);
  EXPECT_EQ(BeginImage(e.h, &second), kCodecErrBadImageIndex);
  AddItemParams item{sizeof item, 1, 1, 0, nullptr};
  // Image 1 has not begun yet.
  EXPECT_EQ(AddItem(e.h, &item), kCodecErrBadImageIndex);
  item.image_index = 0;
  // Outside a sequence BeginImage opens the session, so items can be added before any pixels are
  // written.
  EXPECT_EQ(AddItem(e.h, &item), kCodecOk);
  Source src(16, 0, 640, 480);
  CallerImage img(src, 0x2100);
  ASSERT_EQ(Finish(e.h, img), kCodecOk);
  ASSERT_EQ(BeginImage(e.h, &second), kCodecOk);
  EXPECT_EQ(second.image_index, 1u);
}

TEST(Encoder, RefusedSetupsChangeNothing) {
  Handle e;
  ASSERT_EQ(e.Open(), kCodecOk);
  ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
  Source src(12, 0, 40, 30);
  std::vector<u8> rgb;
  void* pointers[3];
  ApiPalette pal = ApiPaletteOf(src.palette, &rgb, pointers);
  // Each case keeps a pointer to its palette or extras inside the setup, so those records must
  // outlive the loop that runs the cases.
  struct Case {
    const char* what;
    ImageSetup setup;
    CodecError expected;
  };
  std::vector<Case> cases;
  // Starts from a valid setup and lets change spoil it, so the expected error has one cause.
  auto add = [&](const char* what, CodecError expected, auto change) {
    ImageSetup s = MakeSetup(40, 30, 0x210C);
    s.palette = &pal;
    change(s);
    cases.push_back({what, s, expected});
  };
  add("no palette", kCodecErrBadPalette, [](ImageSetup& s) { s.palette = nullptr; });
  ApiPalette empty = pal;
  empty.count = 0;
  add("empty palette", kCodecErrBadPalette, [&](ImageSetup& s) { s.palette = &empty; });
  ApiPalette big = pal;
  big.count = 257;
  add("palette of 257", kCodecErrBadPalette, [&](ImageSetup& s) { s.palette = &big; });
  ApiPalette special = pal;
  special.special_index = 16;
  add("special index past the count", kCodecErrBadPalette, [&](ImageSetup& s) { s.palette = &special; });
  ApiPalette null_data = pal;
  null_data.data = nullptr;
  add("null palette data", kCodecErrNullPointer, [&](ImageSetup& s) { s.palette = &null_data; });
  add("empty source", kCodecErrEmptySize, [](ImageSetup& s) { s.source_width = 0; });
  add("empty stored", kCodecErrEmptySize, [](ImageSetup& s) { s.stored_height = -3; });
  add("negative x", kCodecErrOutsideArea, [](ImageSetup& s) { s.source_x = -1; });
  // 0x7FFFFFF0 + 40 is 0x80000018, past the largest coordinate.
  add("beyond 2^31", kCodecErrOutsideArea, [](ImageSetup& s) { s.stored_x = 0x7FFFFFF0; });
  // Both sides are in range on their own, but 4,900,000,000 pixels do not fit in 32 bits.
  add("too many pixels", kCodecErrOutsideArea, [](ImageSetup& s) {
    s.source_width = s.stored_width = 70000;
    s.source_height = s.stored_height = 70000;
  });
  // 0x13 is 19, one past the last code used by the round trips.
  add("bad code", kCodecErrUnsupportedFormat, [](ImageSetup& s) { s.pixel_format = 0x2113; });
  add("bad order", kCodecErrUnsupportedFormat, [](ImageSetup& s) { s.pixel_format = 0x230C; });
  // Code 17 has no colours, and without extras nothing is left to code.
  add("no channels", kCodecErrUnsupportedFormat, [](ImageSetup& s) { s.pixel_format = 0x2111; });
  // One palette index channel and 24 extras make 25.
  add("25 channels", kCodecErrTooManyChannels, [](ImageSetup& s) { s.extra_count = 24; });
  add("5-5-5 extras planar", kCodecErrUnsupportedFormat, [](ImageSetup& s) {
    s.pixel_format = 0x110A;
    s.palette = nullptr;
    s.extra_count = 1;
  });
  // Four bytes are announced but no data is given.
  ExtraChannelEntry bad_side[1] = {{4, nullptr}};
  add("null side data", kCodecErrNullPointer, [&](ImageSetup& s) {
    s.extra_count = 1;
    s.extras = bad_side;
  });
  for (Case& c : cases) EXPECT_EQ(BeginImage(e.h, &c.setup), c.expected) << c.what;
  // None of them added a palette or began an image: a good setup is image
  // 0 and the file holds one palette.
  ImageSetup good = MakeSetup(40, 30, 0x210C);
  good.palette = &pal;
  ASSERT_EQ(BeginImage(e.h, &good), kCodecOk);
  EXPECT_EQ(good.image_index, 0u);
  // Refused while the image is open, whatever else is wrong.
  ImageSetup during = MakeSetup(0, 0, 0x2113);
  EXPECT_EQ(BeginImage(e.h, &during), kCodecErrBadImageIndex);
  CallerImage img(src, 0x210C);
  ASSERT_EQ(Finish(e.h, img), kCodecOk);
  OutputSizeParams size{sizeof size, 0};
  ASSERT_EQ(GetOutputSize(e.h, &size), kCodecOk);
  Bytes file(size.output_size);
  ReadOutputParams read{sizeof read, 0, file.data()};
  ASSERT_EQ(ReadOutput(e.h, &read), kCodecOk);
  CMemoryStream in(file.data(), static_cast<u32>(file.size()));
  CLockedContainer c;
  ASSERT_EQ(c.Open(&in), 0u);
  // Fifteen refused setups and one good one leave a single palette, so checking must come before
  // anything reaches the writer.
  EXPECT_EQ(c.GetPaletteCount(), 1u);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(file, src, &d), 0u);
  EXPECT_EQ(CountDifferences(src, d), 0);
}

TEST(Encoder, HandlesWithoutOutputAnswerInTheirOrder) {
  {
    Handle e;  // neither output nor options
    ImageSetup s = MakeSetup(8, 8, 0x2100);
    EXPECT_EQ(BeginImage(e.h, &s), kCodecErrNothingOpen);
    const void* planes[1] = {nullptr};
    const i32 strides[1] = {0};
    EncodeStepParams step{sizeof step, planes, strides, 0, 0, 0, 0, 0, 0};
    EXPECT_EQ(WritePixels(e.h, &step), kCodecErrNothingOpen);
    step.planes = nullptr;
    // The C function tests the arrays before the encoder tests whether anything is open, so the
    // answer changes.
    EXPECT_EQ(WritePixels(e.h, &step), kCodecErrNullPointer);
  }
  {
    Handle e;  // options without output
    ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
    ImageSetup s = MakeSetup(8, 8, 0x2100);
    // Options attach the writer but do not open the output, and the status for that maps to this
    // code.
    EXPECT_EQ(BeginImage(e.h, &s), kCodecErrBadRecordSize);
  }
  {
    Handle e;
    ASSERT_EQ(e.Open(), kCodecOk);
    AddItemParams item{sizeof item, 0, 1, 0, nullptr};
    EXPECT_EQ(AddItem(e.h, &item), kCodecErrBadImageIndex);
    item.image_index = -1;
    // Index -1 needs no image, only an open output.
    EXPECT_EQ(AddItem(e.h, &item), kCodecOk);
    item.byte_count = 3;
    EXPECT_EQ(AddItem(e.h, &item), kCodecErrNullPointer);
  }
}

TEST(Encoder, OnceTheSizeIsTakenOnlyReadingGoesOn) {
  Handle e;
  ASSERT_EQ(e.Open(), kCodecOk);
  ASSERT_EQ(e.Options(1, 0, 16), kCodecOk);
  Source src(6, 0, 100, 60);
  CallerImage img(src, 0x210E);
  ImageSetup s = MakeSetup(100, 60, 0x210E);
  ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
  ASSERT_EQ(Finish(e.h, img), kCodecOk);
  OutputSizeParams size{sizeof size, 0};
  ASSERT_EQ(GetOutputSize(e.h, &size), kCodecOk);
  ASSERT_GT(size.output_size, 0u);
  ImageSetup more = MakeSetup(10, 10, 0x210E);
  EXPECT_EQ(BeginImage(e.h, &more), kCodecErrNothingOpen);
  AddItemParams item{sizeof item, -1, 1, 0, nullptr};
  EXPECT_EQ(AddItem(e.h, &item), kCodecErrNothingOpen);
  EXPECT_EQ(e.Options(0, 0, 16), kCodecErrNothingOpen);
  EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), 0, 0, 0, 0, 0, 0};
  EXPECT_EQ(WritePixels(e.h, &step), kCodecErrNothingOpen);
  ReadOutputParams null_read{sizeof null_read, 0, nullptr};
  // A count of 0 stands for the remaining bytes, which are more than 0 here, so the null buffer
  // matters.
  EXPECT_EQ(ReadOutput(e.h, &null_read), kCodecErrNullPointer);
  Bytes file(size.output_size + 10);
  ReadOutputParams read{sizeof read, 0, file.data()};
  ASSERT_EQ(ReadOutput(e.h, &read), kCodecOk);
  ReadOutputParams nothing{sizeof nothing, 0, file.data() + size.output_size};
  // Everything has been read, so a count of 0 now asks for nothing and succeeds.
  EXPECT_EQ(ReadOutput(e.h, &nothing), kCodecOk);
  OutputSizeParams again{sizeof again, 0};
  ASSERT_EQ(GetOutputSize(e.h, &again), kCodecOk);
  EXPECT_EQ(again.output_size, size.output_size);
  file.resize(size.output_size);
  Decoded d(src);
  ASSERT_EQ(DecodeFile(file, src, &d), 0u);
}

TEST(Encoder, TheSizeOfAnIncompleteImageIsZeroAndDiscardsTheFile) {
  Handle e;
  ASSERT_EQ(e.Open(), kCodecOk);
  ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
  ImageSetup s = MakeSetup(300, 300, 0x210E);
  ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
  // The 7 is there to be overwritten, so the 0 must come from the call.
  OutputSizeParams size{sizeof size, 7};
  ASSERT_EQ(GetOutputSize(e.h, &size), kCodecOk);
  EXPECT_EQ(size.output_size, 0u);
  ImageSetup next = MakeSetup(8, 8, 0x210E);
  EXPECT_EQ(BeginImage(e.h, &next), kCodecErrNothingOpen);
  // A fresh output starts over.
  ASSERT_EQ(e.Open(), kCodecOk);
  Source src(6, 0, 8, 8);
  CallerImage img(src, 0x210E);
  ASSERT_EQ(BeginImage(e.h, &next), kCodecOk);
  EXPECT_EQ(next.image_index, 0u);
  ASSERT_EQ(Finish(e.h, img), kCodecOk);
}

TEST(Encoder, StepModeOneStopsAfterSixStepsAndACompleteImageStays) {
  Handle e;
  ASSERT_EQ(e.Open(), kCodecOk);
  ASSERT_EQ(e.Options(0, 0, 16), kCodecOk);
  SetProcessorCountForTesting(1);
  Source src(16, 0, 512, 512);
  CallerImage img(src, 0x2100);
  ImageSetup s = MakeSetup(512, 512, 0x2100);
  ASSERT_EQ(BeginImage(e.h, &s), kCodecOk);
  EncodeStepParams step{sizeof step, img.planes.data(), img.strides.data(), 1, 0, 0, 0, 0, 0};
  ASSERT_EQ(WritePixels(e.h, &step), kCodecOk);
  EXPECT_LT(step.progress, 100u);
  // Reaches the encoder behind the handle, since the tile position is not part of the C interface.
  CEncoder* enc = CheckHandleAs<CEncoder>(e.h);
  EXPECT_LE(enc->request().session()->tile_index(), 1u);  // six steps: one 256 x 256 tile at most
  ASSERT_EQ(Finish(e.h, img, 2), kCodecOk);
  // The image is done, so a further call does no step and simply reports 100 again.
  step.step_mode = 0;
  ASSERT_EQ(WritePixels(e.h, &step), kCodecOk);
  EXPECT_EQ(step.progress, 100u);
  SetProcessorCountForTesting(0);
}

TEST(Encoder, AllocationFailuresGiveOutOfMemoryAndLeakNothing) {
  Source src(16, 1, 270, 40, 2);  // two tiles
  CallerImage img(src, 0x2104);
  for (u16 processors : {1, 2}) {
    SetProcessorCountForTesting(processors);
    // Has no upper limit; it ends at the break once an encode needs fewer than n allocations.
    // Running with one and with two processors covers both settings.
    for (long n = 1;; ++n) {
      SetAllocationFailure(n);
      const ApiResult r = EncodeThroughApi(src, img, {});
      // Read before the failure is switched off, so that it belongs to this encode.
      const long made = AllocationCount();
      SetAllocationFailure(0);
      if (r.error != kCodecOk) {
        EXPECT_EQ(r.error, kCodecErrOutOfMemory) << n << " " << r.where;
        continue;
      }
      // An encode that reports success must be right, even if an allocation failed on the way.
      Decoded d(src);
      ASSERT_EQ(DecodeFile(r.file, src, &d), 0u) << n;
      EXPECT_EQ(CountDifferences(src, d), 0) << n;
      if (made < n) break;  // the encode made fewer allocations than n
    }
  }
  SetProcessorCountForTesting(0);
  // Failed encodes must have ended their threads too, not just returned an error.
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

}  // namespace
}  // namespace vx

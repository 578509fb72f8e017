// Whole decodes through the C interface: layouts, step modes, bands, the
// alpha scratch, palettes, partial files, sequences and the two modules'
// call sequences.
#include "engine/decode/decoder.h"

#include <gtest/gtest.h>

#include <tuple>

#include "engine/decode/decoder_driver_testonly.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enginetest;

// Sets the count for one scope. The destructor also runs when a failed ASSERT returns early, so
// the setting does not reach the next test.
struct ProcessorCount {
  explicit ProcessorCount(u16 n) { SetProcessorCountForTesting(n); }
  ~ProcessorCount() { SetProcessorCountForTesting(0); }
};

// Stored planes hold rows of im.width samples without padding, unlike the planes of the caller.
u32 Sample(const TestImage& im, u16 k, i32 x, i32 y) { return im.planes[k][static_cast<size_t>(y) * im.width + x]; }

// The stored sample that delivered channel k of a lossless decode at the
// stored size must hold.
u32 Expected(const TestImage& im, ColorMode mode, u16 colors, const std::vector<u32>& extras, u16 k, i32 x, i32 y) {
  // Extra channels are stored behind the colour planes. With 3 of those and extras {1, 0},
  // delivered channel 3 is stored plane 3 + 1 = 4.
  if (k >= colors) return Sample(im, static_cast<u16>(im.ColorCount() + extras[k - colors]), x, y);
  // The single stored plane is expected in every colour channel.
  if (im.kind == 1 && mode == 16) return Sample(im, 0, x, y);
  // Plane 0 holds indices here, so the expected colour is looked up in the image's palette.
  if (im.kind == 3 && mode == 16) {
    const PaletteEntry& e = im.palette[Sample(im, 0, x, y)];
    return k == 0 ? e.red : k == 1 ? e.green : e.blue;
  }
  return Sample(im, k, x, y);
}

// Mismatching samples of a decode against the stored image.
int Mismatches(const TestImage& im, const Planes& out, const std::vector<u32>& extras) {
  // Counts differing samples over all channels; tests of lossless decodes expect exactly 0.
  int bad = 0;
  for (i32 y = 0; y < out.height; ++y)
    for (i32 x = 0; x < out.width; ++x)
      for (u16 k = 0; k < out.info.colors + extras.size(); ++k)
        bad += out.At(x, y, k) != Expected(im, out.info.color_mode, out.info.colors, extras, k, x, y);
  return bad;
}

// Opens, sets up, decodes and closes with a decoder of its own. s is taken by value, so the band
// fields SetupDecode fills in do not reach the caller's record, though palette arrays are shared
// through their pointers. A failed set-up comes back as the run's error, with no step made.
DecodeRun Decode(const Bytes& file, DecodeSetup s, u32 mode, Planes* out, CodecError* setup = nullptr) {
  Decoder d;
  EXPECT_EQ(d.Open(file), kCodecOk);
  const CodecError e = SetupDecode(d.h, &s);
  if (setup != nullptr) *setup = e;
  if (e != kCodecOk) {
    DecodeRun r;
    r.error = e;
    return r;
  }
  DecodeRun r = DecodeToEnd(d.h, s, mode, out);
  EXPECT_EQ(CloseSource(d.h), kCodecOk);
  return r;
}

// Crosses image kinds with format codes, layouts, component orders and numbers of extra channels,
// each as a whole and in bands. The stored samples must come back exactly. Extras are asked for in
// reverse, so a decoder that ignored the channel list would fail.
TEST(Decoder, EveryLayoutPutsEachChannelInItsPlace) {
  struct Source {
    u32 kind;
    u16 extras;
    std::vector<u32> codes;
  };
  // Each row gives an image kind, its stored extra channels, and the format codes it can be
  // compared with exactly.
  const Source sources[] = {
      {4, 2, {0, 1, 2, 3, 4, 5, 6, 7, 8, 9}},
      {1, 2, {14, 0}},
      {3, 1, {12, 1}},
      {5, 1, {16}},
      {6, 1, {18}},
      {0, 2, {17}},
  };
  for (const Source& src : sources) {
    const TestImage im = MakeImage(src.kind, 40, 28, src.extras);
    const Bytes file = BuildNativeFile(im, 16);
    for (u32 code : src.codes) {
      for (u32 layout : {0u, 1u, 2u}) {
        for (u32 order : {1u, 2u}) {
          for (u32 e = 0; e <= src.extras; ++e) {
            // Code 17 is tried only with extra channels and in layout 0.
            if (code == 17 && (e == 0 || layout != 0)) continue;
            // Code 4, order 1 and layout 0 make 0x0104; code 0, order 1 and layout 2 make 0x2100.
            const u32 word = code | order << 8 | layout << 12;
            SCOPED_TRACE(testing::Message() << "kind " << src.kind << " word 0x" << std::hex << word << std::dec
                                            << " E " << e);
            std::vector<u32> extras;
            for (u32 j = 0; j < e; ++j) extras.push_back(e - 1 - j);  // reversed order
            DecodeSetup s = MakeSetup(0, 40, 28, word, e, extras.data());
            Palette pal;
            std::vector<u8> pr, pg, pb;
            void* rgb[3] = {};
            // With the image's own palette supplied, the delivered indices must equal the stored
            // ones.
            if (code == 12) {
              for (const PaletteEntry& p : im.palette) {
                pr.push_back(p.red);
                pg.push_back(p.green);
                pb.push_back(p.blue);
              }
              rgb[0] = pr.data();
              rgb[1] = pg.data();
              rgb[2] = pb.data();
              s.palette.count = static_cast<i32>(im.palette.size());
              s.palette.layout = 2;
              s.palette.data = rgb;
            }
            // The same record serves both runs, as Decode works on a copy.
            for (u32 band : {0u, 1u}) {
              s.band_mode = band;
              Planes out(word, static_cast<u16>(e), 40, 28);
              const DecodeRun r = Decode(file, s, 2, &out);
              ASSERT_EQ(r.error, kCodecOk) << "band " << band;
              EXPECT_EQ(Mismatches(im, out, extras), 0) << "band " << band;
              EXPECT_EQ(r.written.width, 40);
              // Several bands are needed for the run to prove that they are put together in the
              // right places.
              if (band != 0) {
                EXPECT_GT(r.bands.size(), 1u);
              }
            }
          }
        }
      }
    }
  }
}

// How the work is cut into calls and bands must not change a byte. The three sizes cover the
// stored size, a reduction and an enlargement.
TEST(Decoder, StepModesAndBandsGiveTheSamePixels) {
  const TestImage im = MakeImage(4, 100, 70, 1);
  const Bytes file = BuildNativeFile(im, 32);
  const u32 channels[1] = {0};
  for (const auto& [w, h] : {std::pair{100, 70}, std::pair{61, 43}, std::pair{230, 150}}) {
    SCOPED_TRACE(testing::Message() << w << " x " << h);
    std::vector<u8> first;
    for (u32 band : {0u, 1u}) {
      for (u32 mode : {0u, 1u, 2u}) {
        DecodeSetup s = MakeSetup(0, w, h, 0x2100, 1, channels);
        s.band_mode = band;
        Planes out(0x2100, 1, w, h);
        const DecodeRun r = Decode(file, s, mode, &out);
        ASSERT_EQ(r.error, kCodecOk) << band << " " << mode;
        EXPECT_TRUE(r.progress_monotonic);
        EXPECT_EQ(r.written.width, w);
        EXPECT_EQ(r.written.height, h);
        // Mode 0 runs one state per call, so a whole image takes many calls.
        if (mode == 0 && band == 0) {
          EXPECT_GT(r.calls, 10u);
        }
        // A single image passes kStateWrap only at its start, so mode 2 finishes it in one call.
        if (mode == 2 && band == 0) {
          EXPECT_EQ(r.calls, 1u);
        }
        // The first run sets the reference. Whole buffers are compared, padding included, so a
        // write beyond a row's end would show as well.
        if (first.empty()) {
          first = out.mem[0];
        } else {
          EXPECT_EQ(out.mem[0], first) << band << " " << mode;
        }
      }
    }
  }
}

TEST(Decoder, ModeOneStopsAfterSixSteps) {
  // One thread: every step is one state step of the caller's.
  ProcessorCount pc(1);
  const TestImage im = MakeImage(4, 100, 70);
  const Bytes file = BuildNativeFile(im, 32);
  Decoder d;
  ASSERT_EQ(d.Open(file), kCodecOk);
  DecodeSetup s = MakeSetup(0, 100, 70, 0x2100);
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  Planes out(0x2100, 0, 100, 70);
  DecodeStepParams p = Sized<DecodeStepParams>();
  p.planes = out.pointers();
  p.strides = out.stride_array();
  p.step_mode = 1;
  // This one call should stand for six state steps.
  ASSERT_EQ(DecodeStep(d.h, &p), kCodecOk);
  EXPECT_LT(p.progress, 100u);
  // The rest is done one state at a time and counted; the limit of 100000 keeps a decode that
  // makes no progress from hanging the test.
  p.step_mode = 0;
  u32 calls = 0;
  while (p.progress < 100 && calls < 100000) {
    ASSERT_EQ(DecodeStep(d.h, &p), kCodecOk);
    ++calls;
  }
  // A second decoder does the same job with single steps only, for comparison.
  Decoder e;
  ASSERT_EQ(e.Open(file), kCodecOk);
  ASSERT_EQ(SetupDecode(e.h, &s), kCodecOk);
  u32 single = 0;
  // The record still holds 100 from the first decoder, and the loop would not start without this.
  p.progress = 0;
  while (p.progress < 100 && single < 100000) {
    ASSERT_EQ(DecodeStep(e.h, &p), kCodecOk);
    ++single;
  }
  // If the first decoder needed 20 more calls after its mode 1 call, the second must need 26.
  EXPECT_EQ(single, calls + 6);
}

TEST(Decoder, AlphaScratchEveryBand) {
  // RGBA pixels with two extra channels: the first becomes every band's
  // alpha, the second fills plane 1.
  const TestImage im = MakeImage(4, 70, 50, 2);
  const Bytes file = BuildNativeFile(im, 16);
  const u32 channels[2] = {0, 1};
  for (u32 band : {0u, 1u}) {
    // Word 0x0104 has the alpha component, and two extras make WrapPlanes use the scratch; with
    // one extra the alpha would be decoded in place.
    DecodeSetup s = MakeSetup(0, 70, 50, 0x0104, 2, channels);
    s.band_mode = band;
    Planes out(0x0104, 2, 70, 50);
    const DecodeRun r = Decode(file, s, band != 0 ? 0 : 2, &out);
    ASSERT_EQ(r.error, kCodecOk);
    EXPECT_EQ(Mismatches(im, out, {0, 1}), 0) << "band " << band;
    if (band != 0) {
      // With more than four bands the scratch is replaced and copied several times in one decode.
      EXPECT_GT(r.bands.size(), 4u);
    }
  }
}

// Flag 2 marks entries the decoder may fill, flag 1 entries it must leave. The first decode has to
// change the caller's arrays, the second must not.
TEST(Decoder, ReservedPaletteIsWrittenBack) {
  const TestImage im = MakeImage(4, 64, 48);
  const Bytes file = BuildNativeFile(im, 32);
  for (u16 processors : {1, 4}) {
    ProcessorCount pc(processors);
    // The start values 1, 2, 3 serve as marks: an entry that differs in at least one of them was
    // written.
    std::vector<u8> r(256, 1), g(256, 2), b(256, 3), flags(256, 2);
    void* rgb[3] = {r.data(), g.data(), b.data()};
    DecodeSetup s = MakeSetup(0, 64, 48, 0x210C);
    s.palette = ApiPalette{256, 2, rgb, 0xFFFF, flags.data()};
    Planes out(0x210C, 0, 64, 48);
    const DecodeRun run = Decode(file, s, 2, &out);
    ASSERT_EQ(run.error, kCodecOk);
    int changed = 0;
    for (int i = 0; i < 256; ++i) changed += r[i] != 1 || g[i] != 2 || b[i] != 3;
    // A lower bound only, since the exact palette is up to the decoder.
    EXPECT_GT(changed, 16);
    // Fixed entries are left alone.
    std::fill(flags.begin(), flags.end(), 1);
    // A new mark, so values left from the first decode cannot pass for untouched ones.
    std::fill(r.begin(), r.end(), 9);
    s.palette.flags = flags.data();
    Planes fixed(0x210C, 0, 64, 48);
    ASSERT_EQ(Decode(file, s, 2, &fixed).error, kCodecOk);
    // Without a reserved entry return_palette_ stays 0 and PaletteToApi is not called.
    EXPECT_EQ(r, std::vector<u8>(256, 9));
  }
}

// Half of the image data is cut off. With full_size 0 the picture must come out smaller and
// centred; with full_size 1 the same bytes must still fill the whole output.
TEST(Decoder, PartialFileShrinksAndCentres) {
  const TestImage im = MakeImage(4, 128, 96);
  FileOptions options;
  options.tile = 64;
  // ComputeRegion shrinks the output only for files with a pair table.
  options.pairs = {{0, 0}, {65535, 65535}};
  const Bytes file = BuildNativeFile({FileImage{im, Rect(0, 0, 96, 128)}}, options);
  MemoryInputParams in;
  Decoder probe;
  ASSERT_EQ(probe.Open(file, &in), kCodecOk);
  // Keeps the head and half of what follows: a head of 200 bytes in a file of 1200 leaves 200 +
  // 500 = 700 bytes.
  const Bytes part(file.begin(), file.begin() + static_cast<long>(in.head_length + (file.size() - in.head_length) / 2));
  Decoder d;
  ASSERT_EQ(d.Open(part, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataDecodable);
  ImageDescription desc = Sized<ImageDescription>();
  ASSERT_EQ(GetImageDescription(d.h, &desc), kCodecOk);
  EXPECT_GT(desc.available_width, 0);
  EXPECT_LT(desc.available_width, 128);
  // The description has to announce the same centred place that the decode uses later: a width of
  // 64 would start at column 32.
  EXPECT_EQ(desc.available_x, (128 - desc.available_width) / 2);
  DecodeSetup s = MakeSetup(0, 128, 96, 0x2100);
  s.full_size = 0;
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  // The planes start out as 0x5A, so changed samples show where the decoder wrote.
  Planes out(0x2100, 0, 128, 96, 0x5A);
  const DecodeRun r = DecodeToEnd(d.h, s, 2, &out);
  ASSERT_EQ(r.error, kCodecOk);
  EXPECT_LT(r.written.width, 128);
  EXPECT_GT(r.written.width, 0);
  EXPECT_EQ(r.written.x, (128 - r.written.width) / 2);
  EXPECT_EQ(r.written.y, (96 - r.written.height) / 2);
  // The size reported before the decode and the one delivered must agree.
  EXPECT_EQ(r.written.width, desc.available_width);
  // Outside the written rectangle the caller's planes are untouched.
  int outside = 0, inside = 0;
  for (i32 y = 0; y < 96; ++y)
    for (i32 x = 0; x < 128; ++x) {
      const bool in_w = x >= r.written.x && x < r.written.x + r.written.width && y >= r.written.y &&
                        y < r.written.y + r.written.height;
      (in_w ? inside : outside) += out.At(x, y, 0) != 0x5A || out.At(x, y, 1) != 0x5A;
    }
  EXPECT_EQ(outside, 0);
  // Only half is asked for, because a decoded sample may happen to be 0x5A as well.
  EXPECT_GT(inside, r.written.width * r.written.height / 2);
  // The full-size flag decodes at the size asked for.
  s.full_size = 1;
  // The handle is set up again without reopening the file.
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  const DecodeRun full = DecodeToEnd(d.h, s, 2, &out);
  ASSERT_EQ(full.error, kCodecOk);
  EXPECT_EQ(full.written.width, 128);
}

// Three images on a 96 x 64 canvas: the first whole, two smaller ones over
// it.
struct Sequence {
  // Rects are top, left, bottom, right, so the second image is 40 x 30 at x 20, y 10 and the third
  // 30 x 20 at x 50, y 30. They overlap in columns 50 to 59 of rows 30 to 39, where the order of
  // composing shows.
  Sequence() {
    images.push_back({MakeImage(4, 96, 64, 1, 1), Rect(0, 0, 64, 96)});
    images.push_back({MakeImage(4, 40, 30, 1, 2), Rect(10, 20, 40, 60)});
    images.push_back({MakeImage(4, 30, 20, 1, 3), Rect(30, 50, 50, 80)});
    FileOptions options;
    options.tile = 32;
    options.sequence = true;
    file = BuildNativeFile(images, options);
  }
  // The composite of images 0 to last, channel k at (x, y).
  u32 At(u32 last, i32 x, i32 y, u16 k) const {
    // Looks from the topmost image down, and the first one that covers the point decides. At (55,
    // 35) with last 2 that is image 2, at its own (5, 5). The test inside the loop head lets the
    // unsigned index stop after 0.
    for (u32 i = last + 1; i-- > 0;) {
      const Rect& r = images[i].rect;
      if (x >= r.left && x < r.right && y >= r.top && y < r.bottom)
        return Sample(images[i].image, k, x - r.left, y - r.top);
    }
    // Not reached for points on the canvas, which image 0 covers entirely.
    return 0;
  }
  std::vector<FileImage> images;
  Bytes file;
};

// Each final image is checked against the composite worked out in Sequence::At, for the whole
// canvas and for an area that cuts through both smaller images.
TEST(Decoder, SequencesCompose) {
  const Sequence seq;
  const u32 channels[1] = {0};
  for (u32 last : {0u, 1u, 2u}) {
    // An empty Rect gives width and height 0, which the set-up reads as the whole output.
    for (const Rect area : {Rect(), Rect(15, 25, 45, 70)}) {
      SCOPED_TRACE(testing::Message() << "image " << last << " area " << area.left);
      DecodeSetup s = MakeSetup(last, 96, 64, 0x2100, 1, channels);
      s.area_x = area.left;
      s.area_y = area.top;
      s.area_width = area.Width();
      s.area_height = area.Height();
      // The whole canvas stands in for the empty area, to size the planes and to turn their
      // coordinates into canvas ones.
      const Rect a = area.IsEmpty() ? Rect(0, 0, 64, 96) : area;
      Planes out(0x2100, 1, a.Width(), a.Height());
      const DecodeRun r = Decode(seq.file, s, 2, &out);
      ASSERT_EQ(r.error, kCodecOk);
      int bad = 0;
      for (i32 y = 0; y < a.Height(); ++y)
        for (i32 x = 0; x < a.Width(); ++x)
          for (u16 k = 0; k < 4; ++k) bad += out.At(x, y, k) != seq.At(last, x + a.left, y + a.top, k);
      EXPECT_EQ(bad, 0);
    }
  }
  // Band mode is refused for a sequence.
  Decoder d;
  ASSERT_EQ(d.Open(seq.file), kCodecOk);
  DecodeSetup s = MakeSetup(2, 96, 64, 0x2100);
  s.band_mode = 1;
  EXPECT_EQ(SetupDecode(d.h, &s), kCodecErrSequenceBands);
}

// Covers the frame that SetupSequence keeps between decodes: the same request again, a changed
// size, and then a later image at that size.
TEST(Decoder, SequenceSetUpAgain) {
  const Sequence seq;
  Decoder d;
  ASSERT_EQ(d.Open(seq.file), kCodecOk);
  DecodeSetup s = MakeSetup(2, 96, 64, 0x2100);
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  Planes out(0x2100, 0, 96, 64);
  DecodeRun r = DecodeToEnd(d.h, s, 2, &out);
  ASSERT_EQ(r.error, kCodecOk);
  EXPECT_EQ(r.calls, 4u);  // once per image, then the copy
  ASSERT_EQ(CloseSource(d.h), kCodecOk);
  // The same again: nothing is decoded, the composite is copied.
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  Planes again(0x2100, 0, 96, 64);
  r = DecodeToEnd(d.h, s, 0, &again);
  ASSERT_EQ(r.error, kCodecOk);
  // One step in which the planner finds nothing left to compose, and one that copies the frame.
  EXPECT_EQ(r.calls, 2u);
  EXPECT_EQ(again.mem, out.mem);
  // Changed settings compose again.
  for (u32 last : {1u, 2u}) {
    // At 48 x 32 image 1 needs a new frame because the output size changed. Image 2 then has the
    // same settings and only goes on top of that frame.
    DecodeSetup t = MakeSetup(last, 48, 32, 0x2100);
    ASSERT_EQ(SetupDecode(d.h, &t), kCodecOk);
    Planes small(0x2100, 0, 48, 32);
    r = DecodeToEnd(d.h, t, 2, &small);
    ASSERT_EQ(r.error, kCodecOk);
    EXPECT_GT(r.calls, 1u);
    // A decoder with no history gives the reference, so reuse of the frame must not alter the
    // result.
    Decoder fresh;
    ASSERT_EQ(fresh.Open(seq.file), kCodecOk);
    ASSERT_EQ(SetupDecode(fresh.h, &t), kCodecOk);
    Planes want(0x2100, 0, 48, 32);
    ASSERT_EQ(DecodeToEnd(fresh.h, t, 2, &want).error, kCodecOk);
    EXPECT_EQ(small.mem, want.mem) << last;
  }
}

// The icon handler's and the plug-in's call sequences.
TEST(Decoder, ModuleCallSequences) {
  // Kind 4 is the one stored with an extra channel here.
  for (u32 kind : {1u, 3u, 4u}) {
    const TestImage im = MakeImage(kind, 120, 90, kind == 4 ? 1 : 0);
    const Bytes file = BuildNativeFile(im, 64);
    for (u16 processors : {1, 4}) {
      ProcessorCount pc(processors);
      SCOPED_TRACE(testing::Message() << "kind " << kind << " processors " << processors);
      // Icon: B, G, R at 32 x 24, whole area, one step at a time.
      {
        Decoder d;
        ASSERT_EQ(d.Open(file), kCodecOk);
        DecodeSetup s = MakeSetup(0, 32, 24, 0x2101);
        // An area equal to the output must work like one left at zero.
        s.area_width = 32;
        s.area_height = 24;
        ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
        Planes out(0x2101, 0, 32, 24);
        const DecodeRun r = DecodeToEnd(d.h, s, 0, &out);
        EXPECT_EQ(r.error, kCodecOk);
        EXPECT_EQ(r.last_progress, 100u);
        EXPECT_EQ(CloseSource(d.h), kCodecOk);
      }
      // At the stored size the icon's pixels are exact.
      {
        DecodeSetup s = MakeSetup(0, 120, 90, 0x2101);
        Planes out(0x2101, 0, 120, 90);
        ASSERT_EQ(Decode(file, s, 0, &out).error, kCodecOk);
        EXPECT_EQ(Mismatches(im, out, {}), 0);
      }
      // Plug-in: interleaved, band by band, every stored extra channel, and
      // for indexed outputs 256 entries in three arrays.
      const u32 channels[16] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15};
      const u32 e = kind == 4 ? 1 : 0;
      // Each kind is asked for one direct format and for both indexed ones, 13 and 12.
      for (u32 code : {kind == 1 ? 14u : 0u, 13u, 12u}) {
        for (u8 flag : {u8(1), u8(2)}) {
          // Direct formats get no palette, so a second flag value would only repeat the run.
          if (code != 12 && code != 13 && flag == 2) continue;
          DecodeSetup s = MakeSetup(0, 120, 90, 0x2100 + code, e, channels);
          s.band_mode = 1;
          std::vector<u8> r(256), g(256), b(256), flags(256, flag);
          // The starting palette is a grey ramp, which with flag 1 stays as it is.
          for (int i = 0; i < 256; ++i) r[i] = g[i] = b[i] = static_cast<u8>(i);
          void* rgb[3] = {r.data(), g.data(), b.data()};
          if (code == 12 || code == 13) s.palette = ApiPalette{256, 2, rgb, 0xFFFFFFFF, flags.data()};
          Planes out(0x2100 + code, static_cast<u16>(e), 120, 90);
          const DecodeRun run = Decode(file, s, 0, &out);
          EXPECT_EQ(run.error, kCodecOk) << "code " << code << " flag " << int(flag);
          EXPECT_GT(run.bands.size(), 1u);
          // Indexed results are mapped to a palette and cannot be compared sample by sample, so
          // for them only success and the band count are checked.
          if (code == 0 || code == 14) {
            EXPECT_EQ(Mismatches(im, out, e != 0 ? std::vector<u32>{0} : std::vector<u32>{}), 0);
          }
        }
      }
    }
  }
}

// Opens growing prefixes of a file in one go and, beside that, feeds the same bytes piece by piece
// to one decoder. Both must report the same status, return the same errors and deliver the same
// pixels at each length.
TEST(Decoder, EveryPrefixOpenedAndAppended) {
  const Sequence seq;
  const TestImage indexed = MakeImage(3, 50, 40);
  const Bytes files[] = {BuildNativeFile(MakeImage(4, 50, 40, 1), 16), BuildNativeFile(indexed, 16), seq.file};
  for (const Bytes& file : files) {
    Decoder whole;
    ASSERT_EQ(whole.Open(file), kCodecOk);
    Decoder grow;
    ASSERT_EQ(StartIncrementalInput(grow.h), kCodecOk);
    u32 last_status = 0;
    size_t appended = 0;
    // Keeps the number of lengths near 120 for files of all sizes, with at least one byte per
    // step.
    const size_t step = std::max<size_t>(1, file.size() / 120);
    // The first 64 lengths go byte by byte, later ones by step, and the last is cut to the file's
    // size. A file of 12000 bytes has step 100, so it passes 64, 164 and so on to 11964, then
    // 12000, and leaves the loop at 12001.
    for (size_t n = 0; n <= file.size(); n = (n == file.size() ? n + 1 : std::min(file.size(), n + (n < 64 ? 1 : step)))) {
      SCOPED_TRACE(testing::Message() << n << " of " << file.size());
      Decoder d;
      MemoryInputParams in = Sized<MemoryInputParams>();
      in.byte_count = static_cast<u32>(n);
      in.data = file.data();
      const CodecError open = OpenMemory(d.h, &in);
      // Opening succeeds for each prefix, the empty one included; how much is usable shows in
      // data_status.
      ASSERT_EQ(open, kCodecOk);
      // The same bytes, appended piece by piece.
      MemoryInputParams add = Sized<MemoryInputParams>();
      add.data = file.data() + appended;
      add.byte_count = static_cast<u32>(n - appended);
      appended = n;
      ASSERT_EQ(AppendData(grow.h, &add), kCodecOk);
      EXPECT_EQ(add.data_status, in.data_status);
      // More data must not lower the status.
      EXPECT_GE(add.data_status, last_status);
      last_status = add.data_status;
      FileInfoParams info = Sized<FileInfoParams>();
      const CodecError fi = GetFileInfo(d.h, &info);
      // Too little data for a decode, so the answer of GetFileInfo is not judged at this length.
      if (in.data_status < kDataDecodable) continue;
      ASSERT_EQ(fi, kCodecOk);
      ASSERT_EQ(GetFileInfo(grow.h, &info), kCodecOk);
      // The last image known so far, which for a sequence makes the decode compose the ones before
      // it too.
      const u32 last = info.image_count - 1;
      DecodeSetup s = MakeSetup(last, 40, 30, 0x2100);
      const CodecError e1 = SetupDecode(d.h, &s);
      const CodecError e2 = SetupDecode(grow.h, &s);
      EXPECT_EQ(e1, e2);
      // A cut file may fail, but only as missing or bad data, and in the same way for both
      // decoders.
      if (e1 != kCodecOk) {
        EXPECT_TRUE(e1 == kCodecErrReadPastEnd || e1 == kCodecErrBadData) << e1;
        continue;
      }
      Planes a(0x2100, 0, 40, 30), b(0x2100, 0, 40, 30);
      const DecodeRun ra = DecodeToEnd(d.h, s, 2, &a);
      const DecodeRun rb = DecodeToEnd(grow.h, s, 2, &b);
      EXPECT_EQ(ra.error, rb.error);
      EXPECT_TRUE(ra.error == kCodecOk || ra.error == kCodecErrReadPastEnd || ra.error == kCodecErrBadData)
          << ra.error;
      // Compared after failed decodes too: both must have written the same samples before
      // stopping.
      EXPECT_EQ(a.mem, b.mem);
    }
    EXPECT_EQ(last_status, kDataComplete);
  }
}

// Makes an allocation fail at ever later points, through opening, set-up and stepping in bands
// with an alpha component. Each run must either succeed or report lack of memory, and must still
// close and destroy its handle properly.
TEST(Decoder, AllocationFailuresAnywhere) {
  const TestImage im = MakeImage(4, 60, 40, 1);
  const Bytes file = BuildNativeFile(im, 32);
  const u32 channels[1] = {0};
  // Two workers: the parallel renderer's paths, kept quick.
  ProcessorCount pc(2);
  for (long n = 1;; ++n) {
    SetAllocationFailure(n);
    CodecHandle h = 0;
    CodecError e = CreateDecoder(&h);
    bool finished = false;
    if (e == kCodecOk) {
      MemoryInputParams in = Sized<MemoryInputParams>();
      in.byte_count = static_cast<u32>(file.size());
      in.data = file.data();
      FileInfoParams info = Sized<FileInfoParams>();
      ImageDescription desc = Sized<ImageDescription>();
      DecodeSetup s = MakeSetup(0, 45, 30, 0x0104, 1, channels);
      s.band_mode = 1;
      // The calls form a chain, and the first failure skips the rest.
      e = OpenMemory(h, &in);
      if (e == kCodecOk) e = GetFileInfo(h, &info);
      if (e == kCodecOk) e = GetImageDescription(h, &desc);
      if (e == kCodecOk) e = SetupDecode(h, &s);
      if (e == kCodecOk) {
        Planes out(0x0104, 1, 45, 30);
        const DecodeRun r = DecodeToEnd(h, s, 0, &out);
        e = r.error;
        finished = e == kCodecOk;
      }
      // Both must succeed after a failure as well; this is where a half-built decoder would show.
      EXPECT_EQ(CloseSource(h), kCodecOk);
      EXPECT_EQ(DestroyDecoder(h), kCodecOk);
    }
    EXPECT_TRUE(e == kCodecOk || e == kCodecErrOutOfMemory) << "allocation " << n << ": " << e;
    // Switched off before the checks that end the round, so nothing outside the tested calls is
    // hit.
    SetAllocationFailure(0);
    // A complete decode means that the chosen allocation lay beyond the ones made, so all points
    // have been tried.
    if (finished && e == kCodecOk) break;
    // Ends the test if no run ever completes.
    ASSERT_LT(n, 5000);
  }
  EXPECT_EQ(LiveThreadCountForTesting(), 0u);
}

// Stops a decode part way in four ways: a new memory source, an incremental one, closing, and
// destroying the handle. Worker threads must be gone afterwards, old steps must be refused, and
// apart from the destroyed handle a new set-up must decode correctly.
TEST(Decoder, SourceReplacedOrClosedMidDecode) {
  const TestImage im = MakeImage(4, 120, 90);
  const Bytes file = BuildNativeFile(im, 32);
  for (u16 processors : {1, 4}) {
    ProcessorCount pc(processors);
    for (int how = 0; how < 4; ++how) {
      Decoder d;
      ASSERT_EQ(d.Open(file), kCodecOk);
      DecodeSetup s = MakeSetup(0, 120, 90, 0x2100);
      ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
      Planes out(0x2100, 0, 120, 90);
      DecodeStepParams p = Sized<DecodeStepParams>();
      p.planes = out.pointers();
      p.strides = out.stride_array();
      // Sized leaves step_mode 0, so these are eight single states: one wrap and seven runs, short
      // of the end.
      for (int i = 0; i < 8; ++i) ASSERT_EQ(DecodeStep(d.h, &p), kCodecOk);
      MemoryInputParams in = Sized<MemoryInputParams>();
      in.byte_count = static_cast<u32>(file.size());
      in.data = file.data();
      if (how == 0) {
        ASSERT_EQ(OpenMemory(d.h, &in), kCodecOk);
      } else if (how == 1) {
        ASSERT_EQ(StartIncrementalInput(d.h), kCodecOk);
        ASSERT_EQ(AppendData(d.h, &in), kCodecOk);
      } else if (how == 2) {
        ASSERT_EQ(CloseSource(d.h), kCodecOk);
      } else {
        ASSERT_EQ(DestroyDecoder(d.h), kCodecOk);
        // Cleared so that the helper's destructor does not get a handle that no longer exists.
        d.h = 0;
        EXPECT_EQ(LiveThreadCountForTesting(), 0u);
        continue;
      }
      EXPECT_EQ(LiveThreadCountForTesting(), 0u);
      // The source can be open again, but the set-up is gone, and steps need a new one.
      EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNothingOpen);
      // A new set-up decodes from the new source.
      FileInfoParams info = Sized<FileInfoParams>();
      ASSERT_EQ(GetFileInfo(d.h, &info), kCodecOk);
      ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
      const DecodeRun r = DecodeToEnd(d.h, s, 2, &out);
      EXPECT_EQ(r.error, kCodecOk);
      EXPECT_EQ(Mismatches(im, out, {}), 0);
    }
  }
}

}  // namespace
}  // namespace vx

namespace vx {
namespace {

// Sends a sequence through two delivery paths: the first extra channel into the alpha of RGBA
// pixels, and indices into a palette built while composing.
TEST(Decoder, SequenceAlphaAndIndexedOutputs) {
  const Sequence seq;
  // One extra channel into the RGBA pixels' alpha.
  const u32 channels[1] = {0};
  DecodeSetup s = MakeSetup(2, 96, 64, 0x0104, 1, channels);
  Planes out(0x0104, 1, 96, 64);
  ASSERT_EQ(Decode(seq.file, s, 2, &out).error, kCodecOk);
  int bad = 0;
  // Channel 3 of the expected composite is the stored extra channel, which must arrive as alpha.
  for (i32 y = 0; y < 64; ++y)
    for (i32 x = 0; x < 96; ++x)
      for (u16 k = 0; k < 4; ++k) bad += out.At(x, y, k) != seq.At(2, x, y, k);
  EXPECT_EQ(bad, 0);
  // An indexed output whose palette is built: one palette for the whole
  // composite, written back at the end.
  std::vector<u8> r(64, 0), g(64, 0), b(64, 0), flags(64, 2);
  void* rgb[3] = {r.data(), g.data(), b.data()};
  DecodeSetup t = MakeSetup(2, 96, 64, 0x210C);
  t.palette = ApiPalette{64, 2, rgb, 0xFFFF, flags.data()};
  Planes indexed(0x210C, 0, 96, 64);
  ASSERT_EQ(Decode(seq.file, t, 2, &indexed).error, kCodecOk);
  double error = 0;
  for (i32 y = 0; y < 64; ++y)
    for (i32 x = 0; x < 96; ++x) {
      const u32 i = indexed.At(x, y, 0);
      // Checked before the lookup, since a larger index would read beyond the 64 entries.
      ASSERT_LT(i, 64u);
      error += std::abs(int(r[i]) - int(seq.At(2, x, y, 0))) + std::abs(int(g[i]) - int(seq.At(2, x, y, 1)));
    }
  // Red and green are averaged over 96 * 64 * 2 = 12288 samples. The limit is loose, as 64 colours
  // only approximate the picture, but indices that did not belong to the returned palette should
  // exceed it.
  EXPECT_LT(error / (96 * 64 * 2), 24.0);
}

// Takes away one plane that the layout needs, then shortens a stride. Both must be refused by the
// first step, before pixels are written.
TEST(Decoder, NullPlaneTheLayoutNeeds) {
  const TestImage im = MakeImage(4, 40, 30, 2);
  const Bytes file = BuildNativeFile(im);
  Decoder d;
  ASSERT_EQ(d.Open(file), kCodecOk);
  const u32 channels[2] = {0, 1};
  // Each row names the word, the extra channels and the plane removed. With 0x0104 the first extra
  // goes into alpha, so the second one is in plane 1; with 0x0100 the two extras lie in planes 1
  // and 2.
  for (const auto& [word, e, missing] : {std::tuple{0x2100u, 0u, 0}, std::tuple{0x1100u, 0u, 2},
                                         std::tuple{0x0100u, 2u, 2}, std::tuple{0x0104u, 2u, 1}}) {
    DecodeSetup s = MakeSetup(0, 40, 30, word, e, channels);
    ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
    Planes out(word, static_cast<u16>(e), 40, 30);
    out.ptrs[static_cast<size_t>(missing)] = nullptr;
    DecodeStepParams p = Sized<DecodeStepParams>();
    p.planes = out.pointers();
    p.strides = out.stride_array();
    EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNullPointer) << std::hex << word;
    // A stride shorter than a row is refused too.
    out.ptrs[static_cast<size_t>(missing)] = out.mem[static_cast<size_t>(missing)].data();
    out.strides[0] = 3;
    // The step before failed while wrapping and left the state there, so the same set-up is tried
    // again. Three bytes cannot hold a row of 40 samples.
    EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrOutsideArea) << std::hex << word;
  }
}

// A source that cannot be opened must not displace the one in place.
TEST(Decoder, FailedOpenLeavesTheSource) {
  const TestImage im = MakeImage(4, 40, 30);
  const Bytes a = BuildNativeFile(im), b = BuildNativeFile(MakeImage(1, 20, 10));
  Decoder d;
  ASSERT_EQ(d.Open(a), kCodecOk);
  MemoryInputParams in = Sized<MemoryInputParams>();
  in.byte_count = static_cast<u32>(b.size());
  in.data = b.data();
  SetAllocationFailure(1, true);
  // Both ways of replacing the source are tried while allocations fail.
  EXPECT_EQ(OpenMemory(d.h, &in), kCodecErrOutOfMemory);
  EXPECT_EQ(StartIncrementalInput(d.h), kCodecErrOutOfMemory);
  SetAllocationFailure(0);
  ImageDescription desc = Sized<ImageDescription>();
  ASSERT_EQ(GetImageDescription(d.h, &desc), kCodecOk);
  // The width is that of the first file; the second one is 20 wide.
  EXPECT_EQ(desc.width, 40);
  DecodeSetup s = MakeSetup(0, 40, 30, 0x2100);
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  Planes out(0x2100, 0, 40, 30);
  // The old source must still decode to the end, not merely describe itself.
  EXPECT_EQ(DecodeToEnd(d.h, s, 2, &out).error, kCodecOk);
}

}  // namespace
}  // namespace vx

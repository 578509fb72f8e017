/*
 * Tests the decode session from its argument checks to finished pixels, using small files built in
 * memory. Fixture opens a file and attaches a session, Output supplies the caller's buffers, and
 * RunToEnd plays the caller: it steps, hands over views for each reported band, and stops at the
 * end or at a failure. Decoded results are compared with those of a renderer driven directly.
 * ProcessorCount fixes the number of processors, which has to happen before Prepare, where the
 * renderer is chosen.
 */
#include "engine/decode/decode_session.h"

#include <gtest/gtest.h>

#include <memory>

#include "engine/decode/decode_status.h"
#include "engine/decode/native_file_builder_testonly.h"
#include "engine/decode/parallel_renderer.h"
#include "engine/decode/simple_renderer.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {
namespace {

using namespace enginetest;

// A session over an open container of the file.
struct Fixture {
  explicit Fixture(Bytes f) : file(std::move(f)), stream(file.data(), static_cast<u32>(file.size())) {
    EXPECT_EQ(container.Open(&stream).code(), 0u);
    EXPECT_EQ(session.Attach(&container).code(), 0u);
  }
  ~Fixture() {
    // The session ends first, since its renderer was attached to this container and its workers
    // must be joined before the source is detached.
    session.Close().Ignore();
    container.DetachSource();
  }
  // SetFormat, SetRects (whole output) and Prepare of image 0.
  Status Prepare(ColorMode mode, i32 w, i32 h, std::vector<u16> extras = {}, const Palette* palette = nullptr,
                 u32 index = 0) {
    // The chain stops at the first failure, so a test sees the status of the stage that refused.
    // The file is not consulted until Prepare.
    Status s = session.SetFormat(mode, static_cast<u16>(extras.size()), extras.data(), palette);
    if (s.ok()) s = session.SetRects(Rect(0, 0, h, w), Rect());
    Rect first;
    if (s.ok()) s = session.Prepare(index, &first);
    return s;
  }

  Bytes file;
  CMemoryStream stream;
  CLockedContainer container;
  CDecodeSession session;
};

// Interleaved colour and planar extra output of an area, as the decoder
// hands them to the session.
struct Output {
  // With no colour channels the colour buffer still gets one, so the view has memory behind it.
  Output(i32 w, i32 h, u16 colors, u16 extras)
      : width(w), height(h), color(static_cast<size_t>(w) * h * (colors ? colors : 1)),
        extra(extras, std::vector<u8>(static_cast<size_t>(w) * h)) {
    const u32 n = static_cast<u32>(w * h);
    pixels = std::make_unique<CInterleavedBuffer>(colors ? colors : 1, 8, n, color.data());
    std::vector<void*> p;
    // The planes were sized in the initialiser list, so these pointers stay valid as long as extra
    // is not resized.
    for (auto& e : extra) p.push_back(e.data());
    planes = std::make_unique<CPlanarBuffer>(extras, 8, n, p.data());
    cv.InitFromBuffer(Rect(0, 0, h, w), pixels.get());
    ev.InitFromBuffer(Rect(0, 0, h, w), planes.get());
  }
  i32 width, height;
  std::vector<u8> color;
  std::vector<std::vector<u8>> extra;
  std::unique_ptr<CInterleavedBuffer> pixels;
  std::unique_ptr<CPlanarBuffer> planes;
  ImageView cv, ev;
};

// Steps the prepared session to the end, handing it sub-views of out.
Status RunToEnd(CDecodeSession& session, Output& out, Rect* written, u32* bands = nullptr) {
  // The bound turns a session that never finishes into a failed status instead of a hanging test.
  for (int guard = 0; guard < 1000000; ++guard) {
    Rect band;
    u32 finished = 0;
    Status s = session.RunStep(&band, written, &finished);
    // The status is tested before finished, because a failing last step sets that flag as well.
    if (s.failed()) return s;
    if (finished) return kStatusOk;
    if (!band.IsEmpty()) {
      if (bands != nullptr) ++*bands;
      // Each band gets the matching part of the full output, so the bands assemble in one buffer.
      s = session.SetViews(out.cv.SubView(band), out.ev.SubView(band));
      if (s.failed()) return s;
    }
  }
  return kStatusOverflow;
}

struct ProcessorCount {
  explicit ProcessorCount(u16 n) { SetProcessorCountForTesting(n); }
  // The count goes back to 0 at the end of the scope, so the forced number does not leak into
  // later tests.
  ~ProcessorCount() { SetProcessorCountForTesting(0); }
};

TEST(DecodeSession, FormatVersions) {
  const TestImage im = MakeImage(4, 40, 30);
  // Versions 8 and 11 lie just outside the accepted range of 9 to 10 and must give two different
  // statuses.
  for (const auto& [version, status] : {std::pair<u32, u32>{8, kDecodeOlderVersion}, {9, 0}, {10, 0},
                                        {11, kDecodeNewerVersion}}) {
    Fixture f(BuildNativeFile(im, 256, version));
    EXPECT_EQ(f.Prepare(16, 40, 30).code(), status) << version;
  }
}

TEST(DecodeSession, Validation) {
  // The first argument picks the image kind: mode 17 is refused for the kind 4 file and accepted
  // for the kind 5 one.
  const TestImage rgb = MakeImage(4, 40, 30), rgba = MakeImage(5, 40, 30), band = MakeImage(0, 40, 30, 1);
  Fixture f4(BuildNativeFile(rgb)), f5(BuildNativeFile(rgba)), f0(BuildNativeFile(band));
  EXPECT_EQ(f4.Prepare(16, 40, 30, {}, nullptr, 1).code(), kDecodeImageIndex);
  EXPECT_EQ(f4.Prepare(17, 40, 30).code(), kDecodeModeNotProducible);
  EXPECT_EQ(f5.Prepare(17, 40, 30).code(), 0u);
  EXPECT_EQ(f0.Prepare(16, 40, 30).code(), kDecodeModeNotProducible);
  // Mode 0 gives no colour output, so without an extra channel there would be nothing to decode.
  EXPECT_EQ(f0.Prepare(0, 40, 30).code(), kDecodeNeedsChannels);
  EXPECT_EQ(f0.Prepare(0, 40, 30, {0}).code(), 0u);
  // The image has a single channel, so index 1 is the first one out of range.
  EXPECT_EQ(f0.Prepare(0, 40, 30, {1}).code(), kDecodeChannelIndex);
  // Both indices are valid, but two extras exceed the one channel, and that count is checked
  // first.
  EXPECT_EQ(f0.Prepare(0, 40, 30, {0, 0}).code(), kDecodeMoreExtrasThanImage);
  EXPECT_EQ(f4.Prepare(19, 40, 30).code(), kDecodeModeNotProducible);
  // Modes above the table ask nothing of the image.
  EXPECT_EQ(f4.session.SetFormat(20, 0, nullptr, nullptr).code(), 0u);
}

TEST(DecodeSession, FormatAndPalette) {
  const TestImage im = MakeImage(4, 40, 30);
  Fixture f(BuildNativeFile(im));
  Palette pal;
  pal.count = 256;
  ASSERT_EQ(pal.AllocateEntries().code(), 0u);
  // One value more than the 24 extra channels that a format may name.
  u16 list[25] = {};
  EXPECT_EQ(f.session.SetFormat(12, 0, list, nullptr).code(), kDecodeNoPalette);
  // A palette that has entries is refused for mode 16 before the entry flags are looked at.
  EXPECT_EQ(f.session.SetFormat(16, 0, list, &pal).code(), kDecodePaletteNotAllowed);
  EXPECT_EQ(f.session.SetFormat(16, 25, list, nullptr).code(), kDecodeTooManyChannels);
  for (u32 i = 0; i < pal.count; ++i) pal.entries[i].flag = kEntryUnused;
  EXPECT_EQ(f.session.SetFormat(12, 0, list, &pal).code(), kDecodeNoUsableEntry);
  // A single reserved entry among 256 unused ones makes the palette acceptable.
  pal.entries[7].flag = kEntryReserved;
  EXPECT_EQ(f.session.SetFormat(12, 0, list, &pal).code(), 0u);
}

TEST(DecodeSession, Rectangles) {
  const TestImage im = MakeImage(4, 40, 30);
  Fixture f(BuildNativeFile(im));
  // The source must start at the origin, and here its top is 1; the next call has no height.
  EXPECT_EQ(f.session.SetRects(Rect(1, 0, 100, 200), Rect()).code(), kDecodeBadSource);
  EXPECT_EQ(f.session.SetRects(Rect(0, 0, 0, 200), Rect()).code(), kDecodeBadSource);
  // The target's bottom edge, 101, is one row below the source.
  EXPECT_EQ(f.session.SetRects(Rect(0, 0, 100, 200), Rect(10, 10, 101, 20)).code(), kDecodeTargetOutside);
  ASSERT_EQ(f.session.SetFormat(16, 0, nullptr, nullptr).code(), 0u);
  ASSERT_EQ(f.session.SetRects(Rect(0, 0, 100, 200), Rect()).code(), 0u);
  Rect first;
  ASSERT_EQ(f.session.Prepare(0, &first).code(), 0u);
  Output out(200, 100, 3, 0);
  Rect written;
  ASSERT_EQ(RunToEnd(f.session, out, &written).code(), 0u);
  // An empty target stands for the whole source, so the rectangle written is the full output and
  // not the size of the image.
  EXPECT_EQ(written, Rect(0, 0, 100, 200));
}

TEST(DecodeSession, OrderOfCalls) {
  const TestImage im = MakeImage(4, 40, 30);
  Fixture f(BuildNativeFile(im));
  Rect a, b;
  u32 finished = 7;
  // A container is attached, so the missing renderer is what gets reported.
  EXPECT_EQ(f.session.RunStep(&a, &b, &finished).code(), kDecodeNoRenderer);
  EXPECT_EQ(f.session.Progress(), 0u);
  EXPECT_EQ(f.session.ProgressTotal(), 1u);
  EXPECT_EQ(f.session.SetViews(ImageView(), ImageView()).code(), kDecodeNoRenderer);
  // The settings are checked in a fixed order: the format is missed first, then, once that is set,
  // the rectangles, reported as an empty output.
  EXPECT_EQ(f.session.Prepare(0, &a).code(), kDecodeNoFormat);
  ASSERT_EQ(f.session.SetFormat(16, 0, nullptr, nullptr).code(), 0u);
  EXPECT_EQ(f.session.Prepare(0, &a).code(), kDecodeEmptyOutput);
  Palette out;
  EXPECT_EQ(f.session.GetPalette(&out).code(), kDecodeNoRenderer);

  CDecodeSession none;
  EXPECT_EQ(none.Prepare(0, &a).code(), kDecodeNoContainer);
  EXPECT_EQ(none.RunStep(&a, &b, &finished).code(), kDecodeNoContainer);
  // Attached but never opened, which has to give a different status from having no container.
  CLockedContainer closed;
  ASSERT_EQ(none.Attach(&closed).code(), 0u);
  EXPECT_EQ(none.Prepare(0, &a).code(), kDecodeNotOpen);
}

TEST(DecodeSession, ViewsMustMatchTheBand) {
  const TestImage im = MakeImage(4, 40, 30, 1);
  Fixture f(BuildNativeFile(im));
  ASSERT_EQ(f.Prepare(16, 40, 30, {0}).code(), 0u);
  // One column short, and used for one view at a time, so both size checks are exercised
  // separately.
  Output good(40, 30, 3, 1), narrow(39, 30, 3, 1);
  EXPECT_EQ(f.session.SetViews(narrow.cv, good.ev).code(), kDecodeViewSize);
  EXPECT_EQ(f.session.SetViews(good.cv, narrow.ev).code(), kDecodeViewSize);
  // Two refused attempts do not spoil the band: matching views are still accepted. They have the
  // full 40 by 30 size, so the first band is the whole image.
  EXPECT_EQ(f.session.SetViews(good.cv, good.ev).code(), 0u);
}

TEST(DecodeSession, DecodesLikeTheRenderer) {
  const TestImage im = MakeImage(4, 90, 70, 1);
  const Bytes file = BuildNativeFile(im, 32);
  DecodeRequest q;
  q.mode = 16;
  q.width = 60;
  q.height = 45;
  q.extras = {0};
  // The reference comes from a simple renderer run without a session; with one or four processors
  // the session must match it byte for byte.
  const DecodeOutput want = DecodeThrough(New<CSimpleRenderer>(), file, q);
  ASSERT_EQ(want.status.code(), 0u);
  for (u16 processors : {1, 4}) {
    ProcessorCount pc(processors);
    Fixture f(file);
    ASSERT_EQ(f.session.SetScale(6, 0).code(), 0u);
    ASSERT_EQ(f.Prepare(16, 60, 45, {0}).code(), 0u);
    Output out(60, 45, 3, 1);
    Rect written;
    u32 bands = 0;
    ASSERT_EQ(RunToEnd(f.session, out, &written, &bands).code(), 0u);
    EXPECT_EQ(written, Rect(0, 0, 45, 60));
    // The output is split into the same number of bands whichever renderer was chosen.
    EXPECT_EQ(bands, want.bands.size());
    EXPECT_EQ(out.color, want.color) << processors;
    EXPECT_EQ(out.extra, want.extra) << processors;
    // Not indexed: no palette to give.
    Palette p;
    // The decode has finished and the container is open, so the missing palette is the one reason
    // left to refuse.
    EXPECT_EQ(f.session.GetPalette(&p).code(), kDecodeNoPalette);
    EXPECT_EQ(f.session.Close().code(), 0u);
    EXPECT_EQ(f.session.renderer(), nullptr);
  }
}

TEST(DecodeSession, RendererByProcessorsAndPasses) {
  const TestImage im = MakeImage(3, 40, 30);
  Fixture f(BuildNativeFile(im));
  Palette reserved;
  reserved.count = 16;
  ASSERT_EQ(reserved.AllocateEntries().code(), 0u);
  // With nothing but reserved entries the colours have to come from the image, which calls for two
  // passes.
  for (u32 i = 0; i < reserved.count; ++i) reserved.entries[i].flag = kEntryReserved;
  {
    ProcessorCount pc(1);
    // The same session is prepared again and again in this test; each Prepare deletes the previous
    // renderer before building its own.
    ASSERT_EQ(f.Prepare(16, 40, 30).code(), 0u);
    EXPECT_NE(dynamic_cast<CSimpleRenderer*>(f.session.renderer()), nullptr);
  }
  for (u16 processors : {2, 8}) {
    ProcessorCount pc(processors);
    ASSERT_EQ(f.Prepare(16, 40, 30).code(), 0u);
    EXPECT_NE(dynamic_cast<CMultiRenderer*>(f.session.renderer()), nullptr) << processors;
  }
  {
    // Two passes run on one thread whatever the processors.
    ProcessorCount pc(4);
    ASSERT_EQ(f.Prepare(12, 40, 30, {}, &reserved).code(), 0u);
    EXPECT_NE(dynamic_cast<CSimpleRenderer*>(f.session.renderer()), nullptr);
  }
}

TEST(DecodeSession, PaletteBuiltByTwoPasses) {
  const TestImage im = MakeImage(4, 64, 48);
  Fixture f(BuildNativeFile(im, 32));
  Palette reserved;
  reserved.count = 16;
  ASSERT_EQ(reserved.AllocateEntries().code(), 0u);
  for (u32 i = 0; i < reserved.count; ++i) reserved.entries[i].flag = kEntryReserved;
  ASSERT_EQ(f.Prepare(12, 64, 48, {}, &reserved).code(), 0u);
  Palette built;
  // Straight after Prepare the palette is not complete yet, so it must not be handed out.
  EXPECT_EQ(f.session.GetPalette(&built).code(), kDecodeRendererBusy);
  // Indexed output has one sample per pixel, the index of a palette entry.
  Output out(64, 48, 1, 0);
  Rect written;
  ASSERT_EQ(RunToEnd(f.session, out, &written).code(), 0u);
  ASSERT_EQ(f.session.GetPalette(&built).code(), 0u);
  ASSERT_EQ(built.count, 16u);
  int coloured = 0;
  // The sum is compared with 0 before it is added, so each entry that is not black counts as 1.
  for (u32 i = 0; i < built.count; ++i) coloured += built.entries[i].red + built.entries[i].green + built.entries[i].blue > 0;
  // More than four coloured entries show that the palette was filled from the image.
  EXPECT_GT(coloured, 4);
  // An index of 16 or more would point outside the palette.
  for (u8 v : out.color) EXPECT_LT(v, 16);
}

TEST(DecodeSession, NewPaletteEndsTheDecodeFirst) {
  // The palette a live decode reads is replaced only after the decode ends
  // (ASan catches a use after free).
  const TestImage im = MakeImage(4, 64, 48);
  Fixture f(BuildNativeFile(im, 32));
  Palette pal;
  pal.count = 8;
  ASSERT_EQ(pal.AllocateEntries().code(), 0u);
  // The largest value is 7 * 30 = 210, so the casts to u8 lose nothing.
  for (u32 i = 0; i < pal.count; ++i) pal.entries[i] = {u8(i * 30), u8(i * 20), u8(i * 10), kEntryReserved};
  ASSERT_EQ(f.Prepare(13, 64, 48, {}, &pal).code(), 0u);
  Output out(64, 48, 1, 0);
  // A few steps, with views supplied when asked for, get the decode under way before its palette
  // is replaced.
  for (int i = 0; i < 5; ++i) {
    Rect band, written;
    u32 finished = 0;
    ASSERT_EQ(f.session.RunStep(&band, &written, &finished).code(), 0u);
    if (!band.IsEmpty()) {
      ASSERT_EQ(f.session.SetViews(out.cv.SubView(band), out.ev.SubView(band)).code(), 0u);
    }
  }
  // Passing the same palette again still replaces the session's copy, so the decode has to end.
  ASSERT_EQ(f.session.SetFormat(13, 0, nullptr, &pal).code(), 0u);
  EXPECT_EQ(f.session.renderer(), nullptr);
  Rect band, written;
  u32 finished = 0;
  // Once the format change has ended the decode, stepping reports that there is no renderer until
  // the next Prepare.
  EXPECT_EQ(f.session.RunStep(&band, &written, &finished).code(), kDecodeNoRenderer);
  // And a decode closed half-way frees everything once.
  ASSERT_EQ(f.Prepare(13, 64, 48, {}, &pal).code(), 0u);
  ASSERT_EQ(f.session.RunStep(&band, &written, &finished).code(), 0u);
  EXPECT_EQ(f.session.Close().code(), 0u);
  // Reset after Close finds both the renderer and the palette already gone and still succeeds.
  EXPECT_EQ(f.session.Reset().code(), 0u);
}

}  // namespace
}  // namespace vx

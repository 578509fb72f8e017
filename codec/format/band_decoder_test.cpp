// Band decoders over files written by the real container writer, with
// tiles coded by the real coefficient coder and deflate channel coder.
#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <vector>

#include "format/coef_plane_coder.h"
#include "format/container_writer.h"
#include "format/deflate_channel_coder.h"
#include "format/lifting_filter.h"
#include "format/locked_container.h"
#include "format/lossless_band_decoder.h"
#include "format/wavelet_band_decoder.h"
#include "format/wavelet_transform.h"
#include "format/zlib_stream_coder.h"
#include "imagemodel/alloc.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"
#include "testsupport/png.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// One coded channel of a part: its stream and layer sizes.
struct CodedChannel {
  CPagedMemoryStream* stream = nullptr;  // handed to the writer
  u16 layers = 0;
  // Byte size of each layer, in stream order. Only the first `layers` entries are filled, so a
  // coder may produce at most 16 layers here. The truncation test adds up the tail of this array
  // to find where to cut the file.
  std::array<u32, 16> sizes{};
};

// One part of an image as the writer wants it. In the files built here, info.segment_count equals
// channels.size(), and colour channels come before the extra ones.
struct FilePart {
  PartInfo info;
  std::vector<CodedChannel> channels;
};

// A file of one image with the given parts (and palette, for kind 3).
Bytes WriteFile(ImageKind kind, u8 extras, i32 width, i32 height, std::vector<FilePart>& parts,
                const std::vector<PaletteEntry>* colours = nullptr, u16 leading = 1) {
  // The palette has to be added before the image info is set, because AddPalette yields the index
  // that ImageInfo stores. The parts follow, and the size is asked for only once everything is in
  // place.
  CContainerWriter w;
  ContainerHeader header;
  header.version = kFormatVersion;
  EXPECT_EQ(w.SetHeader(header), 0u);
  ImageInfo info;
  // Rect takes top, left, bottom, right, so the height comes before the width.
  info.rect = Rect(0, 0, height, width);
  info.part_count = static_cast<u32>(parts.size());
  info.block.kind = kind;
  info.block.count = extras;
  if (colours) {
    // Handed to the writer through AddPalette and not deleted here.
    auto* p = new Palette;
    p->count = static_cast<u16>(colours->size());
    EXPECT_EQ(p->AllocateEntries(), 0u);
    for (size_t i = 0; i < colours->size(); ++i) p->entries[i] = (*colours)[i];
    u32 index = 99;
    EXPECT_EQ(w.AddPalette(p, &index), 0u);
    info.palette_index = static_cast<i32>(index);
  }
  EXPECT_EQ(w.SetImageInfo(0, info), 0u);
  for (u32 j = 0; j < parts.size(); ++j) {
    FilePart& part = parts[j];
    EXPECT_EQ(w.SetPartInfo(0, j, part.info), 0u);
    // Three parallel arrays with one entry per channel. The size pointers refer into
    // part.channels, which must not grow or move until SetPartData has returned.
    std::vector<CByteStream*> streams;
    std::vector<u16> counts;
    std::vector<const u32*> sizes;
    for (CodedChannel& c : part.channels) {
      streams.push_back(c.stream);
      counts.push_back(c.layers);
      sizes.push_back(c.sizes.data());
    }
    EXPECT_EQ(w.SetPartData(0, j, streams.data(), counts.data(), sizes.data(), leading), 0u);
  }
  u32 size = 0;
  EXPECT_EQ(w.GetTotalSize(&size), 0u);
  CPagedMemoryStream out;
  EXPECT_EQ(w.WriteTo(&out), 0u);
  // The announced total must match the bytes actually written.
  EXPECT_EQ(out.end, size);
  Bytes bytes(out.end);
  // Writing leaves the position behind the last byte, so it is set back to the start before the
  // file is read into the returned vector.
  out.position = 0;
  u32 n = out.end;
  EXPECT_EQ(out.Read(bytes.data(), &n), 0u);
  return bytes;
}

// A grey tile of the corpus photograph, or a pattern when it is missing.
std::vector<int16_t> GreyTile(int w, int h, int x0 = 200, int y0 = 180) {
  std::vector<int16_t> out(static_cast<size_t>(w * h));
  test::Image img;
  // The photograph is used only if it covers the whole requested tile. The fallback stays within
  // 0..255 as well, for instance (3, 2) gives 15 + 6 = 21, so the 8-bit tests hold with either
  // source.
  const bool ok = test::LoadCorpusImage("camera.png", &img) && img.width >= x0 + w &&
                  img.height >= y0 + h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[y * w + x] = static_cast<int16_t>(ok ? img.at(x0 + x, y0 + y, 0) : (x * 5 + y * 3) % 256);
  return out;
}

// A view of one signed 16-bit plane holding samples.
struct Plane16 {
  // Copies the samples into a buffer of one plane with w * h samples of two bytes each; samples
  // must hold exactly that many. The view points at the buffer inside the same object, so the
  // object has to be used in place and outlive each use of the view.
  Plane16(int w, int h, const std::vector<int16_t>& samples)
      : w(w), h(h), buffer(1, -9, static_cast<u32>(w * h)) {
    EXPECT_EQ(buffer.Allocate(), 0u);
    std::memcpy(buffer.PlaneData(0), samples.data(), samples.size() * 2);
    view.InitFromBuffer(Rect(0, 0, h, w), &buffer);
  }
  int w, h;
  CPlanarBuffer buffer;
  ImageView view;
};

// Forward transform and lossless coefficient coding of one channel.
CodedChannel CodeWavelet(int w, int h, const std::vector<int16_t>& samples, u32 lowest = 3) {
  // Works on a copy, so the caller's samples stay available as the reference. Forward replaces the
  // samples in the plane by coefficients, and Encode then reads the same view.
  Plane16 p(w, h, samples);
  CLiftingFilter filter;
  CWaveletTransform t(&filter);
  EXPECT_EQ(t.Prepare(w, h), 0u);
  EXPECT_EQ(t.Forward(p.view), 0u);
  CCoefPlaneCoder coder;
  coder.SetSize(w, h);
  EXPECT_EQ(coder.Allocate(), 0u);
  // The tests that expect a difference of exactly 0 depend on this method.
  coder.SetCodingMethod(CCoefPlaneCoder::kLossless);
  coder.SetLowestPlane(0, lowest);
  CodedChannel c;
  c.stream = new CPagedMemoryStream;
  CByteStream* streams[] = {c.stream};
  EXPECT_EQ(coder.Encode(p.view, streams), 0u);
  // The layer count and sizes live in the coder, which ends with this function, so they are copied
  // next to the stream.
  c.layers = coder.layer_count(0);
  for (u16 i = 0; i < c.layers; ++i) c.sizes[i] = coder.layer_size(0, i);
  return c;
}

// The rectangle is the area the part covers in the image, while cw and ch give the size that was
// coded. The two may differ: a part 60 wide and 50 high can be coded as 64 x 64.
PartInfo MakePartInfo(Rect r, u32 cw, u32 ch, u16 segments, u16 method) {
  PartInfo p;
  p.rect = r;
  p.coded_width = cw;
  p.coded_height = ch;
  p.segment_count = segments;
  p.coding_method = method;
  return p;
}

// Sample (x, y) of channel k of a view, as a signed 16-bit or 8-bit value.
int SampleAt(const ImageView& v, u16 k, int x, int y) {
  // Coordinates count from the view's own corner, so a SubView is read from (0, 0). One-byte
  // samples are returned unsigned; others are copied out with memcpy, which needs no alignment and
  // keeps the sign.
  const u8* p = v.SampleAddress(k, x, y);
  if (v.BytesPerSample() == 1) return *p;
  int16_t s;
  std::memcpy(&s, p, 2);
  return s;
}

// An open container over a copy of (a prefix of) the file.
struct OpenFile {
  // The members build on each other: the stream reads from bytes and the container from the
  // stream, so their declaration order matters for both construction and destruction. The default
  // length is cut down to the file size and gives the whole file.
  explicit OpenFile(const Bytes& file, size_t length = SIZE_MAX)
      : bytes(file.begin(), file.begin() + std::min(length, file.size())),
        stream(bytes.data(), static_cast<u32>(bytes.size())) {
    open_status = container.Open(&stream);
    // Read only after a successful open. Otherwise info_status keeps its initial 0, so open_status
    // has to be looked at first.
    if (open_status.ok()) info_status = container.GetImageInfo(0, &info);
  }
  Bytes bytes;
  CMemoryStream stream;
  CLockedContainer container;
  ImageInfo info;
  Status open_status = 0;
  Status info_status = 0;
};

// Configures, prepares and decodes part 0, channel c; margin m on the top
// and left of the region.
Status Decode(CBandDecoder* d, OpenFile& f, u32 option, i16 bias, u32 mode, u16 c = 0,
              u32 m = 2) {
  // Option, bias and mode are set before Configure, which settles the channels and sizes. Only
  // then can GetMaxPartSize tell how large the region must be, and PrepareConversion needs the
  // region to allocate its buffers.
  d->SetOption(option);
  d->SetLevelBias(bias);
  d->SetOutputMode(mode);
  if (Status s = d->Configure(0, f.info); s.failed()) return s;
  u32 pw = 0, ph = 0;
  if (Status s = d->GetMaxPartSize(&pw, &ph); s.failed()) return s;
  // Top, left, bottom, right, like a Rect. A 64 x 64 part at full size with m = 2 gives {2, 2, 66,
  // 66}.
  const u32 region[4] = {m, m, m + ph, m + pw};
  d->SetRegion(region);
  if (Status s = d->PrepareConversion(); s.failed()) return s;
  if (Status s = d->DecodeRegion(0, c); s.failed()) return s;
  // The limit of ten steps keeps a decoder that never becomes idle from hanging the test; the
  // comparisons that follow would then show the unfinished result.
  for (int guard = 0; !d->IsIdle() && guard < 10; ++guard)
    if (Status s = d->Step(); s.failed()) return s;
  return d->EndRegion();
}

// The decoded part of a wavelet decoder's output view.
ImageView WaveletResult(const CWaveletBandDecoder& d) {
  // With conversion, the output view spans the region including its margins, and the decoded part
  // is cut out at destination(). Without it the view is used as it is, so callers can compare from
  // (0, 0) in both cases.
  ImageView v;
  d.GetOutputView(&v);
  if (d.converting()) v = v.SubView(d.destination());
  return v;
}

// Sum of absolute differences over w x h samples of the view's plane 0; ref is row by row with a
// row length of w. A result of 0 means that each sample is identical.
long AbsDiff(const ImageView& v, const std::vector<int16_t>& ref, int w, int h) {
  long sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += std::labs(SampleAt(v, 0, x, y) - ref[y * w + x]);
  return sum;
}

// A one-part, one-channel grey file along with what the tests check it against: the original
// samples, and the layer sizes from which a cut position can be computed.
struct GreyFile {
  GreyFile(int w, int h) : w(w), h(h), samples(GreyTile(w, h)) {
    std::vector<FilePart> parts(1);
    parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 1, kCodingWavelet);
    parts[0].channels.push_back(CodeWavelet(w, h, samples));
    layers = parts[0].channels[0].layers;
    sizes = parts[0].channels[0].sizes;
    bytes = WriteFile(1, 0, w, h, parts);
  }
  int w, h;
  std::vector<int16_t> samples;
  u16 layers = 0;
  std::array<u32, 16> sizes{};
  Bytes bytes;
};

// Compares a full decode with the source samples, and a decode at bias -1 with a band computed
// independently. The coding is lossless, so undoing all levels but the last must reproduce exactly
// the low band that a single forward level gives.
TEST(WaveletBandDecoder, LosslessTileIsBitIdenticalAndBiasMinusOneIsTheLowBand) {
  GreyFile g(64, 64);
  OpenFile f(g.bytes);
  ASSERT_EQ(f.open_status, 0u);
  ASSERT_EQ(f.info_status, 0u);
  CWaveletBandDecoder d(&f.container);
  EXPECT_EQ(d.GetStateCount(), 5u);
  EXPECT_EQ(d.IsIdle(), 1u);
  ASSERT_EQ(Decode(&d, f, 0, 0, 6), 0u);
  EXPECT_EQ(d.GetChannelCount(), 1);
  EXPECT_EQ(d.GetColorChannelCount(), 1);
  EXPECT_EQ(d.GetSampleBits(), -9);
  EXPECT_EQ(d.GetMinLevelBias(), -4);
  const ImageView full = WaveletResult(d);
  ASSERT_EQ(full.rect.Width(), 64);
  ASSERT_EQ(full.rect.Height(), 64);
  EXPECT_EQ(AbsDiff(full, g.samples, 64, 64), 0);

  // The low-pass band of one forward level.
  Plane16 p(64, 64, g.samples);
  CLiftingFilter filter;
  CWaveletTransform t(&filter);
  ASSERT_EQ(t.Prepare(64, 64), 0u);
  ASSERT_EQ(t.ForwardLevels(1, p.view), 0u);
  // After one forward level the low band occupies the top left quarter of the plane, here 32 x 32
  // of 64 x 64, so it is copied from there.
  std::vector<int16_t> low(32 * 32);
  for (int y = 0; y < 32; ++y)
    for (int x = 0; x < 32; ++x) low[y * 32 + x] = static_cast<int16_t>(SampleAt(p.view, 0, x, y));
  CWaveletBandDecoder half(&f.container);
  ASSERT_EQ(Decode(&half, f, 0, -1, 6), 0u);
  EXPECT_EQ(half.effective_level_bias(), -1);
  const ImageView v = WaveletResult(half);
  ASSERT_EQ(v.rect.Width(), 32);
  ASSERT_EQ(v.rect.Height(), 32);
  EXPECT_EQ(AbsDiff(v, low, 32, 32), 0);
}

// Cuts the file after each layer in turn. The error may not grow as layers are added, must stay
// above 0 while a layer is missing, and must be 0 with all of them.
TEST(WaveletBandDecoder, EveryLayerPrefixDecodesCoarserToExact) {
  GreyFile g(64, 64);
  ASSERT_GE(g.layers, 3);
  long previous = -1;
  for (u16 k = 1; k <= g.layers; ++k) {
    // The channel's layers are the last bytes of the file, in order, so dropping layers k and up
    // means cutting their total size off the end. With three layers, k = 1 removes sizes[1] +
    // sizes[2] and k = 3 removes nothing.
    size_t missing = 0;
    for (u16 i = k; i < g.layers; ++i) missing += g.sizes[i];
    OpenFile f(g.bytes, g.bytes.size() - missing);
    ASSERT_EQ(f.open_status, 0u) << k;
    ASSERT_EQ(f.info_status, 0u) << k;
    CWaveletBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, 0, 6), 0u) << k;
    // The buffer for coded data may not exceed the bytes at hand, even though the layer table
    // describes the complete file.
    EXPECT_LE(d.coded_stream_capacity(), f.container.GetAvailableBytes());
    const long err = AbsDiff(WaveletResult(d), g.samples, 64, 64);
    // The starting value -1 marks the first prefix, which has no predecessor to compare with.
    if (previous >= 0) {
      EXPECT_LE(err, previous) << k;
    }
    if (k < g.layers) {
      EXPECT_GT(err, 0) << k;
    }
    previous = err;
  }
  EXPECT_EQ(previous, 0);
}

TEST(WaveletBandDecoder, LevelBiasIsRaisedToThePartsLevels) {
  // Coded 64 x 64, part 60 wide and 50 high: 4 levels.
  const auto samples = GreyTile(64, 64);
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, 50, 60), 64, 64, 1, kCodingWavelet);
  parts[0].channels.push_back(CodeWavelet(64, 64, samples));
  const Bytes file = WriteFile(1, 0, 60, 50, parts);
  OpenFile f(file);
  ASSERT_EQ(f.info_status, 0u);
  CWaveletBandDecoder d(&f.container);
  // Five levels are requested but the part has four, so the decoder goes on with -4 instead of
  // failing.
  ASSERT_EQ(Decode(&d, f, 0, -5, 6), 0u);
  EXPECT_EQ(d.GetMinLevelBias(), -4);
  EXPECT_EQ(d.effective_level_bias(), -4);
  // Four halvings divide by 16. The coded 64 x 64 becomes 4 x 4, while the part's 60 x 50 becomes
  // 4 x 3, since 3.75 is taken as 4 and 3.125 as 3. With the margin of 2, the destination runs
  // from 2 to 5 vertically and from 2 to 6 horizontally.
  EXPECT_EQ(d.level_view().rect, Rect(0, 0, 4, 4));
  EXPECT_EQ(d.sample_view().rect.Width(), 4);
  EXPECT_EQ(d.sample_view().rect.Height(), 3);
  EXPECT_EQ(d.destination(), Rect(2, 2, 5, 6));
}

TEST(WaveletBandDecoder, ChannelSelectionByOutputMode) {
  struct {
    u32 mode, option;
    u16 channels, colours;
    // Entry i is the coded channel that decoded channel i reads. Only the first `channels` entries
    // are compared; the rest are zero filling.
    std::array<u16, 5> coded;
    u32 color_mode;
    i16 bits;
  } const cases[] = {
      {6, 0, 3, 1, {0, 3, 4}, 2, -9},         // grey from Y/U/V: Y only
      {16, 0, 5, 3, {0, 1, 2, 3, 4}, 10, -9},  // every colour channel
      {16, 1, 5, 3, {0, 1, 2, 3, 4}, 9, 8},    // 8-bit for the job
      {7, 1, 3, 1, {0, 3, 4}, 0, 8},
      {2, 0, 2, 0, {3, 4}, 10, -9},  // band outputs: extra channels only
  };
  for (const auto& c : cases) {
    ImageInfo info;
    // Three colour channels plus two extra ones make five coded channels, with the extras at 3 and
    // 4. Grey output takes channel 0 and skips 1 and 2, hence the mapping 0, 3, 4.
    info.block.kind = 4;
    info.block.count = 2;
    info.availability = 1.0f;
    // Configure works from the ImageInfo alone, so no container is needed as long as nothing is
    // decoded.
    CWaveletBandDecoder d(nullptr);
    d.SetOption(c.option);
    d.SetOutputMode(c.mode);
    ASSERT_EQ(d.Configure(0, info), 0u);
    EXPECT_EQ(d.coded_channel_count(), 5) << c.mode;
    EXPECT_EQ(d.GetChannelCount(), c.channels) << c.mode;
    EXPECT_EQ(d.GetColorChannelCount(), c.colours) << c.mode;
    EXPECT_EQ(d.GetColorMode(), c.color_mode) << c.mode;
    EXPECT_EQ(d.GetSampleBits(), c.bits) << c.mode;
    for (u16 ch = 0; ch < c.channels; ++ch) EXPECT_EQ(d.CodedChannelOf(ch), c.coded[ch]) << c.mode;
  }
  // Four colour channels and 24 extra ones: 28 coded channels.
  ImageInfo most;
  most.block.kind = 5;
  most.block.count = 24;
  CWaveletBandDecoder d(nullptr);
  d.SetOutputMode(17);
  ASSERT_EQ(d.Configure(0, most), 0u);
  EXPECT_EQ(d.coded_channel_count(), 28);
  EXPECT_EQ(d.GetChannelCount(), 28);
  EXPECT_EQ(d.CodedChannelOf(27), 27);
  ImageInfo bad;
  // An unknown kind is refused with status 4, even on a decoder that was configured successfully
  // before.
  bad.block.kind = 7;
  EXPECT_EQ(d.Configure(0, bad), 4u);
}

TEST(WaveletBandDecoder, PartialDataIsConvertedOnlyAtFullResolution) {
  GreyFile g(64, 64);
  const struct {
    i16 bias;
    u32 partial;
  } cases[] = {{0, 1}, {-1, 0}};
  for (const auto& c : cases) {
    OpenFile f(g.bytes);
    // Only the ImageInfo copy is changed; the file stays complete. The decoder therefore takes the
    // path for partial data while the samples can still be compared exactly.
    f.info.availability = 0.39f;
    CWaveletBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, c.bias, 6), 0u);
    EXPECT_EQ(d.IsPartialData(), c.partial);
    EXPECT_EQ(d.converting(), c.partial);
    ImageView out;
    d.GetOutputView(&out);
    if (c.partial) {
      // The converted samples lie in a buffer of their own, apart from the coefficients. In the
      // other case the output view gives the coefficient buffer itself.
      EXPECT_EQ(out.buffer, d.conversion_view().buffer);
      EXPECT_NE(out.buffer, d.coefficient_view().buffer);
      EXPECT_EQ(AbsDiff(out.SubView(d.destination()), g.samples, 64, 64), 0);
    } else {
      EXPECT_EQ(out.buffer, d.coefficient_view().buffer);
    }
  }
}

TEST(WaveletBandDecoder, EightBitOutputForTheJob) {
  GreyFile g(64, 64);
  OpenFile f(g.bytes);
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, 0, 16), 0u);
  EXPECT_EQ(d.GetColorMode(), 0u);
  EXPECT_EQ(d.GetSampleBits(), 8);
  ImageView out;
  d.GetOutputView(&out);
  EXPECT_EQ(out.BytesPerSample(), 1);
  // The grey samples already lie within 0..255, so the 8-bit form loses nothing and the difference
  // must be 0.
  EXPECT_EQ(AbsDiff(out.SubView(d.destination()), g.samples, 64, 64), 0);
  // A repeat of the same part and channel does nothing.
  ASSERT_EQ(d.DecodeRegion(0, 0), 0u);
  EXPECT_EQ(d.IsIdle(), 1u);
  EXPECT_EQ(d.Step(), 0u);
  EXPECT_EQ(d.DecodeRegion(0, 1), 4u);  // no such channel
}

// A 12-bit grey image for a job that resamples: the clamped 12-bit samples
// are in the conversion view that the output view gives.
TEST(WaveletBandDecoder, TwelveBitGreyForTheJob) {
  const int w = 32, h = 32;
  std::vector<int16_t> samples(w * h), clamped(w * h);
  for (int i = 0; i < w * h; ++i) {
    // Mixes values above, below and inside the 12-bit range. For example i = 0 gives 4200, clamped
    // to 4095; i = 11 gives -30, clamped to 0; i = 1 gives 37, which stays.
    samples[i] = static_cast<int16_t>(i % 7 == 0 ? 4200 : i % 11 == 0 ? -30 : (i * 37) % 4096);
    clamped[i] = static_cast<int16_t>(std::clamp<int>(samples[i], 0, 4095));
  }
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 1, kCodingWavelet);
  parts[0].channels.push_back(CodeWavelet(w, h, samples));
  const Bytes file = WriteFile(2, 0, w, h, parts);
  OpenFile f(file);
  ASSERT_EQ(f.info_status, 0u);
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 2, 0, 7), 0u);
  EXPECT_EQ(d.GetColorMode(), 4u);
  EXPECT_EQ(d.GetSampleBits(), 12);
  EXPECT_EQ(d.clamp_high(), 4095);
  ImageView out;
  d.GetOutputView(&out);
  EXPECT_EQ(out.buffer, d.conversion_view().buffer);
  EXPECT_EQ(AbsDiff(out.SubView(d.destination()), clamped, w, h), 0);
}

// Y, U and V coded as three channels of a kind-4 image, with one extra
// channel: every decoded channel reads its own coded channel, U and V keep
// their sign, and the 8-bit form is Y clamped and (U >> 1) + 128.
TEST(WaveletBandDecoder, ColourChannelsAndTheirEightBitForms) {
  const int w = 32, h = 32;
  std::vector<std::vector<int16_t>> planes(4, std::vector<int16_t>(w * h));
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) {
      planes[0][y * w + x] = static_cast<int16_t>((x * 8 + y) % 256);
      // The remainder keeps the sign of the product, so this plane has both signs: x = 0, y = 1
      // gives -7. All four planes stay within their channel's clamp range, so clamping changes no
      // sample.
      planes[1][y * w + x] = static_cast<int16_t>((x - y) * 7 % 255);
      planes[2][y * w + x] = static_cast<int16_t>(-((x + y) * 5 % 255));
      planes[3][y * w + x] = static_cast<int16_t>(255 - x * 4);
    }
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 4, kCodingWavelet);
  for (const auto& p : planes) parts[0].channels.push_back(CodeWavelet(w, h, p));
  const Bytes file = WriteFile(4, 1, w, h, parts);
  for (u32 option : {0u, 1u}) {
    // A new file object and decoder for each channel, so no result can come from a channel decoded
    // earlier.
    for (u16 c = 0; c < 4; ++c) {
      OpenFile f(file);
      ASSERT_EQ(f.info_status, 0u);
      CWaveletBandDecoder d(&f.container);
      ASSERT_EQ(Decode(&d, f, option, 0, 16, c), 0u) << option << " " << c;
      EXPECT_EQ(d.GetChannelCount(), 4);
      EXPECT_EQ(d.clamp_low(), c == 1 || c == 2 ? -255 : 0);
      ImageView v = WaveletResult(d);
      std::vector<int16_t> want = planes[c];
      if (option == 1 && (c == 1 || c == 2))
        for (auto& s : want) s = static_cast<int16_t>((s >> 1) + 128);
      EXPECT_EQ(AbsDiff(v, want, w, h), 0) << option << " " << c;
    }
  }
}

// An indexed tile, its palette and its file.
struct IndexedFile {
  // The method argument only sets the label in the part info. The data are deflate-coded in any
  // case, which lets a test build a file whose label and data disagree.
  IndexedFile(int w, int h, u16 method = kCodingDeflateAdam7) : w(w), h(h) {
    for (int i = 0; i < 16; ++i)
      colours.push_back(PaletteEntry{static_cast<u8>(i * 16), static_cast<u8>(255 - i * 7),
                                     static_cast<u8>(i * 3), 0});
    CPlanarBuffer buf(1, 8, static_cast<u32>(w * h));
    EXPECT_EQ(buf.Allocate(), 0u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
        // Always below 16, so each index names a palette entry: x = 10, y = 5 gives 3 ^ 2 = 1. The
        // vector and the plane are filled in the same row order.
        const u8 v = static_cast<u8>(((x / 3) ^ (y / 2)) % 16);
        indices.push_back(v);
        buf.PlaneData(0)[y * w + x] = v;
      }
    ImageView view;
    view.InitFromBuffer(Rect(0, 0, h, w), &buf);
    CodedChannel c;
    c.stream = new CPagedMemoryStream;
    CByteStream* streams[] = {c.stream};
    CDeflateChannelCoder coder;
    EXPECT_EQ(coder.Encode(view, streams), 0u);
    c.layers = coder.layer_count(0);
    c.sizes[0] = coder.layer_size(0, 0);
    // The channel is one layer at the end of the file, so its data begin at bytes.size() -
    // coded_size.
    coded_size = c.sizes[0];
    std::vector<FilePart> parts(1);
    parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 1, method);
    parts[0].channels.push_back(c);
    bytes = WriteFile(3, 0, w, h, parts, &colours, 0);
  }
  int w, h;
  std::vector<PaletteEntry> colours;
  std::vector<u8> indices;
  u32 coded_size = 0;
  Bytes bytes;
};

// Width and height differ so that swapping them would show. The output view includes the top and
// left margins of 2, which is why its rectangle ends at 26 and 34 and the samples are read at an
// offset of 2.
TEST(LosslessBandDecoder, IndicesRoundTrip) {
  IndexedFile x(32, 24);
  OpenFile f(x.bytes);
  ASSERT_EQ(f.info_status, 0u);
  CLosslessBandDecoder d(&f.container);
  EXPECT_EQ(d.GetStateCount(), 4u);
  ASSERT_EQ(Decode(&d, f, 0, 0, 12), 0u);
  EXPECT_EQ(d.GetColorMode(), 12u);
  EXPECT_EQ(d.GetSampleBits(), 8);
  ASSERT_NE(d.GetPalette(), nullptr);
  EXPECT_EQ(d.GetPalette()->count, 16);
  ImageView a;
  d.GetOutputView(&a);
  EXPECT_EQ(a.rect, Rect(0, 0, 2 + 24, 2 + 32));
  for (int y = 0; y < 24; ++y)
    for (int xx = 0; xx < 32; ++xx) ASSERT_EQ(SampleAt(a, 0, xx + 2, y + 2), x.indices[y * 32 + xx]);
}

// The first channel's decode converts the indices to red, green and blue together. Selecting
// another colour channel must then leave the decoder idle at once, with only the output view
// changing.
TEST(LosslessBandDecoder, RgbOutputConvertsOnceForAllColourChannels) {
  IndexedFile x(16, 16);
  OpenFile f(x.bytes);
  CLosslessBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, 0, 16), 0u);
  EXPECT_EQ(d.GetColorChannelCount(), 3);
  EXPECT_EQ(d.GetColorMode(), 16u);
  // The samples are colours by now, so no palette is offered with them.
  EXPECT_EQ(d.GetPalette(), nullptr);
  for (u16 c = 0; c < 3; ++c) {
    if (c > 0) {
      ASSERT_EQ(d.DecodeRegion(0, c), 0u);
      EXPECT_EQ(d.IsIdle(), 1u) << c;  // nothing left to decode
      EXPECT_EQ(d.Step(), 0u);
    }
    ImageView v;
    d.GetOutputView(&v);
    EXPECT_EQ(v.buffer, d.output_view().buffer);
    for (int y = 0; y < 16; ++y)
      for (int xx = 0; xx < 16; ++xx) {
        const PaletteEntry& e = x.colours[x.indices[y * 16 + xx]];
        const int want = c == 0 ? e.red : c == 1 ? e.green : e.blue;
        ASSERT_EQ(SampleAt(v, 0, xx + 2, y + 2), want) << c;
      }
  }
}

// Every truncation of the file inside the channel's data decodes without
// error and writes nothing outside the coded plane, following the
// replication rule for the samples present.
TEST(LosslessBandDecoder, EveryTruncationReplicatesWithinTheView) {
  IndexedFile x(16, 16);
  const size_t full = x.bytes.size();
  int partial_cuts = 0;
  // Runs from no byte of channel data up to the complete file, both ends included.
  for (size_t cut = full - x.coded_size; cut <= full; ++cut) {
    OpenFile f(x.bytes, cut);
    ASSERT_EQ(f.open_status, 0u) << cut;
    ASSERT_EQ(f.info_status, 0u) << cut;
    CLosslessBandDecoder d(&f.container);
    d.SetOption(0);
    d.SetOutputMode(12);
    ASSERT_EQ(d.Configure(0, f.info), 0u);
    u32 pw = 0, ph = 0;
    ASSERT_EQ(d.GetMaxPartSize(&pw, &ph), 0u);
    // Two samples more than needed at the bottom and right, so the part has a margin on all four
    // sides: {3, 3, 21, 21} for 16 x 16.
    const u32 region[4] = {3, 3, 3 + ph + 2, 3 + pw + 2};
    d.SetRegion(region);
    ASSERT_EQ(d.PrepareConversion(), 0u);
    ASSERT_EQ(d.DecodeRegion(0, 0), 0u);
    // Done once the buffer exists and before the first Step writes samples. The indices are below
    // 16, so a 0xAB that has changed outside the part reveals a stray write.
    d.index_view().buffer->Fill(0xAB);
    while (!d.IsIdle()) ASSERT_EQ(d.Step(), 0u) << cut;
    // The bytes present, inflated by hand.
    CPagedMemoryStream present, inflated;
    ASSERT_EQ(f.container.ReadPartData(0, 0, 0, &present), 0u);
    present.position = 0;
    CZlibStreamCoder zlib;
    ASSERT_EQ(zlib.Decompress(&present, &inflated), 0u);
    const size_t n = inflated.end;
    // With nothing inflated the part must read as zeros, not as the 0xAB filling, so the decoder
    // has to clear it itself.
    std::vector<u8> expect(256, 0);
    if (n > 0) {
      // Reference: the deflate coder itself on an identical stream.
      CPlanarBuffer ref(1, 8, 256);
      ASSERT_EQ(ref.Allocate(), 0u);
      ImageView rv;
      rv.InitFromBuffer(Rect(0, 0, 16, 16), &ref);
      // Decompress has consumed the stream, so it is rewound for the second reader.
      present.position = 0;
      CByteStream* rs[] = {&present};
      CDeflateChannelCoder coder;
      ASSERT_EQ(coder.Decode(rs, rv), 0u);
      std::memcpy(expect.data(), ref.PlaneData(0), 256);
    }
    ImageView whole;
    whole.InitFromBuffer(Rect(0, 0, 3 + 16 + 2, 3 + 16 + 2), d.index_view().buffer);
    for (int y = 0; y < 21; ++y)
      for (int xx = 0; xx < 21; ++xx) {
        // The part occupies 3..18 in both directions of the 21 x 21 area; everything around it
        // must still hold the filling.
        const bool inside = xx >= 3 && xx < 19 && y >= 3 && y < 19;
        const int want = inside ? expect[(y - 3) * 16 + xx - 3] : 0xAB;
        ASSERT_EQ(SampleAt(whole, 0, xx, y), want) << "cut " << cut << " at " << xx << "," << y;
      }
    if (cut == full) {
      ASSERT_EQ(n, 256u);
    }
    // Counts the cuts that give some but not all of the 256 indices, to make sure that the
    // replication rule was really exercised and not just the empty and complete cases.
    if (n > 0 && n < 256) ++partial_cuts;
  }
  EXPECT_GT(partial_cuts, 3);
}

// Each decoder must answer 45 for a part labelled with the other method. The mislabelled file
// shows that the label decides, since its data would suit the lossless decoder. The last block
// checks that a matching pair still decodes.
TEST(BandDecoders, CodingMethodMismatchBothWays) {
  GreyFile g(64, 64);
  IndexedFile deflated(16, 16);
  IndexedFile mislabelled(16, 16, kCodingWavelet);
  {
    OpenFile f(deflated.bytes);
    CWaveletBandDecoder d(&f.container);
    EXPECT_EQ(Decode(&d, f, 0, 0, 6), 45u);
  }
  {
    OpenFile f(mislabelled.bytes);
    CLosslessBandDecoder d(&f.container);
    EXPECT_EQ(Decode(&d, f, 0, 0, 12), 45u);
  }
  {
    OpenFile f(g.bytes);
    CWaveletBandDecoder d(&f.container);
    EXPECT_EQ(Decode(&d, f, 0, 0, 6), 0u);
  }
}

TEST(BandDecoders, RegionTooSmallForThePartIsRefused) {
  GreyFile g(64, 64);
  OpenFile f(g.bytes);
  CWaveletBandDecoder d(&f.container);
  d.SetOutputMode(6);
  ASSERT_EQ(d.Configure(0, f.info), 0u);
  u32 pw = 0, ph = 0;
  ASSERT_EQ(d.GetMaxPartSize(&pw, &ph), 0u);
  // Leaves 38 x 38 for a part of 64 x 64. PrepareConversion accepts this region; the refusal comes
  // from DecodeRegion, once the part is known.
  const u32 region[4] = {2, 2, 40, 40};
  d.SetRegion(region);
  ASSERT_EQ(d.PrepareConversion(), 0u);
  EXPECT_EQ(d.DecodeRegion(0, 0), 4u);
  CWaveletBandDecoder unprepared(&f.container);
  ASSERT_EQ(unprepared.Configure(0, f.info), 0u);
  EXPECT_EQ(unprepared.DecodeRegion(0, 0), 4u);
}

// Out-of-range samples (only corrupt data give them) saturate instead of
// wrapping through the low bits: 400 is white, not black; -200 black, not
// white; a chroma 600 is 255, not -255.
TEST(WaveletBandDecoder, ClampsSaturateOutOfRangeSamples) {
  const int w = 32, h = 32;
  const int16_t luma[4] = {400, -200, 600, 100};
  const int16_t chroma[4] = {600, -700, 300, -100};
  // The third plane is only there because the kind has three colour channels; the loop below
  // decodes the first two.
  std::vector<std::vector<int16_t>> planes(3, std::vector<int16_t>(w * h));
  for (int i = 0; i < w * h; ++i) {
    planes[0][i] = luma[i % 4];
    planes[1][i] = chroma[i % 4];
    planes[2][i] = static_cast<int16_t>(i % 200);
  }
  std::vector<FilePart> parts(1);
  parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, 3, kCodingWavelet);
  for (const auto& p : planes) parts[0].channels.push_back(CodeWavelet(w, h, p));
  const Bytes file = WriteFile(4, 0, w, h, parts);
  // Luma is limited to 0..255 and chroma to -255..255, so -200 becomes 0 in one and -700 becomes
  // -255 in the other, while 100 and -100 pass unchanged.
  const int16_t luma_out[4] = {255, 0, 255, 100};
  const int16_t chroma_out[4] = {255, -255, 255, -100};
  for (u16 c = 0; c < 2; ++c) {
    OpenFile f(file);
    CWaveletBandDecoder d(&f.container);
    ASSERT_EQ(Decode(&d, f, 0, 0, 16, c), 0u);
    const ImageView v = WaveletResult(d);
    for (int i = 0; i < w * h; ++i)
      ASSERT_EQ(SampleAt(v, 0, i % w, i / w), c == 0 ? luma_out[i % 4] : chroma_out[i % 4]) << c;
  }
}

// The second tile of a row (image coordinates from left 64) is placed at
// the region's offsets like the first.
TEST(WaveletBandDecoder, EveryPartLandsAtTheRegionOffsets) {
  const auto left = GreyTile(64, 64, 100, 100);
  const auto right = GreyTile(64, 64, 164, 100);
  std::vector<FilePart> parts(2);
  parts[0].info = MakePartInfo(Rect(0, 0, 64, 64), 64, 64, 1, kCodingWavelet);
  parts[0].channels.push_back(CodeWavelet(64, 64, left));
  parts[1].info = MakePartInfo(Rect(0, 64, 64, 128), 64, 64, 1, kCodingWavelet);
  parts[1].channels.push_back(CodeWavelet(64, 64, right));
  const Bytes file = WriteFile(1, 0, 128, 64, parts);
  OpenFile f(file);
  ASSERT_EQ(f.info_status, 0u);
  PartInfo second;
  ASSERT_EQ(f.container.GetPartInfo(0, 1, &second), 0u);
  EXPECT_EQ(second.rect, Rect(0, 64, 64, 128));
  CWaveletBandDecoder d(&f.container);
  ASSERT_EQ(Decode(&d, f, 1, -1, 16, 0, 3), 0u);
  // A further part needs no new Configure or PrepareConversion: region and buffers are used again.
  ASSERT_EQ(d.DecodeRegion(1, 0), 0u);
  while (!d.IsIdle()) ASSERT_EQ(d.Step(), 0u);
  // The part's own left edge of 64 does not count. At bias -1 its 64 samples become 32, placed
  // from the margin 3 up to 35.
  EXPECT_EQ(d.destination(), Rect(3, 3, 35, 35));
  CWaveletBandDecoder full(&f.container);
  ASSERT_EQ(Decode(&full, f, 1, 0, 16, 0, 3), 0u);
  ASSERT_EQ(full.DecodeRegion(1, 0), 0u);
  while (!full.IsIdle()) ASSERT_EQ(full.Step(), 0u);
  EXPECT_EQ(full.destination(), Rect(3, 3, 67, 67));
  EXPECT_EQ(AbsDiff(WaveletResult(full), right, 64, 64), 0);
}

// Every allocation of PrepareConversion may fail: the decoder reports 1 and
// decodes normally once memory is there again.
TEST(BandDecoders, OutOfMemoryInPrepareConversion) {
  GreyFile g(64, 64);
  IndexedFile x(16, 16);
  for (int which = 0; which < 2; ++which) {
    OpenFile f(which == 0 ? g.bytes : x.bytes);
    std::unique_ptr<CBandDecoder> d;
    if (which == 0)
      d = std::make_unique<CWaveletBandDecoder>(&f.container);
    else
      d = std::make_unique<CLosslessBandDecoder>(&f.container);
    d->SetOption(1);
    d->SetOutputMode(16);
    ASSERT_EQ(d->Configure(0, f.info), 0u);
    u32 pw = 0, ph = 0;
    ASSERT_EQ(d->GetMaxPartSize(&pw, &ph), 0u);
    const u32 region[4] = {2, 2, 2 + ph, 2 + pw};
    d->SetRegion(region);
    int failures = 0;
    // Lets the first allocation fail, then the second, and so on. The loop ends when n exceeds the
    // number of allocations made, because the call then succeeds.
    for (long n = 1; n < 64; ++n) {
      SetAllocationFailure(n);
      const Status s = d->PrepareConversion();
      // Switched off before the checks, so that a failure still pending cannot hit an allocation
      // elsewhere.
      SetAllocationFailure(0);
      if (s.ok()) break;
      EXPECT_EQ(s, 1u) << which << " " << n;
      EXPECT_EQ(d->DecodeRegion(0, 0), 4u);  // no buffers: refused
      ++failures;
    }
    // Confirms that the injected failures reached at least three separate allocations.
    EXPECT_GE(failures, 3) << which;
    ASSERT_EQ(d->PrepareConversion(), 0u);
    ASSERT_EQ(d->DecodeRegion(0, 0), 0u);
    while (!d->IsIdle()) ASSERT_EQ(d->Step(), 0u);
  }
}

}  // namespace
}  // namespace vx

// Test fixture of the band decoder tests: files of one image written by the
// real container writer, tiles coded by the real coefficient coder and
// deflate channel coder, and decoding through a band decoder.
#pragma once

#include <gtest/gtest.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "format/coding/adam7_reference_testonly.h"
#include "format/bands/band_decoder.h"
#include "format/coding/coef_plane_coder.h"
#include "format/container/container_writer.h"
#include "format/coding/deflate_channel_coder.h"
#include "format/coding/lifting_filter.h"
#include "format/container/locked_container.h"
#include "format/bands/wavelet_band_decoder.h"
#include "format/coding/wavelet_transform.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"
#include "testsupport/png.h"

namespace vx::bandtest {

using Bytes = std::vector<uint8_t>;

// One coded channel of a part: its stream and layer sizes.
struct CodedChannel {
  CPagedMemoryStream* stream = nullptr;  // handed to the writer
  u16 layers = 0;
  std::array<u32, 16> sizes{};
};

struct FilePart {
  PartInfo info;
  std::vector<CodedChannel> channels;
};

// A file of one image with the given parts (and palette, for kind 3).
inline Bytes WriteFile(ImageKind kind, u8 extras, i32 width, i32 height,
                       std::vector<FilePart>& parts,
                       const std::vector<PaletteEntry>* colours = nullptr, u16 leading = 1) {
  CContainerWriter w;
  ContainerHeader header;
  header.version = kFormatVersion;
  EXPECT_EQ(w.SetHeader(header), 0u);
  ImageInfo info;
  info.rect = Rect(0, 0, height, width);
  info.part_count = static_cast<u32>(parts.size());
  info.block.kind = kind;
  info.block.count = extras;
  if (colours) {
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
  EXPECT_EQ(out.end, size);
  Bytes bytes(out.end);
  out.position = 0;
  u32 n = out.end;
  EXPECT_EQ(out.Read(bytes.data(), &n), 0u);
  return bytes;
}

// A grey tile of the corpus photograph, or a pattern when it is missing.
inline std::vector<int16_t> GreyTile(int w, int h, int x0 = 200, int y0 = 180) {
  std::vector<int16_t> out(static_cast<size_t>(w * h));
  test::Image img;
  const bool ok =
      test::LoadCorpusImage("camera.png", &img) && img.width >= x0 + w && img.height >= y0 + h;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x)
      out[y * w + x] = static_cast<int16_t>(ok ? img.at(x0 + x, y0 + y, 0) : (x * 5 + y * 3) % 256);
  return out;
}

// A view of one signed 16-bit plane holding samples.
struct Plane16 {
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
inline CodedChannel CodeWavelet(int w, int h, const std::vector<int16_t>& samples, u32 lowest = 3) {
  Plane16 p(w, h, samples);
  CLiftingFilter filter;
  CWaveletTransform t(&filter);
  EXPECT_EQ(t.Prepare(w, h), 0u);
  EXPECT_EQ(t.Forward(p.view), 0u);
  CCoefPlaneCoder coder;
  coder.SetSize(w, h);
  EXPECT_EQ(coder.Allocate(), 0u);
  coder.SetCodingMethod(CCoefPlaneCoder::kLossless);
  coder.SetLowestPlane(0, lowest);
  CodedChannel c;
  c.stream = new CPagedMemoryStream;
  CByteStream* streams[] = {c.stream};
  EXPECT_EQ(coder.Encode(p.view, streams), 0u);
  c.layers = coder.layer_count(0);
  for (u16 i = 0; i < c.layers; ++i) c.sizes[i] = coder.layer_size(0, i);
  return c;
}

inline PartInfo MakePartInfo(Rect r, u32 cw, u32 ch, u16 segments, u16 method) {
  PartInfo p;
  p.rect = r;
  p.coded_width = cw;
  p.coded_height = ch;
  p.segment_count = segments;
  p.coding_method = method;
  return p;
}

// Sample (x, y) of channel k of a view, as a signed 16-bit or 8-bit value.
inline int SampleAt(const ImageView& v, u16 k, int x, int y) {
  const u8* p = v.SampleAddress(k, x, y);
  if (v.BytesPerSample() == 1) return *p;
  int16_t s;
  std::memcpy(&s, p, 2);
  return s;
}

// An open container over a copy of (a prefix of) the file.
struct OpenFile {
  explicit OpenFile(const Bytes& file, size_t length = SIZE_MAX)
      : bytes(file.begin(), file.begin() + std::min(length, file.size())),
        stream(bytes.data(), static_cast<u32>(bytes.size())) {
    open_status = container.Open(&stream);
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
inline Status Decode(CBandDecoder* d, OpenFile& f, u32 option, i16 bias, u32 mode, u16 c = 0,
                     u32 m = 2) {
  d->SetOption(option);
  d->SetLevelBias(bias);
  d->SetOutputMode(mode);
  if (Status s = d->Configure(0, f.info); s.failed()) return s;
  u32 pw = 0, ph = 0;
  if (Status s = d->GetMaxPartSize(&pw, &ph); s.failed()) return s;
  const u32 region[4] = {m, m, m + ph, m + pw};
  d->SetRegion(region);
  if (Status s = d->PrepareConversion(); s.failed()) return s;
  if (Status s = d->DecodeRegion(0, c); s.failed()) return s;
  for (int guard = 0; !d->IsIdle() && guard < 10; ++guard)
    if (Status s = d->Step(); s.failed()) return s;
  return d->EndRegion();
}

// The decoded part of a wavelet decoder's output view.
inline ImageView WaveletResult(const CWaveletBandDecoder& d) {
  ImageView v;
  d.GetOutputView(&v);
  if (d.converting()) v = v.SubView(d.destination());
  return v;
}

inline long AbsDiff(const ImageView& v, const std::vector<int16_t>& ref, int w, int h) {
  long sum = 0;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) sum += std::labs(SampleAt(v, 0, x, y) - ref[y * w + x]);
  return sum;
}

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

// An indexed tile, its palette and its file.
struct IndexedFile {
  // prefix: code only that many samples of the Adam7 order (a stream that
  // ends early), else all.
  IndexedFile(int w, int h, u16 method = kCodingDeflateAdam7, size_t prefix = SIZE_MAX,
              bool alpha = false)
      : w(w), h(h) {
    for (int i = 0; i < 16; ++i)
      colours.push_back(PaletteEntry{static_cast<u8>(i * 16), static_cast<u8>(255 - i * 7),
                                     static_cast<u8>(i * 3), 0});
    CPlanarBuffer buf(1, 8, static_cast<u32>(w * h));
    EXPECT_EQ(buf.Allocate(), 0u);
    for (int y = 0; y < h; ++y)
      for (int x = 0; x < w; ++x) {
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
    if (prefix < indices.size()) {
      std::vector<u8> ordered;
      for (auto [px, py] : test::Adam7Order(w, h)) ordered.push_back(indices[py * w + px]);
      ordered.resize(prefix);
      CMemoryStream part(ordered.data(), static_cast<u32>(ordered.size()));
      c.stream->Reset();
      CZlibStreamCoder zlib;
      EXPECT_EQ(zlib.Compress(&part, c.stream), 0u);
    }
    c.layers = coder.layer_count(0);
    c.sizes[0] = c.stream->end;
    coded_size = c.sizes[0];
    std::vector<FilePart> parts(1);
    parts[0].info = MakePartInfo(Rect(0, 0, h, w), w, h, alpha ? 2 : 1, method);
    parts[0].channels.push_back(c);
    if (alpha) {
      // An extra channel: 255 - 9 x index.
      for (int i = 0; i < w * h; ++i) buf.PlaneData(0)[i] = static_cast<u8>(255 - 9 * indices[i]);
      CodedChannel a;
      a.stream = new CPagedMemoryStream;
      CByteStream* as[] = {a.stream};
      EXPECT_EQ(coder.Encode(view, as), 0u);
      a.layers = 1;
      a.sizes[0] = a.stream->end;
      parts[0].channels.push_back(a);
    }
    bytes = WriteFile(3, alpha ? 1 : 0, w, h, parts, &colours, 0);
  }
  int w, h;
  std::vector<PaletteEntry> colours;
  std::vector<u8> indices;
  u32 coded_size = 0;
  Bytes bytes;
};

}  // namespace vx::bandtest

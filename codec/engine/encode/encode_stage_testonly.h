// Test support of the coding stages: source images of every accepted mode,
// a driver that codes an image tile by tile through a pipeline into a file,
// and a reader that decodes every part of that file back through the
// container, the channel coders, the inverse transform and the converters.
#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <vector>

#include "engine/encode/coding_stage.h"
#include "engine/encode/pipeline_stage.h"
#include "format/container/locked_container.h"
#include "imagemodel/converter_factory.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"

namespace vx::enctest {

using Bytes = std::vector<uint8_t>;

// Supplies the sample images, the encode driver and the decode path that the coding stage tests
// share. Source fills planes with a repeatable pattern, EncodeWith pushes them through a pipeline
// into a CLockedWriter and returns the file bytes, and DecodeFile undoes each step into a Decoded
// of the same shape. CountDifferences then compares the two sample by sample, where 0 means a
// lossless trip. Extra planes hold 12 bits for mode 7 and 8 bits otherwise, both when filled and
// when decoded.
inline i16 ExtraBits(ColorMode mode) { return mode == 7 ? 12 : 8; }

// Reads one or two bytes depending on the view; the two-byte case uses memcpy so that the address
// needs no particular alignment.
inline u32 GetSample(const ImageView& v, u16 c, int x, int y) {
  const u8* p = v.SampleAddress(c, x, y);
  if (v.BytesPerSample() == 1) return *p;
  u16 s;
  std::memcpy(&s, p, 2);
  return s;
}

// Counterpart of GetSample: the value is cut to the sample width, so callers mask it to the mode's
// range first.
inline void SetSample(const ImageView& v, u16 c, int x, int y, u32 value) {
  u8* p = v.SampleAddress(c, x, y);
  if (v.BytesPerSample() == 1) {
    *p = static_cast<u8>(value);
  } else {
    const u16 s = static_cast<u16>(value);
    std::memcpy(p, &s, 2);
  }
}

// A planar source image: colour planes as ChannelsOfColorMode and
// BitsOfColorMode give them, and E extra planes.
struct Source {
  // With no colour channels or no extras a buffer of one plane is still allocated, but its view
  // stays empty, so the fill loops and Region skip it.
  Source(ColorMode mode, u16 extras, int width, int height, u32 seed = 1)
      : mode(mode), extras(extras), width(width), height(height),
        colour(ChannelsOfColorMode(mode) == 0 ? 1 : ChannelsOfColorMode(mode), BitsOfColorMode(mode),
               static_cast<u32>(width * height)),
        extra(extras == 0 ? 1 : extras, ExtraBits(mode), static_cast<u32>(width * height)) {
    EXPECT_EQ(colour.Allocate(), 0u);
    EXPECT_EQ(extra.Allocate(), 0u);
    const Rect r(0, 0, height, width);
    if (ChannelsOfColorMode(mode) > 0) colour_view.InitFromBuffer(r, &colour);
    if (extras > 0) extra_view.InitFromBuffer(r, &extra);
    // The sequence depends on the seed alone, so a failing case can be repeated. The upper 16 bits
    // are used because the low bits of such a generator repeat after short periods.
    u32 state = seed * 2654435761u + 7;
    auto next = [&state] {
      state = state * 1103515245u + 12345u;
      return state >> 16;
    };
    for (u16 c = 0; c < colour_view.channel_count; ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          // A gradient that differs by channel plus noise of 0 to 31, so neighbouring samples are
          // related but not equal.
          u32 v = static_cast<u32>((x * 3 + y * 5 + c * 40) % 256) + next() % 32;
          // Each mode gets values inside its own range. For mode 7, a base of 286 gives 4576 plus
          // four noise bits, which the mask wraps to 480 and up; modes 14 and 15 stay within
          // 0x7FFF, and the indexed modes within 0 to 15.
          if (mode == 7) v = (v * 16 + next() % 16) & 4095;
          else if (mode == 14 || mode == 15) v = (v * 131 + next()) & 0x7FFF;
          else if (mode == 12 || mode == 13) v = (x / 3 + y / 5 + next() % 3) % 16;
          else v &= 255;
          SetSample(colour_view, c, x, y, v);
        }
    for (u16 c = 0; c < extras; ++c)
      for (int y = 0; y < height; ++y)
        for (int x = 0; x < width; ++x) {
          u32 v = static_cast<u32>((x * 7 + y + c * 60) % 256);
          if (mode == 7) v = (v * 16 + next() % 16) & 4095;
          SetSample(extra_view, c, x, y, v);
        }
    // Sixteen entries cover each index that the fill above can produce. The first component steps
    // by 16, so no two entries are equal.
    if (mode == 12 || mode == 13) {
      palette.count = 16;
      EXPECT_EQ(palette.AllocateEntries(), 0u);
      for (u16 i = 0; i < 16; ++i)
        palette.entries[i] = PaletteEntry{static_cast<u8>(i * 16), static_cast<u8>(255 - i * 9),
                                          static_cast<u8>((i * 77) & 255), 0};
    }
  }
  // The views refer to this object's own buffers, so a copied Source would have views into the
  // other object.
  Source(const Source&) = delete;
  Source& operator=(const Source&) = delete;

  ColorMode mode;
  u16 extras;
  int width, height;
  CPlanarBuffer colour;
  CPlanarBuffer extra;
  ImageView colour_view;
  ImageView extra_view;
  Palette palette;
};

// The sub-view of a view at r (an empty view stays empty).
inline ImageView Region(const ImageView& v, const Rect& r) {
  if (v.buffer == nullptr) return v;
  return v.SubView(r);
}

// On failure the status is that of the first call that failed, and the file stays empty.
struct EncodeResult {
  Status status = 0;
  Bytes file;
  u32 tiles = 0;
};

// A writer holding a file of one image of the source's size, stored at the
// origin, with the given part count.
inline Status BeginFile(CLockedWriter& w, const Source& src, u32 parts, u32* palette_index) {
  if (Status s = w.Create(); s.failed()) return s;
  ContainerHeader h;
  h.version = kFormatVersion;
  if (Status s = w.SetHeader(h); s.failed()) return s;
  ImageInfo info;
  info.rect = Rect(0, 0, src.height, src.width);
  info.part_count = parts;
  info.block.kind = KindOfColorMode(src.mode);
  info.block.count = static_cast<u8>(src.extras);
  *palette_index = 0xFFFFFFFF;
  if (src.palette.count > 0) {
    // The writer is handed a separate heap copy, so the source keeps its own palette for
    // SetFormat.
    auto* p = new Palette;
    EXPECT_EQ(p->Assign(src.palette), 0u);
    if (Status s = w.AddPalette(p, palette_index); s.failed()) return s;
    info.palette_index = static_cast<i32>(*palette_index);
  }
  return w.SetImageInfo(0, info);
}

inline Bytes ReadAll(CLockedWriter& w) {
  u32 size = 0;
  EXPECT_EQ(w.GetSize(&size), 0u);
  Bytes out(size);
  CMemoryStream sink(out.data(), size);
  // The count goes in as the room available and comes back as the bytes delivered; the two have to
  // match for a complete file.
  u32 n = size;
  EXPECT_EQ(w.ReadOutput(&sink, &n), 0u);
  EXPECT_EQ(n, size);
  return out;
}

// Configures a pipeline as the session does (rectangles at the origin, no
// scaling) and codes the whole source through it; stepping gives up after
// `limit` steps without progress.
inline EncodeResult EncodeWith(CPipelineStage* p, CLockedWriter& w, Source& src, u32 method) {
  EncodeResult r;
  const Rect rect(0, 0, src.height, src.width);
  p->SetCodingMethod(method);
  p->SetRects(rect, rect);
  // The tile count follows from the rectangles, and BeginFile needs it as the part count, so
  // SetRects has to come first.
  r.tiles = p->GetTileCount();
  u32 index = 0;
  if ((r.status = BeginFile(w, src, r.tiles, &index)).failed()) return r;
  // Comes after BeginFile because the palette index is known only once the palette has been added.
  p->SetFormat(src.mode, src.extras, index, &src.palette);
  if ((r.status = p->Start()).failed()) return r;
  p->SetImageIndex(0);
  // A pipeline that reports no tiles still gets one round of SelectTile, stepping and Finish.
  for (u32 t = 0; t < (r.tiles == 0 ? 1 : r.tiles); ++t) {
    if ((r.status = p->SelectTile(t)).failed()) return r;
    // Pixels are handed over only when the pipeline asks for them, cut to the rectangle it names,
    // so a tile that needs none goes straight to stepping.
    if (p->GetState() == kStageNeedsPixels) {
      const Rect need = p->GetSourceRect();
      if ((r.status = p->SetViews(Region(src.colour_view, need), Region(src.extra_view, need))).failed())
        return r;
    }
    for (int guard = 0; p->GetState() != kStageIdle; ++guard) {
      // The count restarts for each tile. 0xDEAD is this driver's own marker for a tile that is
      // still not idle after more than 100000 steps.
      if (guard > 100000) {
        r.status = 0xDEAD;
        return r;
      }
      if ((r.status = p->Step()).failed()) return r;
    }
    if ((r.status = p->Finish()).failed()) return r;
  }
  // Stopped before the file is read, so the bytes are collected from a finished pipeline.
  p->Stop();
  r.file = ReadAll(w);
  return r;
}

// Decodes every part of image 0 of a file back into the source's modes.
struct Decoded {
  // Takes plane counts and bit depths from the source, so samples can be compared directly without
  // conversion.
  explicit Decoded(const Source& like)
      : colour(like.colour.plane_count(), like.colour.bits(), static_cast<u32>(like.width * like.height)),
        extra(like.extra.plane_count(), like.extra.bits(), static_cast<u32>(like.width * like.height)) {
    EXPECT_EQ(colour.Allocate(), 0u);
    EXPECT_EQ(extra.Allocate(), 0u);
    colour_view.InitFromBuffer(Rect(0, 0, like.height, like.width), &colour);
    extra_view.InitFromBuffer(Rect(0, 0, like.height, like.width), &extra);
  }
  CPlanarBuffer colour, extra;
  ImageView colour_view, extra_view;
  std::vector<PartInfo> parts;
  u32 image_count = 0;
  std::vector<std::vector<Bytes>> streams;  // per part, per channel
};

// A view of consecutive channels of another view, used to part colour from extras in a shared
// block. The range must fit in kMaxChannels.
inline ImageView Channels(const ImageView& v, u16 first, u16 count) {
  u16 list[kMaxChannels];
  for (u16 c = 0; c < count; ++c) list[c] = static_cast<u16>(first + c);
  ImageView out;
  out.InitChannels(v, count, list);
  return out;
}

// Parts of image k land in `out` at their place relative to image 0.
inline Status DecodeFile(const Bytes& file, const Source& like, Decoded* out, u32 image = 0) {
  Bytes copy = file;
  CMemoryStream in(copy.data(), static_cast<u32>(copy.size()));
  CLockedContainer c;
  if (Status s = c.Open(&in); s.failed()) return s;
  ImageInfo first, info;
  if (Status s = c.GetImageInfo(0, &first); s.failed()) return s;
  ContainerHeader header;
  if (Status s = c.GetHeader(&header); s.failed()) return s;
  out->image_count = header.image_count;
  if (Status s = c.GetImageInfo(image, &info); s.failed()) return s;
  const Point shift{info.rect.left - first.rect.left, info.rect.top - first.rect.top};
  const u16 C = StageColourChannels(like.mode);
  const u16 E = like.extras;
  const bool indexed = like.mode == 12 || like.mode == 13;
  ColorMode work = 0, extra_source = 0;
  if (!indexed && !WorkModeOf(like.mode, &work, &extra_source)) return 99;
  for (u32 j = 0; j < info.part_count; ++j) {
    PartInfo part;
    if (Status s = c.GetPartInfo(image, j, &part); s.failed()) return s;
    out->parts.push_back(part);
    const u16 n = part.segment_count;
    // Each channel has its own segment, colour first and then extras, so any other count means
    // that the file does not match the source.
    if (n != C + E) return 98;
    std::vector<CPagedMemoryStream> streams(n);
    std::vector<CByteStream*> sp;
    out->streams.emplace_back();
    for (u16 k = 0; k < n; ++k) {
      if (Status s = c.ReadPartData(image, j, k, &streams[k]); s.failed()) return s;
      streams[k].position = 0;
      Bytes b(streams[k].end);
      u32 m = streams[k].end;
      if (Status s = streams[k].Read(b.data(), &m); s.failed()) return s;
      // Rewound a second time, because copying the bytes for the stream comparison has moved the
      // position and the decoder has to start at the first byte.
      streams[k].position = 0;
      out->streams.back().push_back(std::move(b));
      sp.push_back(&streams[k]);
    }
    const Rect tile(0, 0, part.rect.Height(), part.rect.Width());
    const Rect place = part.rect.Offsetted(shift);
    // The block has the padded size because the coders work on whole coded blocks; the smaller
    // tile rectangle cuts off the padding afterwards.
    CPlanarBuffer block(n, indexed ? 8 : BitsOfColorMode(work), part.coded_width * part.coded_height);
    if (Status s = block.Allocate(); s.failed()) return s;
    ImageView bv;
    bv.InitFromBuffer(Rect(0, 0, static_cast<i32>(part.coded_height), static_cast<i32>(part.coded_width)), &block);
    if (indexed) {
      CDeflateChannelCoder coder;
      if (Status s = coder.Decode(sp.data(), bv); s.failed()) return s;
      // Channel 0 holds the indices and the rest the extras. They are copied without a converter,
      // so a changed index would show up in the comparison.
      const ImageView t = bv.SubView(tile);
      if (Status s = Region(out->colour_view, place).CopyFrom(Channels(t, 0, 1)); s.failed()) return s;
      if (E > 0) {
        if (Status s = Region(out->extra_view, place).CopyFrom(Channels(t, 1, E)); s.failed()) return s;
      }
      continue;
    }
    CCoefPlaneCoder coder;
    coder.SetSize(part.coded_width, part.coded_height);
    if (Status s = coder.Allocate(); s.failed()) return s;
    // These planes have to equal the ones used for encoding: 2 for the fourth channel of mode 17,
    // 3 elsewhere.
    for (u16 k = 0; k < n; ++k) coder.SetLowestPlane(k, like.mode == 17 && k == 3 ? 2 : 3);
    if (Status s = coder.Decode(sp.data(), bv); s.failed()) return s;
    CLiftingFilter filter;
    CWaveletTransform transform(&filter);
    if (Status s = transform.Prepare(part.coded_width, part.coded_height); s.failed()) return s;
    // Runs over the whole padded block before cropping, since samples near the tile edge also
    // depend on coefficients from the padding.
    if (Status s = transform.Inverse(bv); s.failed()) return s;
    const ImageView t = bv.SubView(tile);
    if (C > 0) {
      // Mode 15 is converted back as mode 14, and the result is compared with the mode 15 samples
      // value by value.
      const ColorMode target = like.mode == 15 ? 14 : like.mode;
      CPixelConverter* conv = GetPixelConverter(work, target);
      if (conv == GetNullConverter()) return 97;
      // The status is kept in a variable so that a transient converter, which belongs to the
      // caller, is deleted before a failure returns.
      const Status s = conv->ConvertImages(Channels(t, 0, C), Region(out->colour_view, place));
      if (conv->IsTransient()) delete conv;
      if (s.failed()) return s;
    }
    if (E > 0) {
      // Mirrors the encode side: extras of source mode 0 were coded in mode 2 and go back from
      // there, while others keep one mode in both directions.
      CPixelConverter* conv = GetPixelConverter(extra_source == 0 ? 2 : extra_source, extra_source);
      if (Status s = conv->ConvertImages(Channels(t, C, E), Region(out->extra_view, place)); s.failed())
        return s;
    }
  }
  return kStatusOk;
}

// Number of samples that differ between the source and the decoded image.
inline long CountDifferences(const Source& src, const Decoded& d) {
  long n = 0;
  for (u16 c = 0; c < src.colour_view.channel_count; ++c)
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x)
        n += GetSample(src.colour_view, c, x, y) != GetSample(d.colour_view, c, x, y);
  for (u16 c = 0; c < src.extras; ++c)
    for (int y = 0; y < src.height; ++y)
      for (int x = 0; x < src.width; ++x)
        n += GetSample(src.extra_view, c, x, y) != GetSample(d.extra_view, c, x, y);
  return n;
}

}  // namespace vx::enctest

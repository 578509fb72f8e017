/*
 * Makes test images, codes them into container files in memory and runs a renderer over such files
 * to collect its pixels. MakeImage yields planes of samples; BuildNativeFile has each image cut
 * into tiles, codes every tile with the wavelet or the deflate coder and hands the streams to the
 * container writer. DecodeThrough goes the other way, taking a renderer through its calls in
 * order, from Attach to Finish, and gathering pixels and observations in a DecodeOutput. Errors do
 * not throw: a failed build gives empty bytes, a failed decode a status.
 */
#include "engine/decode/native_file_builder_testonly.h"

#include <algorithm>
#include <cstring>

#include "format/coding/coef_plane_coder.h"
#include "format/coding/deflate_channel_coder.h"
#include "format/coding/lifting_filter.h"
#include "format/coding/wavelet_transform.h"
#include "format/container/container_writer.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/converter_factory.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/plane_filter.h"
#include "testsupport/png.h"

namespace vx::enginetest {
namespace {

u32 ColorsOfKind(u32 kind) { return ColorChannelsOfKind(kind); }

// Rounds up to a multiple of 8 and leaves multiples alone: 150 gives 157 & ~7 = 152, and 152 stays
// 152.
i32 RoundUp8(i32 v) { return (v + 7) & ~7; }

bool Ok(Status s) { return s.ok(); }

// One tile coded into per-channel streams.
struct CodedTile {
  // One stream per channel, colour first and then the extras. The tile coders create them with new
  // and WriteImage passes them to SetPartData; this struct does not free them.
  std::vector<CPagedMemoryStream*> streams;
  std::vector<u16> layers;
  // Each channel has 16 slots, of which the first layers[k] hold sizes and the rest stay zero.
  std::vector<std::vector<u32>> sizes;
};

// Codes one tile losslessly in a fixed order: fill the planes, pad them to multiples of 8,
// transform each channel in place, then encode the coefficients. The planes are overwritten on the
// way, so no step can move ahead of the one before it.
bool CodeWaveletTile(const TestImage& im, const Rect& t, CodedTile* out) {
  const u32 c = ColorsOfKind(im.kind);
  const u16 n = static_cast<u16>(c + im.extras);
  const i32 w = t.Width(), h = t.Height();
  const i32 pw = RoundUp8(w), ph = RoundUp8(h);
  const i16 bits = im.kind == 2 ? 12 : -9;
  CPlanarBuffer code(n, bits, static_cast<u32>(pw * ph));
  if (!Ok(code.Allocate())) return false;
  ImageView view;
  view.InitFromBuffer(Rect(0, 0, ph, pw), &code);
  // Samples take two bytes and rows are pw long, not w. With pw = 24 the sample at x = 1, y = 1
  // lies at byte 2 * 25 = 50.
  const auto put = [&](u16 plane, i32 x, i32 y, i32 v) {
    const i16 s = static_cast<i16>(v);
    std::memcpy(code.PlaneData(plane) + 2 * (static_cast<size_t>(y) * pw + x), &s, 2);
  };
  for (i32 y = 0; y < h; ++y) {
    for (i32 x = 0; x < w; ++x) {
      const size_t i = static_cast<size_t>(t.top + y) * im.width + (t.left + x);
      // Colour of kind 4 is left out here because the converter below writes it into the first
      // three planes; the extras are copied for every kind.
      if (im.kind != 4)
        for (u16 k = 0; k < c; ++k) put(k, x, y, im.planes[k][i]);
      for (u16 e = 0; e < im.extras; ++e) put(static_cast<u16>(c + e), x, y, im.planes[c + e][i]);
    }
  }
  if (im.kind == 4) {
    // The converter's reversible colour transform (RGB 16 -> Y/U/V 10).
    std::vector<u8> rgb(static_cast<size_t>(w) * h * 3);
    for (i32 y = 0; y < h; ++y)
      for (i32 x = 0; x < w; ++x)
        for (u16 k = 0; k < 3; ++k)
          rgb[(static_cast<size_t>(y) * w + x) * 3 + k] =
              static_cast<u8>(im.planes[k][static_cast<size_t>(t.top + y) * im.width + (t.left + x)]);
    CInterleavedBuffer src(3, 8, static_cast<u32>(w * h), rgb.data());
    ImageView sv;
    sv.InitFromBuffer(Rect(0, 0, h, w), &src);
    const u16 first3[3] = {0, 1, 2};
    ImageView dv;
    // The target view covers only the unpadded w x h area and channels 0 to 2, so the extras
    // already stored from plane 3 on are not touched.
    dv.InitChannels(view.SubView(Rect(0, 0, h, w)), 3, first3);
    if (!Ok(GetPixelConverter(16, 10)->ConvertImages(sv, dv))) return false;
  }
  // The padding must hold values before the transform, which runs over the whole pw x ph area. In
  // a 150 pixel wide image with tiles of 32, the last column is 22 wide and is padded to 24.
  if (pw != w || ph != h) {
    if (!Ok(GetPlaneFilter(4)->Fill(static_cast<u32>(w), static_cast<u32>(h), view))) return false;
  }
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  if (!Ok(transform.Prepare(static_cast<u32>(pw), static_cast<u32>(ph)))) return false;
  for (u16 k = 0; k < n; ++k) {
    ImageView one;
    one.InitChannels(view, 1, &k);
    if (!Ok(transform.Forward(one))) return false;
  }
  CCoefPlaneCoder coder;
  coder.SetSize(static_cast<u32>(pw), static_cast<u32>(ph));
  if (!Ok(coder.Allocate())) return false;
  coder.SetCodingMethod(CCoefPlaneCoder::kLossless);
  for (u16 k = 0; k < n; ++k) coder.SetLowestPlane(k, im.kind == 5 && k == 3 ? 2 : 3);
  out->streams.resize(n);
  for (auto& s : out->streams) s = new CPagedMemoryStream;
  // Encode takes base class pointers, and a vector of derived pointers does not convert to one,
  // hence the copy. Both vectors point to the same streams.
  const std::vector<CByteStream*> streams(out->streams.begin(), out->streams.end());
  if (!Ok(coder.Encode(view, streams.data()))) return false;
  out->layers.resize(n);
  out->sizes.resize(n);
  for (u16 k = 0; k < n; ++k) {
    out->layers[k] = coder.layer_count(k);
    out->sizes[k].resize(16);
    for (u16 l = 0; l < out->layers[k]; ++l) out->sizes[k][l] = coder.layer_size(k, l);
  }
  return true;
}

// Codes palette indices and extras as plain bytes, with no colour conversion or wavelet transform.
// The output has the same shape as that of CodeWaveletTile, so WriteImage can treat both alike.
bool CodeIndexedTile(const TestImage& im, const Rect& t, CodedTile* out) {
  const u16 n = static_cast<u16>(1 + im.extras);
  const i32 w = t.Width(), h = t.Height();
  const i32 pw = RoundUp8(w), ph = RoundUp8(h);
  CPlanarBuffer code(n, 8, static_cast<u32>(pw * ph));
  if (!Ok(code.Allocate())) return false;
  ImageView view;
  view.InitFromBuffer(Rect(0, 0, ph, pw), &code);
  for (i32 y = 0; y < h; ++y)
    for (i32 x = 0; x < w; ++x)
      for (u16 k = 0; k < n; ++k)
        code.PlaneData(k)[static_cast<size_t>(y) * pw + x] =
            static_cast<u8>(im.planes[k][static_cast<size_t>(t.top + y) * im.width + (t.left + x)]);
  if (pw != w || ph != h) {
    if (!Ok(GetPlaneFilter(1)->Fill(static_cast<u32>(w), static_cast<u32>(h), view))) return false;
  }
  CDeflateChannelCoder coder;
  coder.SetSize(static_cast<u32>(pw), static_cast<u32>(ph));
  if (!Ok(coder.Allocate())) return false;
  out->streams.resize(n);
  for (auto& s : out->streams) s = new CPagedMemoryStream;
  const std::vector<CByteStream*> streams(out->streams.begin(), out->streams.end());
  if (!Ok(coder.Encode(view, streams.data()))) return false;
  std::vector<u16> counts(n);
  if (!Ok(coder.GetLayerCounts(counts.data()))) return false;
  out->layers = counts;
  out->sizes.assign(n, std::vector<u32>(16));
  // GetLayerSizes writes through these pointers straight into out->sizes, so the inner vectors
  // must not be resized between here and the call.
  std::vector<u32*> ptrs(n);
  for (u16 k = 0; k < n; ++k) ptrs[k] = out->sizes[k].data();
  return Ok(coder.GetLayerSizes(ptrs.data()));
}

}  // namespace

u16 TestImage::ColorCount() const { return static_cast<u16>(ColorsOfKind(kind)); }

// The result depends only on the arguments and on whether the photo loads, so two calls with equal
// arguments give equal images within a run.
TestImage MakeImage(u32 kind, i32 width, i32 height, u16 extras, u32 seed) {
  TestImage im;
  im.width = width;
  im.height = height;
  im.kind = kind;
  im.extras = extras;
  test::Image photo;
  const bool ok = test::LoadCorpusImage("astronaut.png", &photo) && photo.channels >= 3;
  const auto rgb = [&](i32 x, i32 y, int c) -> u32 {
    if (ok) {
      // Takes every third photo pixel and wraps at the edge, so any size works. The seed shifts
      // the start: x = 10 with seed 1 reads column 67 of a wider photo.
      const int px = static_cast<int>((x * 3 + static_cast<i32>(seed) * 37) % photo.width);
      const int py = static_cast<int>((y * 3 + static_cast<i32>(seed) * 11) % photo.height);
      return photo.at(px, py, c);
    }
    // Stands in when the photo is absent or has fewer than three channels. For x = 10, y = 2, c =
    // 0 and seed 1 it gives 30 + 10 + 17 = 57.
    return static_cast<u32>((x * (3 + c) + y * (5 - c) + static_cast<i32>(seed) * 17) & 255);
  };
  const size_t n = static_cast<size_t>(width) * height;
  const u16 colors = im.ColorCount();
  im.planes.assign(colors + extras, std::vector<u16>(n));
  // Builds a 4 x 4 x 4 colour cube in steps of 85. Red is the outer loop, so a colour sits at
  // index r * 16 + g * 4 + b, which the index formula for kind 3 below relies on.
  if (kind == 3) {
    for (u32 r = 0; r < 4; ++r)
      for (u32 g = 0; g < 4; ++g)
        for (u32 b = 0; b < 4; ++b)
          im.palette.push_back({static_cast<u8>(r * 85), static_cast<u8>(g * 85), static_cast<u8>(b * 85), 0});
  }
  for (i32 y = 0; y < height; ++y) {
    for (i32 x = 0; x < width; ++x) {
      const size_t i = static_cast<size_t>(y) * width + x;
      const u32 r = rgb(x, y, 0), g = rgb(x, y, 1), b = rgb(x, y, 2);
      // The weights add up to 256, so the shift by 8 keeps the range: white, 255 in all three,
      // stays 255.
      const u32 grey = (r * 77 + g * 150 + b * 29) >> 8;
      switch (kind) {
        case 1: im.planes[0][i] = static_cast<u16>(grey); break;
        // Fills 12 bits, with a small diagonal ramp in the low four so that they are not constant;
        // the largest value is 255 * 16 + 15 = 4095.
        case 2: im.planes[0][i] = static_cast<u16>(grey * 16 + ((x + y) & 15)); break;
        // For r = 200, g = 100, b = 30 this is 3 * 16 + 1 * 4 + 0 = 52, whose palette entry is
        // (255, 85, 0).
        case 3: im.planes[0][i] = static_cast<u16>((r / 64) * 16 + (g / 64) * 4 + b / 64); break;
        default:
          for (u16 k = 0; k < colors; ++k) im.planes[k][i] = static_cast<u16>(k < 3 ? rgb(x, y, k) : (x * 7 + y) & 255);
          break;
      }
      for (u16 e = 0; e < extras; ++e) {
        // Even extras are the inverse of the grey image and odd ones a ramp that differs per
        // channel, so mixed-up channels show. Kind 2 scales them by 16 to match its 12-bit colour.
        const u32 v = (e % 2 == 0) ? 255 - grey : static_cast<u32>((x * 11 + y * 3 + e * 40) & 255);
        im.planes[colors + e][i] = static_cast<u16>(kind == 2 ? v * 16 : v);
      }
    }
  }
  return im;
}

namespace {

// Image k of the file, at rect on the canvas, in tiles of tile x tile.
bool WriteImage(CContainerWriter& w, u32 k, const TestImage& im, const Rect& rect, u32 per_image, i32 tile) {
  bool ok = true;
  ImageInfo info;
  info.rect = rect;
  info.per_image_value = per_image;
  // Rounds up so that a partial tile counts: 150 x 100 in tiles of 32 gives 5 columns and 4 rows,
  // 20 parts.
  const i32 cols = (im.width + tile - 1) / tile;
  const i32 rows = (im.height + tile - 1) / tile;
  info.part_count = static_cast<u32>(cols * rows);
  info.block.kind = static_cast<u8>(im.kind);
  info.block.count = static_cast<u8>(im.extras);
  if (im.kind == 3) {
    // The palette is added before SetImageInfo because the image info carries the index that
    // AddPalette returns.
    Palette* p = new Palette;
    p->count = static_cast<u16>(im.palette.size());
    ok = ok && Ok(p->AllocateEntries());
    for (size_t i = 0; i < im.palette.size(); ++i) p->entries[i] = im.palette[i];
    u32 index = 0;
    ok = ok && Ok(w.AddPalette(p, &index));
    info.palette_index = static_cast<i32>(index);
  }
  ok = ok && Ok(w.SetImageInfo(k, info));
  for (i32 j = 0; j < rows * cols; ++j) {
    // Tiles run row by row. With 5 columns of 32, tile 7 is in row 1, column 2, so top is 32 and
    // left is 64.
    const i32 top = (j / cols) * tile, left = (j % cols) * tile;
    const Rect t(top, left, std::min(top + tile, im.height), std::min(left + tile, im.width));
    CodedTile coded;
    ok = ok && (im.kind == 3 ? CodeIndexedTile(im, t, &coded) : CodeWaveletTile(im, t, &coded));
    PartInfo part;
    // The rect keeps the true, clipped tile size while the coded size is the padded one. It must
    // use the same rounding as the tile coders, or the streams would not match the part info.
    part.rect = t;
    part.coded_width = static_cast<u32>(RoundUp8(t.Width()));
    part.coded_height = static_cast<u32>(RoundUp8(t.Height()));
    part.segment_count = static_cast<u16>(coded.streams.size());
    part.coding_method = im.kind == 3 ? kCodingDeflateAdam7 : kCodingWavelet;
    ok = ok && Ok(w.SetPartInfo(k, static_cast<u32>(j), part));
    // These pointers reach into coded, which lives for one round of the loop, so SetPartData has
    // to be called before the round ends.
    std::vector<const u32*> sizes;
    for (auto& s : coded.sizes) sizes.push_back(s.data());
    const std::vector<CByteStream*> streams(coded.streams.begin(), coded.streams.end());
    ok = ok && Ok(w.SetPartData(k, static_cast<u32>(j), streams.data(), coded.layers.data(), sizes.data(),
                                im.kind == 3 ? 0 : 1));
  }
  return ok;
}

}  // namespace

// Places a single image at the canvas origin, at its full size, and leaves the remaining options
// at their defaults.
Bytes BuildNativeFile(const TestImage& im, i32 tile, u32 version) {
  FileOptions options;
  options.tile = tile;
  options.version = version;
  return BuildNativeFile({FileImage{im, Rect(0, 0, im.height, im.width)}}, options);
}

Bytes BuildNativeFile(const std::vector<FileImage>& images, const FileOptions& options) {
  bool ok = true;
  CContainerWriter w;
  ContainerHeader header;
  header.version = options.version;
  header.sequence_flag = options.sequence ? 1 : 0;
  ok = ok && Ok(w.SetHeader(header));
  for (size_t k = 0; k < images.size(); ++k)
    ok = ok && WriteImage(w, static_cast<u32>(k), images[k].image, images[k].rect, images[k].per_image, options.tile);
  if (ok && !options.pairs.empty()) {
    CPairList* list = new CPairList;
    // Insert stands to the left of ok, so every pair is tried even after one has failed. With the
    // operands swapped below, a failed insert would skip SetPairTable and leave the list without
    // an owner.
    for (const auto& [key, value] : options.pairs) ok = Ok(list->Insert(key, value)) && ok;
    ok = Ok(w.SetPairTable(list)) && ok;  // takes the list in every case
  }
  u32 size = 0;
  ok = ok && Ok(w.GetTotalSize(&size));
  CPagedMemoryStream out;
  ok = ok && Ok(w.WriteTo(&out));
  Bytes bytes(out.end);
  // Writing has left the position at the end of the stream, so it goes back to the start before
  // the bytes are read out.
  out.position = 0;
  u32 n = out.end;
  ok = ok && Ok(out.Read(bytes.data(), &n));
  if (!ok) bytes.clear();
  return bytes;
}

// BitsOfColorMode can be negative, hence the absolute value. Bits are rounded up to whole bytes: 8
// gives 1 and 12 gives 2.
u16 BytesOfMode(ColorMode mode) { return static_cast<u16>((std::abs(BitsOfColorMode(mode)) + 7) / 8); }

u16 ExtraBytesOfMode(ColorMode mode) {
  return mode == 4 || mode == 7 || mode == 5 || mode == 8 ? 2 : 1;
}

// Coordinates are relative to the decoded area, not to the full extent. With width 300, 3 colours
// and 1 byte, sample (2, 1, 1) is at (302 * 3 + 1) = 907. Two-byte samples are read low byte
// first.
u32 DecodeOutput::At(i32 x, i32 y, u16 k) const {
  const size_t i = ((static_cast<size_t>(y) * width + x) * colors + k) * bytes;
  return bytes == 1 ? color[i] : static_cast<u32>(color[i] | color[i + 1] << 8);
}

u32 DecodeOutput::ExtraAt(i32 x, i32 y, u16 e) const {
  const size_t i = (static_cast<size_t>(y) * width + x) * extra_bytes;
  return extra_bytes == 1 ? extra[e][i] : static_cast<u32>(extra[e][i] | extra[e][i + 1] << 8);
}

// Takes over the renderer and deletes it at the end, whatever the outcome. The first failing stage
// leaves its status in out and the later stages are skipped, while the output buffers are
// allocated in any case.
DecodeOutput DecodeThrough(CRenderer* renderer, const Bytes& file, const DecodeRequest& q) {
  DecodeOutput out;
  CMemoryStream stream(const_cast<u8*>(file.data()), static_cast<u32>(file.size()));
  CLockedContainer container;
  ImageInfo info;
  out.status = container.Open(&stream);
  if (out.status.ok()) out.status = container.GetImageInfo(0, &info);
  const Rect extent(0, 0, q.height, q.width);
  const Rect area = q.area.IsEmpty() ? extent : q.area;
  out.width = area.Width();
  out.height = area.Height();
  out.colors = ChannelsOfColorMode(q.mode);
  out.bytes = BytesOfMode(q.mode);
  out.extra_bytes = ExtraBytesOfMode(q.mode);
  const u32 samples = static_cast<u32>(out.width * out.height);
  out.color.assign(static_cast<size_t>(samples) * out.colors * out.bytes, 0);
  out.extra.assign(q.extras.size(), std::vector<u8>(static_cast<size_t>(samples) * out.extra_bytes));
  const u16 cbits = static_cast<u16>(out.bytes * 8);
  // A mode without colour channels still gets a one-channel buffer object, although out.color is
  // then empty.
  CInterleavedBuffer color(out.colors > 0 ? out.colors : 1, static_cast<i16>(cbits), samples, out.color.data());
  std::vector<void*> extra_planes;
  for (auto& p : out.extra) extra_planes.push_back(p.data());
  CPlanarBuffer extra(static_cast<u16>(q.extras.size()), static_cast<i16>(out.extra_bytes * 8), samples,
                      extra_planes.data());
  ImageView cv, ev;
  cv.InitFromBuffer(Rect(0, 0, out.height, out.width), &color);
  ev.InitFromBuffer(Rect(0, 0, out.height, out.width), &extra);
  // A nonzero fill marks the output beforehand, so a caller can tell pixels the renderer never
  // wrote.
  if (q.fill != 0) {
    std::fill(out.color.begin(), out.color.end(), static_cast<u8>(q.fill));
    for (auto& p : out.extra) std::fill(p.begin(), p.end(), static_cast<u8>(q.fill));
  }

  if (renderer == nullptr) out.status = kStatusOutOfMemory;
  if (out.status.ok()) out.status = renderer->Attach(&container);
  if (out.status.ok()) {
    renderer->SetScaleMethod(q.main_method, q.reduction_method);
    out.status = renderer->SetFormat(q.mode, static_cast<u16>(q.extras.size()), q.extras.data(), q.palette);
  }
  if (out.status.ok()) {
    renderer->SetRects(extent, area);
    out.status = renderer->SetImage(0, info);
  }
  if (out.status.ok()) out.status = renderer->Configure();
  if (out.status.ok()) {
    out.status = renderer->Start();
    // A failed Start may already have set something going, so Stop is called before the renderer
    // is deleted.
    if (out.status.failed()) renderer->Stop();
  }
  if (out.status.ok()) out.status = renderer->Begin();
  if (out.status.ok()) {
    // Stage 1 means Begin succeeded; stage 2 below means the step loop ended without an error. A
    // caller can thus tell where a failure happened.
    out.stage = 1;
    out.progress_total = renderer->ProgressTotal();
    Rect largest;
    // Fetched once before the first band and used as the upper bound that each later band is
    // checked against through bands_fit.
    renderer->GetDoneRect(&largest);
    u32 last = 0;
    // Band mode: the band buffers and the band they hold.
    std::vector<u8> band_color;
    std::vector<std::vector<u8>> band_extra(q.extras.size());
    CInterleavedBuffer* bc = nullptr;
    CPlanarBuffer* be = nullptr;
    Rect held;
    // Copies the held band to its place in the full output and frees the band's buffer objects. It
    // does nothing when no band is held, so the first call and a decode without bands are fine.
    const auto flush = [&] {
      if (bc == nullptr) return;
      ImageView from;
      from.InitFromBuffer(Rect(0, 0, held.Height(), held.Width()), bc);
      if (out.colors > 0) (void)cv.SubView(held).CopyFrom(from);
      from.InitFromBuffer(Rect(0, 0, held.Height(), held.Width()), be);
      if (!q.extras.empty()) (void)ev.SubView(held).CopyFrom(from);
      delete bc;
      delete be;
      bc = nullptr;
      be = nullptr;
    };
    for (u32 guard = 0; guard < 10000000; ++guard) {
      const u32 st = renderer->GetState();
      if (st == kRendererFinished) break;
      // Idle means the renderer waits for views of its next output rect. Supplying them is not a
      // step, so the loop starts over without calling Step.
      if (st == kRendererIdle) {
        Rect band;
        renderer->GetOutputRect(&band);
        out.bands.push_back(band);
        if (band.Width() > largest.Width() || band.Height() > largest.Height()) out.bands_fit = false;
        if (!q.band_mode) {
          renderer->SetViews(cv.SubView(band), ev.SubView(band));
          continue;
        }
        // Must come before the assigns below, which overwrite the memory the previous band still
        // occupies.
        flush();
        const u32 n = static_cast<u32>(band.Width() * band.Height());
        // The extra byte keeps the vector non-empty, so data() is a usable pointer even with no
        // colour channels.
        band_color.assign(static_cast<size_t>(n) * out.colors * out.bytes + 1, static_cast<u8>(q.fill));
        std::vector<void*> planes;
        for (auto& p : band_extra) {
          p.assign(static_cast<size_t>(n) * out.extra_bytes + 1, static_cast<u8>(q.fill));
          planes.push_back(p.data());
        }
        bc = new CInterleavedBuffer(out.colors > 0 ? out.colors : 1, static_cast<i16>(cbits), n, band_color.data());
        be = new CPlanarBuffer(static_cast<u16>(q.extras.size()), static_cast<i16>(out.extra_bytes * 8), n,
                               planes.data());
        held = band;
        ImageView c, e;
        c.InitFromBuffer(Rect(0, 0, band.Height(), band.Width()), bc);
        e.InitFromBuffer(Rect(0, 0, band.Height(), band.Width()), be);
        renderer->SetViews(c, e);
        continue;
      }
      ++out.steps;
      out.status = renderer->Step();
      const u32 p = renderer->Progress();
      if (p < last) out.progress_monotonic = false;
      last = p;
      if (out.status.failed()) break;
    }
    // The last band has no successor to flush it. After a failed step this also copies whatever
    // that band holds so far.
    flush();
  }
  if (out.status.ok()) {
    out.stage = 2;
    renderer->GetSourceRect(&out.written);
    out.status = renderer->Finish();
  }
  // Deleted before the return, while the container it was attached to and the stream beneath still
  // exist as locals.
  delete renderer;
  return out;
}

}  // namespace vx::enginetest

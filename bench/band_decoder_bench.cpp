// Decoding one 256 x 256 tile of the corpus photograph through the band
// decoders: a lossless wavelet-coded grey tile (read, coefficient decode,
// inverse transform, clamp) and an indexed tile (read, inflate with Adam7
// placement), plus the deflate channel coder alone and its replication of a
// stream that ends after pass 3.
#include <benchmark/benchmark.h>

#include <cstring>
#include <vector>

#include "format/coding/coef_plane_coder.h"
#include "format/container/container_writer.h"
#include "format/coding/deflate_channel_coder.h"
#include "format/coding/lifting_filter.h"
#include "format/container/locked_container.h"
#include "format/bands/lossless_band_decoder.h"
#include "format/bands/wavelet_band_decoder.h"
#include "format/coding/wavelet_transform.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/palette.h"
#include "imagemodel/sample_buffer.h"
#include "testsupport/png.h"

namespace {

using namespace vx;

// Times the decoding of 256 x 256 tiles from files that are built in memory first. WaveletFile and
// IndexedFile code the two halves of Photo into one stream each, and WriteFile packs the streams
// into a two-part container returned as bytes. The tile benchmarks reopen those bytes through
// CLockedContainer and pass a band decoder to RunDecoder, which sets it up once and then times one
// part per iteration. BM_DeflateDecode bypasses container and band decoder and times the channel
// coder on a single tile. Encoding happens ahead of the timed loops, so it does not count towards
// the results.
constexpr u32 kSize = 256;

// Two tiles of the photograph (grey), side by side.
std::vector<u8> Photo() {
  // The tiles lie one after the other, not woven together row by row: x = 10, y = 1 of tile 1 is
  // at (256 + 1) * 256 + 10 = 65802. Callers rely on this when they take tile t from offset t *
  // 65536.
  std::vector<u8> out(2 * kSize * kSize);
  test::Image img;
  // The picture must cover 512 x 256 pixels. If it is absent or smaller, a gradient that wraps at
  // 256 takes its place, so the benchmarks still run, but on synthetic data that codes differently
  // from a photograph.
  const bool ok = test::LoadCorpusImage("camera.png", &img) && img.width >= 2 * int{kSize} &&
                  img.height >= int{kSize};
  for (u32 t = 0; t < 2; ++t)
    for (u32 y = 0; y < kSize; ++y)
      for (u32 x = 0; x < kSize; ++x)
        out[(t * kSize + y) * kSize + x] =
            ok ? img.at(static_cast<int>(t * kSize + x), static_cast<int>(y), 0)
               : static_cast<u8>((x * 3 + y * 5) & 255);
  return out;
}

// A file of one image with two kSize x kSize parts, each one coded channel.
std::vector<u8> WriteFile(ImageKind kind, u16 method, CPagedMemoryStream* streams[2],
                          const u16 layers[2], const u32 sizes[2][16], bool palette) {
  CContainerWriter w;
  ContainerHeader header;
  header.version = kFormatVersion;
  w.SetHeader(header).Ignore();
  ImageInfo info;
  // Rect takes top, left, bottom, right, so this is 256 rows by 512 columns with the two parts
  // side by side.
  info.rect = Rect(0, 0, kSize, 2 * kSize);
  info.part_count = 2;
  info.block.kind = kind;
  if (palette) {
    auto* p = new Palette;
    p->count = 256;
    p->AllocateEntries().Ignore();
    // 256 entries cover the whole range of an 8-bit sample, so any grey value works as an index.
    // Entry 200 becomes 200, 55, 100.
    for (u32 i = 0; i < 256; ++i) p->entries[i] = PaletteEntry{u8(i), u8(255 - i), u8(i / 2), 0};
    u32 index = 0;
    w.AddPalette(p, &index).Ignore();
    info.palette_index = static_cast<i32>(index);
  }
  w.SetImageInfo(0, info).Ignore();
  for (u32 j = 0; j < 2; ++j) {
    PartInfo part;
    // Part 1 gets columns 256 to 512 of rows 0 to 256.
    part.rect = Rect(0, static_cast<i32>(j * kSize), kSize, static_cast<i32>((j + 1) * kSize));
    part.coded_width = kSize;
    part.coded_height = kSize;
    part.segment_count = 1;
    part.coding_method = method;
    w.SetPartInfo(0, j, part).Ignore();
    // SetPartData takes arrays with one element per channel. With a single channel these are
    // arrays of one, and &layers[j] serves as the matching array of layer counts.
    CByteStream* s[] = {streams[j]};
    const u32* sz[] = {sizes[j]};
    w.SetPartData(0, j, s, &layers[j], sz, palette ? 0 : 1).Ignore();
  }
  CPagedMemoryStream out;
  w.WriteTo(&out).Ignore();
  // The end of the stream is the file's size. The position goes back to 0 before Read so that the
  // copy starts at the first byte.
  std::vector<u8> bytes(out.end);
  out.position = 0;
  u32 n = out.end;
  out.Read(bytes.data(), &n).Ignore();
  return bytes;
}

// Widens each tile to 16 bits, transforms it in place and codes the resulting coefficients. The
// layer sizes go along with the streams because the container stores them per channel.
std::vector<u8> WaveletFile() {
  const std::vector<u8> photo = Photo();
  CPagedMemoryStream* streams[2];
  u16 layers[2];
  u32 sizes[2][16] = {};
  for (u32 t = 0; t < 2; ++t) {
    // The samples are written as i16 below. The same buffer later holds the wavelet coefficients,
    // which can be negative, so 8-bit storage would not do.
    CPlaneBuffer buf(-9, kSize * kSize);
    buf.Allocate().Ignore();
    auto* p = reinterpret_cast<i16*>(buf.data());
    for (u32 i = 0; i < kSize * kSize; ++i) p[i] = photo[t * kSize * kSize + i];
    ImageView view;
    view.InitFromBuffer(Rect(0, 0, kSize, kSize), &buf);
    CLiftingFilter filter;
    CWaveletTransform transform(&filter);
    transform.Prepare(kSize, kSize).Ignore();
    transform.Forward(view).Ignore();
    CCoefPlaneCoder coder;
    coder.SetSize(kSize, kSize);
    coder.Allocate().Ignore();
    // On the heap because the stream is needed after this iteration ends: WriteFile hands it to
    // the container writer.
    streams[t] = new CPagedMemoryStream;
    CByteStream* s[] = {streams[t]};
    coder.Encode(view, s).Ignore();
    // Layer count and sizes come from the Encode call just above and must be copied now, since the
    // coder is gone at the end of the iteration.
    layers[t] = coder.layer_count(0);
    for (u16 i = 0; i < layers[t]; ++i) sizes[t][i] = coder.layer_size(0, i);
  }
  return WriteFile(1, kCodingWavelet, streams, layers, sizes, false);
}

// Takes the grey values themselves as palette indices, so no transform is needed. Each tile is one
// deflate stream, recorded as a single layer.
std::vector<u8> IndexedFile() {
  const std::vector<u8> photo = Photo();
  CPagedMemoryStream* streams[2];
  u16 layers[2];
  u32 sizes[2][16] = {};
  for (u32 t = 0; t < 2; ++t) {
    // The buffer is laid over the photo vector instead of getting memory of its own, so photo has
    // to outlive it.
    CPlaneBuffer buf(8, kSize * kSize, const_cast<u8*>(photo.data() + t * kSize * kSize));
    ImageView view;
    view.InitFromBuffer(Rect(0, 0, kSize, kSize), &buf);
    CDeflateChannelCoder coder;
    streams[t] = new CPagedMemoryStream;
    CByteStream* s[] = {streams[t]};
    coder.Encode(view, s).Ignore();
    layers[t] = 1;
    sizes[t][0] = coder.layer_size(0, 0);
  }
  return WriteFile(3, kCodingDeflateAdam7, streams, layers, sizes, true);
}

// Decodes the two parts in turn (a part decoded twice in a row is a repeat).
void RunDecoder(benchmark::State& state, CBandDecoder* d, CLockedContainer* c, u32 mode) {
  ImageInfo info;
  c->GetImageInfo(0, &info).Ignore();
  d->SetOutputMode(mode);
  d->Configure(0, info).Ignore();
  u32 w = 0, h = 0;
  d->GetMaxPartSize(&w, &h).Ignore();
  // The region is top, left, bottom, right and is sized by the largest part, so both parts fit the
  // same place. For 256 x 256 it spans rows and columns 2 to 258.
  const u32 region[4] = {2, 2, 2 + h, 2 + w};
  d->SetRegion(region);
  if (d->PrepareConversion().failed()) {
    state.SkipWithError("PrepareConversion failed");
    return;
  }
  u32 part = 0;
  for (auto _ : state) {
    // DecodeRegion only starts a part; the work is done by repeating Step until the decoder is
    // idle, and both belong to the measured time.
    d->DecodeRegion(part, 0).Ignore();
    while (!d->IsIdle()) d->Step().Ignore();
    part ^= 1;
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSize * kSize));
}

void BM_WaveletBandDecodeTile(benchmark::State& state) {
  const std::vector<u8> file = WaveletFile();
  // The stream reads straight from the vector. File, stream, container and decoder are declared in
  // this order so that they are destroyed in reverse, each before what it depends on.
  CMemoryStream in(const_cast<u8*>(file.data()), static_cast<u32>(file.size()));
  CLockedContainer c;
  c.Open(&in).Ignore();
  CWaveletBandDecoder d(&c);
  RunDecoder(state, &d, &c, 6);
}
BENCHMARK(BM_WaveletBandDecodeTile)->Unit(benchmark::kMicrosecond);

void BM_LosslessBandDecodeTile(benchmark::State& state) {
  const std::vector<u8> file = IndexedFile();
  CMemoryStream in(const_cast<u8*>(file.data()), static_cast<u32>(file.size()));
  CLockedContainer c;
  c.Open(&in).Ignore();
  CLosslessBandDecoder d(&c);
  RunDecoder(state, &d, &c, 12);
}
BENCHMARK(BM_LosslessBandDecodeTile)->Unit(benchmark::kMicrosecond);

// The coder alone; argument 0 the whole stream, 1 a stream of the samples
// of passes 0 to 3 only (an eighth, the rest replicated).
void BM_DeflateDecode(benchmark::State& state) {
  std::vector<u8> photo = Photo();
  CPlaneBuffer src(8, kSize * kSize, photo.data());
  ImageView sv;
  sv.InitFromBuffer(Rect(0, 0, kSize, kSize), &src);
  CPagedMemoryStream coded;
  CByteStream* cs[] = {&coded};
  CDeflateChannelCoder coder;
  coder.Encode(sv, cs).Ignore();
  if (state.range(0) == 1) {
    // Re-code only the first eighth of the Adam7 order.
    CPagedMemoryStream inflated;
    coded.position = 0;
    CZlibStreamCoder zlib;
    zlib.Decompress(&coded, &inflated).Ignore();
    // 65536 / 8 = 8192 bytes remain. In each 8 x 8 block the first four Adam7 passes hold 1 + 1 +
    // 2 + 4 = 8 of the 64 samples, so the cut falls exactly on a pass boundary.
    inflated.end = kSize * kSize / 8;
    inflated.position = 0;
    // Emptied first, so that the shorter stream replaces the full one and does not follow it.
    coded.Reset();
    zlib.Compress(&inflated, &coded).Ignore();
  }
  CPlaneBuffer dst(8, kSize * kSize);
  dst.Allocate().Ignore();
  ImageView dv;
  dv.InitFromBuffer(Rect(0, 0, kSize, kSize), &dst);
  for (auto _ : state) {
    coder.Decode(cs, dv).Ignore();
    benchmark::DoNotOptimize(dst.data());
  }
  state.SetItemsProcessed(static_cast<int64_t>(state.iterations() * kSize * kSize));
}
BENCHMARK(BM_DeflateDecode)->Arg(0)->Arg(1)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();

/*
 * Turns a zlib-compressed RGB raster into pixels of a requested size, for the whole image or a
 * rectangle of it, as RGB, RGB with an opaque fourth byte, or palette indexes. The input, an
 * output size and a layout (plus a palette map for indexes) have to be set before DecodeRegion,
 * which otherwise answers kOutOfOrder. DecodeRegion inflates the raster on first use and keeps it
 * for later regions until End or the next accepted SetInput. RenderRgb then resamples it through
 * per-axis weight tables, and for indexes MapToPalette settles the palette and matches each pixel
 * to it. ReadPalette hands out the palette that this last step produced.
 */
#include "zep_decoder.h"

#include <zlib.h>

#include <cstdlib>
#include <cstring>

namespace vx::zep {
namespace {

// Weights of one axis are in 1/4096.
constexpr int kWeightBits = 12;
constexpr uint32_t kWeightOne = 1u << kWeightBits;
// Largest buffer the library makes (a 32-bit process).
constexpr uint64_t kMaxBuffer = uint64_t{1} << 30;

// A malloc'd array freed on scope exit.
template <typename T>
class Buffer {
 public:
  // A count of zero, a size above kMaxBuffer and a failed allocation all leave p_ null, so callers
  // need just one bool test. The zero fill matters: the histogram, the colour sums and the cache
  // keys start from it.
  explicit Buffer(uint64_t count) {
    if (count > 0 && count * sizeof(T) <= kMaxBuffer)
      p_ = static_cast<T*>(std::calloc(static_cast<size_t>(count), sizeof(T)));
  }
  // The destructor frees p_, so a copy would free the same block twice.
  Buffer(const Buffer&) = delete;
  Buffer& operator=(const Buffer&) = delete;
  ~Buffer() { std::free(p_); }
  T* get() const { return p_; }
  T& operator[](size_t i) const { return p_[i]; }
  explicit operator bool() const { return p_ != nullptr; }

 private:
  T* p_ = nullptr;
};

// The source samples and weights of output coordinates [first, first + count)
// of an axis of n source and m output samples: a box over the footprint when
// shrinking (or keeping the size), linear between the two nearest centres when
// enlarging. Every output sample depends only on its own coordinate.
struct AxisTaps {
  Buffer<int32_t> start;   // first source sample of each output sample
  Buffer<int32_t> offset;  // index of its first weight
  Buffer<int32_t> count;
  Buffer<uint16_t> weight;

  // Enlarging needs at most two weights per output sample. When shrinking, neighbouring footprints
  // meet without overlapping, so their weights number at most n.
  AxisTaps(uint32_t n, uint32_t m, int32_t length)
      : start(length), offset(length), count(length),
        weight(m > n ? uint64_t{2} * length : uint64_t{n} + length) {}

  bool ok() const { return start && offset && count && weight; }

  // The weights of each output sample sum to exactly 4096, which keeps flat areas at their exact
  // colour.
  void Build(uint32_t n, uint32_t m, int32_t first, int32_t length) {
    int32_t w = 0;
    for (int32_t k = 0; k < length; ++k) {
      const uint64_t i = static_cast<uint64_t>(first) + k;
      offset[k] = w;
      // For n = 10 and m = 4, sample 1 covers source samples 2 to 4 (10 / 4 = 2 up to 20 / 4 = 5,
      // exclusive). 4096 / 3 gives 1365 with 1 left over, so the weights are 1366, 1365 and 1365.
      if (m <= n) {
        const uint32_t lo = static_cast<uint32_t>(i * n / m);
        uint32_t hi = static_cast<uint32_t>((i + 1) * n / m);
        if (hi <= lo) hi = lo + 1;
        const uint32_t taps = hi - lo;
        const uint32_t each = kWeightOne / taps, extra = kWeightOne % taps;
        start[k] = static_cast<int32_t>(lo);
        count[k] = static_cast<int32_t>(taps);
        for (uint32_t t = 0; t < taps; ++t)
          weight[w++] = static_cast<uint16_t>(each + (t < extra ? 1 : 0));
      } else {
        // Centre of output sample i in source samples, times 4096.
        const int64_t p = ((2 * static_cast<int64_t>(i) + 1) * n - m) * int64_t{kWeightOne} /
                          (2 * static_cast<int64_t>(m));
        // Centres before the first source sample are clamped to it. For n = 2 and m = 4, sample 0
        // has p = -1024 and takes source 0 alone; sample 1 has p = 1024, giving weights 3072 and
        // 1024 on sources 0 and 1.
        int64_t i0 = p < 0 ? 0 : p >> kWeightBits;
        int64_t frac = p < 0 ? 0 : p & (kWeightOne - 1);
        // At the last source sample there is no right-hand neighbour; a second tap here would read
        // past the end of the row or raster.
        if (i0 >= n - 1) {
          i0 = n - 1;
          frac = 0;
        }
        start[k] = static_cast<int32_t>(i0);
        count[k] = frac ? 2 : 1;
        weight[w++] = static_cast<uint16_t>(kWeightOne - frac);
        if (frac) weight[w++] = static_cast<uint16_t>(frac);
      }
    }
  }
};

// Squared distance, at most 3 x 255 x 255 = 195,075; enough for comparing, so no root is taken.
uint32_t Distance(const uint8_t* a, const uint8_t* b) {
  const int dr = a[0] - b[0], dg = a[1] - b[1], db = a[2] - b[2];
  return static_cast<uint32_t>(dr * dr + dg * dg + db * db);
}

// Median cut over a 5-5-5 histogram of the image's colours: up to k colours
// written to out (three bytes each); returns how many.
int MedianCut(const uint8_t* rgb, uint64_t pixels, int k, uint8_t* out) {
  constexpr int kBins = 1 << 15;
  Buffer<uint32_t> hist(kBins);
  Buffer<uint64_t> sums(uint64_t{kBins} * 3);
  if (!hist || !sums || k <= 0) return 0;
  for (uint64_t i = 0; i < pixels; ++i) {
    const uint8_t* p = rgb + i * 3;
    // The top five bits of each channel form the bin: (255, 128, 8) gives 31, 16 and 1, hence
    // 31744 + 512 + 1 = 32257. The sums keep all eight bits, so the final averages are finer than
    // the bins.
    const int bin = ((p[0] >> 3) << 10) | ((p[1] >> 3) << 5) | (p[2] >> 3);
    // The count stops at its maximum, since wrapping to 0 would make a used bin look empty.
    if (hist[bin] < 0xFFFFFFFFu) ++hist[bin];
    for (int c = 0; c < 3; ++c) sums[bin * 3 + c] += p[c];
  }
  struct Box {
    int lo[3], hi[3];  // inclusive bin coordinates
    uint64_t count;
  };
  // Room for 256 boxes, so k must not exceed 256; MapToPalette passes at most one per palette
  // entry.
  Box boxes[256];
  auto count_of = [&](const Box& b) {
    uint64_t n = 0;
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl) n += hist[(r << 10) | (g << 5) | bl];
    return n;
  };
  // Shrink a box to the bins it uses.
  auto shrink = [&](Box* b) {
    int lo[3] = {31, 31, 31}, hi[3] = {0, 0, 0};
    for (int r = b->lo[0]; r <= b->hi[0]; ++r)
      for (int g = b->lo[1]; g <= b->hi[1]; ++g)
        for (int bl = b->lo[2]; bl <= b->hi[2]; ++bl) {
          if (!hist[(r << 10) | (g << 5) | bl]) continue;
          const int v[3] = {r, g, bl};
          for (int c = 0; c < 3; ++c) {
            if (v[c] < lo[c]) lo[c] = v[c];
            if (v[c] > hi[c]) hi[c] = v[c];
          }
        }
    std::memcpy(b->lo, lo, sizeof lo);
    std::memcpy(b->hi, hi, sizeof hi);
  };
  int n = 1;
  boxes[0] = {{0, 0, 0}, {31, 31, 31}, 0};
  boxes[0].count = count_of(boxes[0]);
  if (boxes[0].count == 0) return 0;
  shrink(&boxes[0]);
  while (n < k) {
    int best = -1;
    for (int i = 0; i < n; ++i) {
      const Box& b = boxes[i];
      // A box of a single bin cannot be cut. When only such boxes are left the loop ends early and
      // fewer than k colours come back.
      const bool splittable = b.hi[0] > b.lo[0] || b.hi[1] > b.lo[1] || b.hi[2] > b.lo[2];
      if (splittable && (best < 0 || b.count > boxes[best].count)) best = i;
    }
    if (best < 0) break;
    Box& b = boxes[best];
    // The longest side is cut; on equal lengths red goes before green and green before blue.
    int axis = 0;
    for (int c = 1; c < 3; ++c)
      if (b.hi[c] - b.lo[c] > b.hi[axis] - b.lo[axis]) axis = c;
    // The first plane along the axis at which half the pixels are reached.
    uint64_t acc = 0;
    // The loop stops short of the last plane, so the upper half always keeps at least that one.
    // With 1, 1 and 8 pixels on planes 4, 5 and 6, half is never reached and cut ends at 5,
    // leaving 2 pixels below and 8 above. As boxes are shrunk first, both end planes hold pixels
    // and neither half is empty.
    int cut = b.lo[axis];
    for (int v = b.lo[axis]; v < b.hi[axis]; ++v) {
      Box slab = b;
      slab.lo[axis] = slab.hi[axis] = v;
      acc += count_of(slab);
      cut = v;
      if (acc * 2 >= b.count) break;
    }
    // Copied before b is narrowed, because b refers to the box in the array and upper needs its
    // old upper bounds.
    Box upper = b;
    upper.lo[axis] = cut + 1;
    b.hi[axis] = cut;
    b.count = count_of(b);
    upper.count = count_of(upper);
    shrink(&b);
    shrink(&upper);
    boxes[n++] = upper;
  }
  for (int i = 0; i < n; ++i) {
    const Box& b = boxes[i];
    // The colour of a box is the mean of its pixels, rounded to nearest: a sum of 5 over 2 pixels
    // gives (5 + 1) / 2 = 3.
    uint64_t s[3] = {0, 0, 0};
    for (int r = b.lo[0]; r <= b.hi[0]; ++r)
      for (int g = b.lo[1]; g <= b.hi[1]; ++g)
        for (int bl = b.lo[2]; bl <= b.hi[2]; ++bl)
          for (int c = 0; c < 3; ++c) s[c] += sums[((r << 10) | (g << 5) | bl) * 3 + c];
    for (int c = 0; c < 3; ++c)
      out[i * 3 + c] = static_cast<uint8_t>(b.count ? (s[c] + b.count / 2) / b.count : 0);
  }
  return n;
}

}  // namespace

Decoder::~Decoder() { End(); }

// Drops only the inflated raster. Input and header stay set, so a later DecodeRegion inflates
// again from the same bytes.
void Decoder::End() {
  std::free(raster_);
  raster_ = nullptr;
}

// Keeps the pointer, not a copy: the caller's bytes must stay valid for as long as a decode may
// need to inflate them. A refused input leaves the previous one and its raster in place.
Status Decoder::SetInput(const uint8_t* data, uint32_t n) {
  if (!data && n) return kBadArgument;
  const HeaderParse p = zep::ParseHeader(data, data ? n : 0);
  if (p.status != kOk) return p.status;
  // The data given here is the whole input, so a header that wants more bytes counts as damage.
  if (p.state == HeaderState::kNeedMore) return kDamaged;
  End();
  input_ = data;
  input_bytes_ = n;
  header_ = p.header;
  described_ = true;
  return kOk;
}

Status Decoder::ParseHeader(const uint8_t* data, uint32_t n, int32_t* state, uint32_t* needed) {
  if ((!data && n) || !state || !needed) return kBadArgument;
  // The qualified name picks the namespace's function instead of this method. A header that is
  // still incomplete is no error here: the result is kOk, with the state and the bytes needed
  // telling the caller to come back with more, and header_ is left alone.
  const HeaderParse p = zep::ParseHeader(data, data ? n : 0);
  *state = 0;
  *needed = p.bytes_needed;
  if (p.status != kOk) return p.status;
  *state = static_cast<int32_t>(p.state);
  if (p.state != HeaderState::kNeedMore) {
    header_ = p.header;
    described_ = true;
  }
  return kOk;
}

// Reports the size stated in the header, which is held apart from the raster size that the
// resampling works from.
Status Decoder::GetImageSize(int32_t* width, int32_t* height, int32_t* bits) const {
  if (!width || !height || !bits) return kBadArgument;
  if (!described_) return kOutOfOrder;
  *width = static_cast<int32_t>(header_.stated_width);
  *height = static_cast<int32_t>(header_.stated_height);
  *bits = kBitsPerPixel;
  return kOk;
}

Status Decoder::GetRasterSize(int32_t* width, int32_t* height) const {
  if (!width || !height) return kBadArgument;
  if (!described_) return kOutOfOrder;
  *width = static_cast<int32_t>(header_.raster_width);
  *height = static_cast<int32_t>(header_.raster_height);
  return kOk;
}

Status Decoder::SetOutputSize(int32_t width, int32_t height) {
  if (width < 1 || height < 1 || width > static_cast<int32_t>(kMaxDimension) ||
      height > static_cast<int32_t>(kMaxDimension))
    return kBadArgument;
  // A non-zero out_width_ also serves as the sign that a size has been set.
  out_width_ = width;
  out_height_ = height;
  return kOk;
}

Status Decoder::GetOutputSize(int32_t* width, int32_t* height) const {
  if (!width || !height) return kBadArgument;
  if (!out_width_) return kOutOfOrder;
  *width = out_width_;
  *height = out_height_;
  return kOk;
}

// Three exact combinations are accepted; a refused one leaves the earlier layout in force.
Status Decoder::SetOutputFormat(int32_t code, int32_t a, int32_t b, int32_t c, int32_t d) {
  if (d != 0) return kBadArgument;
  if (code == 10 && a == 4 && b == 4 && c == 4) layout_ = Layout::kIndex;
  else if (code == 1 && a == 2 && b == 3 && c == 4) layout_ = Layout::kRgb;
  else if (code == 5 && a == 1 && b == 2 && c == 3) layout_ = Layout::kRgba;
  else return kBadArgument;
  return kOk;
}

// Nothing is stored: the one supported order is confirmed and others are refused.
Status Decoder::SetPaletteOrder(int32_t a, int32_t b, int32_t c, int32_t d) {
  return a == 1 && b == 2 && c == 3 && d == 4 ? kOk : kBadArgument;
}

// Flag 0 leaves an entry out, 1 fixes its colour as given and 2 lets the decoder choose it from
// the image. Everything is checked before the old map is overwritten, and entries from count on
// end up with flag 0.
Status Decoder::SetPaletteMap(const uint8_t* palette, const uint8_t* flags, int32_t count) {
  if (!palette || !flags || count < 1 || count > 256) return kBadArgument;
  bool any = false;
  for (int32_t i = 0; i < count; ++i) {
    if (flags[i] > 2) return kBadArgument;
    any |= flags[i] != 0;
  }
  if (!any) return kBadArgument;
  std::memset(map_, 0, sizeof map_);
  std::memset(flags_, 0, sizeof flags_);
  std::memcpy(map_, palette, static_cast<size_t>(count) * 3);
  std::memcpy(flags_, flags, static_cast<size_t>(count));
  palette_given_ = true;
  // ReadPalette refuses until an index decode has worked out a palette from the new map.
  in_use_valid_ = false;
  return kOk;
}

Status Decoder::SetProgressCallback(ProgressFn fn, uint32_t value) {
  progress_ = fn;
  progress_value_ = value;
  return kOk;
}

// Only the low byte of the callback's answer counts: 1 stops the decode, 0x100 does not.
bool Decoder::Progress(uint32_t percent) {
  return progress_ && (progress_(progress_value_, percent) & 0xFF) != 0;
}

Status Decoder::EnsureRaster() {
  if (raster_) return kOk;
  // Added in 64 bits, so that a large stated length cannot wrap round and pass the check.
  const uint64_t end = uint64_t{header_.header_length} + header_.data_length;
  if (end > input_bytes_) return kDamaged;
  const uint64_t raw = uint64_t{header_.raster_width} * header_.raster_height * 3;
  // Deflate expands at most 1,032 times: a raster the data cannot hold is
  // damage, found before anything is allocated for it.
  if (raw > uint64_t{header_.data_length} * 1032 + 64) return kDamaged;
  auto* raster = static_cast<uint8_t*>(std::malloc(static_cast<size_t>(raw)));
  if (!raster) return kNoMemory;
  z_stream z{};
  if (inflateInit(&z) != Z_OK) {
    std::free(raster);
    return kNoMemory;
  }
  z.next_in = const_cast<Bytef*>(input_ + header_.header_length);
  z.avail_in = header_.data_length;
  z.next_out = raster;
  z.avail_out = static_cast<uInt>(raw);
  // The whole output is at hand, so one call must finish the job. A short stream leaves avail_out
  // above 0 and a longer one never reaches Z_STREAM_END; both are refused.
  const int r = inflate(&z, Z_FINISH);
  const bool whole = r == Z_STREAM_END && z.avail_out == 0;
  inflateEnd(&z);
  if (!whole) {
    std::free(raster);
    return r == Z_MEM_ERROR ? kNoMemory : kDamaged;
  }
  // Set only once the raster is complete, so a failed attempt leaves it null and the next call
  // starts afresh.
  raster_ = raster;
  return kOk;
}

Status Decoder::RenderRgb(uint8_t* rgb, size_t stride, int32_t x, int32_t y, int32_t w,
                          int32_t h) {
  const uint32_t sw = header_.raster_width, sh = header_.raster_height;
  const auto ow = static_cast<uint32_t>(out_width_), oh = static_cast<uint32_t>(out_height_);
  AxisTaps tx(sw, ow, w), ty(sh, oh, h);
  Buffer<uint32_t> row(uint64_t{3} * w);
  Buffer<uint64_t> acc(uint64_t{3} * w);
  if (!tx.ok() || !ty.ok() || !row || !acc) return kNoMemory;
  // Taps are built from positions in the full output, so a region gets the same RGB values as that
  // part of a full decode.
  tx.Build(sw, ow, x, w);
  ty.Build(sh, oh, y, h);
  // About 32 progress reports per region: for h = 100 the step is 3, with one more report at the
  // last row. Below 64 rows, every row reports.
  const int32_t step = h / 32 > 0 ? h / 32 : 1;
  for (int32_t j = 0; j < h; ++j) {
    std::memset(acc.get(), 0, sizeof(uint64_t) * 3 * static_cast<size_t>(w));
    for (int32_t v = 0; v < ty.count[j]; ++v) {
      const uint8_t* src = raster_ + (static_cast<size_t>(ty.start[j]) + v) * sw * 3;
      const uint32_t wy = ty.weight[ty.offset[j] + v];
      for (int32_t i = 0; i < w; ++i) {
        uint32_t s[3] = {0, 0, 0};
        const uint8_t* p = src + static_cast<size_t>(tx.start[i]) * 3;
        const uint16_t* wx = &tx.weight[tx.offset[i]];
        for (int32_t u = 0; u < tx.count[i]; ++u, p += 3)
          for (int c = 0; c < 3; ++c) s[c] += wx[u] * p[c];
        for (int c = 0; c < 3; ++c) acc[i * 3 + c] += uint64_t{wy} * s[c];
      }
    }
    // Both axes' weights sum to 4096, so acc holds the colour times 1 << 24. Adding half of that
    // before the shift rounds to nearest, and the result cannot exceed 255.
    uint8_t* out = rgb + static_cast<size_t>(j) * stride;
    for (int32_t i = 0; i < 3 * w; ++i)
      out[i] = static_cast<uint8_t>((acc[i] + (uint64_t{1} << (2 * kWeightBits - 1))) >>
                                    (2 * kWeightBits));
    if ((j + 1) % step == 0 || j + 1 == h) {
      // On a stop, the rows finished so far remain in the output buffer.
      if (Progress(static_cast<uint32_t>((int64_t{j} + 1) * 100 / h))) return kStopped;
    }
  }
  return kOk;
}

Status Decoder::MapToPalette(const uint8_t* rgb, int32_t w, int32_t h, uint8_t* out,
                             size_t row_bytes) {
  // Fixed entries as given; chosen entries from the image's colours.
  bool used[256] = {};
  int chosen_slots[256];
  int k = 0;
  std::memset(in_use_, 0, sizeof in_use_);
  for (int i = 0; i < 256; ++i) {
    if (flags_[i] == 1) {
      std::memcpy(in_use_ + i * 3, map_ + i * 3, 3);
      used[i] = true;
    } else if (flags_[i] == 2) {
      chosen_slots[k++] = i;
    }
  }
  // The colours come from the rendered region alone, so separate regions of one image can get
  // different palettes. Slots that MedianCut does not fill stay black and out of used, so no pixel
  // is matched to them.
  if (k > 0) {
    uint8_t chosen[256 * 3];
    const int got = MedianCut(rgb, uint64_t{static_cast<uint32_t>(w)} * static_cast<uint32_t>(h),
                              k, chosen);
    for (int i = 0; i < got; ++i) {
      std::memcpy(in_use_ + chosen_slots[i] * 3, chosen + i * 3, 3);
      used[chosen_slots[i]] = true;
    }
  }
  int entries[256], n = 0;
  for (int i = 0; i < 256; ++i)
    if (used[i]) entries[n++] = i;
  if (n == 0) {  // an empty image with only chosen entries
    entries[n++] = chosen_slots[0];
    used[chosen_slots[0]] = true;
  }
  in_use_valid_ = true;
  // Nearest entry, lowest index on ties, through a direct-mapped cache.
  constexpr uint32_t kCache = 1 << 12;
  Buffer<uint32_t> cache_key(kCache);  // colour + 1, so that an empty slot never matches
  Buffer<uint8_t> cache_index(kCache);
  if (!cache_key || !cache_index) return kNoMemory;
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* p = rgb + static_cast<size_t>(j) * w * 3;
    uint8_t* o = out + static_cast<size_t>(j) * row_bytes;
    for (int32_t i = 0; i < w; ++i, p += 3) {
      const uint32_t key = ((uint32_t{p[0]} << 16) | (p[1] << 8) | p[2]) + 1;
      // The shift by 20 leaves 12 bits, exactly the slots of kCache; the two must change together.
      // Colours sharing a slot just replace each other, as the full key is compared before the
      // index is used.
      const uint32_t slot = (key * 2654435761u) >> 20;
      if (cache_key[slot] == key) {
        o[i] = cache_index[slot];
        continue;
      }
      int best = entries[0];
      uint32_t best_d = Distance(p, in_use_ + best * 3);
      // An exact match has distance 0 and ends the search early.
      for (int e = 1; e < n && best_d; ++e) {
        const uint32_t d = Distance(p, in_use_ + entries[e] * 3);
        if (d < best_d) {
          best_d = d;
          best = entries[e];
        }
      }
      o[i] = static_cast<uint8_t>(best);
      cache_key[slot] = key;
      cache_index[slot] = static_cast<uint8_t>(best);
    }
  }
  return kOk;
}

Status Decoder::DecodeRegion(uint8_t* out, int32_t x, int32_t y, int32_t w, int32_t h,
                             int32_t row_bytes) {
  if (!input_ || !out_width_ || layout_ == Layout::kNone ||
      (layout_ == Layout::kIndex && !palette_given_))
    return kOutOfOrder;
  // Four zeros ask for the whole output. The bounds are tested by subtraction because x + w could
  // overflow: with width 100, x = 90 and w = 20, 20 > 10 is refused.
  if (x == 0 && y == 0 && w == 0 && h == 0) {
    w = out_width_;
    h = out_height_;
  } else if (x < 0 || y < 0 || w < 1 || h < 1 || w > out_width_ - x || h > out_height_ - y) {
    return kBadArgument;
  }
  const int32_t bpp = layout_ == Layout::kIndex ? 1 : layout_ == Layout::kRgb ? 3 : 4;
  // Rows may be longer than the pixels need; the extra bytes at their ends are not written.
  if (!out || row_bytes < 0 || int64_t{row_bytes} < int64_t{w} * bpp) return kBadArgument;
  if (Status s = EnsureRaster(); s != kOk) return s;
  const auto rows = static_cast<size_t>(row_bytes);
  if (layout_ == Layout::kRgb) return RenderRgb(out, rows, x, y, w, h);
  // The other layouts go through a tightly packed RGB copy, which MapToPalette relies on when it
  // walks the pixels. A region whose copy would exceed kMaxBuffer ends in kNoMemory.
  Buffer<uint8_t> rgb(uint64_t{3} * static_cast<uint32_t>(w) * static_cast<uint32_t>(h));
  if (!rgb) return kNoMemory;
  const size_t stride = static_cast<size_t>(w) * 3;
  if (Status s = RenderRgb(rgb.get(), stride, x, y, w, h); s != kOk) return s;
  if (layout_ == Layout::kIndex) return MapToPalette(rgb.get(), w, h, out, rows);
  for (int32_t j = 0; j < h; ++j) {
    const uint8_t* p = rgb.get() + j * stride;
    uint8_t* o = out + j * rows;
    for (int32_t i = 0; i < w; ++i, p += 3, o += 4) {
      o[0] = p[0];
      o[1] = p[1];
      o[2] = p[2];
      o[3] = 255;
    }
  }
  return kOk;
}

// Copies the full table, so out needs room for all of it; entries not in use read as zeros.
Status Decoder::ReadPalette(uint8_t* out) const {
  if (!out) return kBadArgument;
  if (!in_use_valid_) return kOutOfOrder;
  std::memcpy(out, in_use_, sizeof in_use_);
  return kOk;
}

}  // namespace vx::zep

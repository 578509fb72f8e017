#include "testsupport/png.h"

#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport/corpus.h"

namespace vx::test {
namespace {

uint32_t Be32(const uint8_t* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
}

bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  std::fclose(f);
  return true;
}

int Paeth(int a, int b, int c) {
  const int p = a + b - c;
  const int pa = std::abs(p - a), pb = std::abs(p - b), pc = std::abs(p - c);
  if (pa <= pb && pa <= pc) return a;
  return pb <= pc ? b : c;
}

// Undoes the row filters of one (sub)image in place; rows are 1 + stride
// bytes, bpp the filter's bytes per pixel.
bool Unfilter(uint8_t* data, size_t rows, size_t stride, size_t bpp) {
  std::vector<uint8_t> zero(stride, 0);
  const uint8_t* prev = zero.data();
  for (size_t y = 0; y < rows; ++y) {
    uint8_t* row = data + y * (stride + 1);
    const int filter = row[0];
    uint8_t* cur = row + 1;
    for (size_t i = 0; i < stride; ++i) {
      const int a = i >= bpp ? cur[i - bpp] : 0;
      const int b = prev[i];
      const int c = i >= bpp ? prev[i - bpp] : 0;
      switch (filter) {
        case 0: break;
        case 1: cur[i] = static_cast<uint8_t>(cur[i] + a); break;
        case 2: cur[i] = static_cast<uint8_t>(cur[i] + b); break;
        case 3: cur[i] = static_cast<uint8_t>(cur[i] + ((a + b) >> 1)); break;
        case 4: cur[i] = static_cast<uint8_t>(cur[i] + Paeth(a, b, c)); break;
        default: return false;
      }
    }
    prev = cur;
  }
  return true;
}

struct Header {
  uint32_t width, height;
  int depth, color, interlace;
  int samples;  // samples per pixel in the file
};

// Sample s (0-based) of a pixel x of an unfiltered row, scaled to 8 bits.
int SampleAt(const uint8_t* row, const Header& h, size_t x, int s) {
  const size_t index = x * h.samples + s;
  if (h.depth == 8) return row[index];
  if (h.depth == 16) return row[index * 2];
  const size_t bit = index * h.depth;
  const int v = (row[bit / 8] >> (8 - h.depth - bit % 8)) & ((1 << h.depth) - 1);
  if (h.color == 3) return v;  // palette index
  return v * 255 / ((1 << h.depth) - 1);
}

}  // namespace

bool LoadPng(const std::string& path, Image* out) {
  std::vector<uint8_t> file;
  if (!ReadFile(path, &file) || file.size() < 8) return false;
  static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  if (std::memcmp(file.data(), kSig, 8) != 0) return false;

  Header h{};
  bool have_header = false;
  std::vector<uint8_t> idat, palette, trns;
  for (size_t pos = 8; pos + 12 <= file.size();) {
    const uint32_t len = Be32(&file[pos]);
    if (len > file.size() - pos - 12) return false;
    const uint8_t* type = &file[pos + 4];
    const uint8_t* body = &file[pos + 8];
    if (!std::memcmp(type, "IHDR", 4) && len >= 13) {
      h.width = Be32(body);
      h.height = Be32(body + 4);
      h.depth = body[8];
      h.color = body[9];
      h.interlace = body[12];
      have_header = true;
    } else if (!std::memcmp(type, "PLTE", 4)) {
      palette.assign(body, body + len);
    } else if (!std::memcmp(type, "tRNS", 4)) {
      trns.assign(body, body + len);
    } else if (!std::memcmp(type, "IDAT", 4)) {
      idat.insert(idat.end(), body, body + len);
    } else if (!std::memcmp(type, "IEND", 4)) {
      break;
    }
    pos += 12 + len;
  }
  if (!have_header || h.width == 0 || h.height == 0 || h.width > 65536 || h.height > 65536)
    return false;
  switch (h.color) {
    case 0: h.samples = 1; break;
    case 2: h.samples = 3; break;
    case 3: h.samples = 1; break;
    case 4: h.samples = 2; break;
    case 6: h.samples = 4; break;
    default: return false;
  }
  const size_t bits_per_pixel = static_cast<size_t>(h.samples) * h.depth;
  const size_t bpp = std::max<size_t>(1, bits_per_pixel / 8);

  // Pass geometry: Adam7 when interlaced, else one pass.
  struct Pass { int x0, y0, dx, dy; };
  static const Pass kAdam7[7] = {{0, 0, 8, 8}, {4, 0, 8, 8}, {0, 4, 4, 8}, {2, 0, 4, 4},
                                 {0, 2, 2, 4}, {1, 0, 2, 2}, {0, 1, 1, 2}};
  static const Pass kSingle[1] = {{0, 0, 1, 1}};
  const Pass* passes = h.interlace ? kAdam7 : kSingle;
  const int pass_count = h.interlace ? 7 : 1;

  size_t raw_size = 0;
  for (int p = 0; p < pass_count; ++p) {
    const size_t pw = (h.width - passes[p].x0 + passes[p].dx - 1) / passes[p].dx;
    const size_t ph = (h.height - passes[p].y0 + passes[p].dy - 1) / passes[p].dy;
    if (pw && ph) raw_size += ph * (1 + (pw * bits_per_pixel + 7) / 8);
  }
  std::vector<uint8_t> raw(raw_size);
  uLongf raw_len = static_cast<uLongf>(raw_size);
  if (uncompress(raw.data(), &raw_len, idat.data(), static_cast<uLong>(idat.size())) != Z_OK ||
      raw_len != raw_size)
    return false;

  const bool palette_alpha = h.color == 3 && !trns.empty();
  out->width = static_cast<int>(h.width);
  out->height = static_cast<int>(h.height);
  out->channels = h.color == 3 ? (palette_alpha ? 4 : 3) : h.samples;
  out->pixels.assign(static_cast<size_t>(h.width) * h.height * out->channels, 0);

  uint8_t* data = raw.data();
  for (int p = 0; p < pass_count; ++p) {
    const size_t pw = (h.width - passes[p].x0 + passes[p].dx - 1) / passes[p].dx;
    const size_t ph = (h.height - passes[p].y0 + passes[p].dy - 1) / passes[p].dy;
    if (!pw || !ph) continue;
    const size_t stride = (pw * bits_per_pixel + 7) / 8;
    if (!Unfilter(data, ph, stride, bpp)) return false;
    for (size_t y = 0; y < ph; ++y) {
      const uint8_t* row = data + y * (stride + 1) + 1;
      for (size_t x = 0; x < pw; ++x) {
        const size_t ox = passes[p].x0 + x * passes[p].dx;
        const size_t oy = passes[p].y0 + y * passes[p].dy;
        uint8_t* px = &out->pixels[(oy * h.width + ox) * out->channels];
        if (h.color == 3) {
          const size_t i = static_cast<size_t>(SampleAt(row, h, x, 0));
          for (int c = 0; c < 3; ++c) px[c] = 3 * i + c < palette.size() ? palette[3 * i + c] : 0;
          if (palette_alpha) px[3] = i < trns.size() ? trns[i] : 255;
        } else {
          for (int c = 0; c < h.samples; ++c) px[c] = static_cast<uint8_t>(SampleAt(row, h, x, c));
        }
      }
    }
    data += ph * (stride + 1);
  }
  return true;
}

bool LoadCorpusImage(const std::string& name, Image* out) { return LoadPng(CorpusPath(name), out); }

std::vector<std::string> CorpusPngNames() {
  return {"astronaut.png", "brick.png",  "camera.png",  "cell.png",   "chelsea.png",
          "coffee.png",    "coins.png",  "color.png",   "grass.png",  "gravel.png",
          "horse.png",     "ihc.png",    "logo.png",    "moon.png",   "motorcycle_left.png",
          "page.png",      "palette_color.png",         "text.png"};
}

}  // namespace vx::test

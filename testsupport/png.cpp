/*
 * Converts between PNG bytes and Image pixels in memory with the stb libraries, while ReadFile and
 * SavePng do the file access. Loading reads the whole file before decoding. Saving encodes
 * completely before opening the target, so a failed encode leaves an existing file untouched.
 */
#include "testsupport/png.h"

#include <zlib.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "testsupport/corpus.h"

namespace {

// stb_image_write deflates through zlib (smaller files than its own coder).
unsigned char* ZlibCompress(unsigned char* data, int size, int* out_size, int quality) {
  // n goes in as the capacity, zlib's worst case, and comes back as the compressed length.
  uLongf n = compressBound(static_cast<uLong>(size));
  // stb_image_write releases the returned buffer with free by default, so it has to come from
  // malloc.
  auto* out = static_cast<unsigned char*>(std::malloc(n));
  if (out == nullptr) return nullptr;
  const int level = quality < 0 || quality > 9 ? Z_DEFAULT_COMPRESSION : quality;
  if (compress2(out, &n, data, static_cast<uLong>(size), level) != Z_OK) {
    std::free(out);
    return nullptr;
  }
  *out_size = static_cast<int>(n);
  return out;
}

}  // namespace

#define STBI_ONLY_PNG
#define STBI_NO_STDIO
#define STB_IMAGE_IMPLEMENTATION
#include <stb_image.h>

#define STBI_WRITE_NO_STDIO
#define STBIW_ZLIB_COMPRESS ZlibCompress
#define STB_IMAGE_WRITE_IMPLEMENTATION
#include <stb_image_write.h>

namespace vx::test {
namespace {

bool ReadFile(const std::string& path, std::vector<uint8_t>* data) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  uint8_t buf[65536];
  size_t n;
  while ((n = std::fread(buf, 1, sizeof buf, f)) > 0) data->insert(data->end(), buf, buf + n);
  // fread returns 0 both at the end and on an error; ferror tells them apart, so a partial read
  // fails.
  const bool ok = !std::ferror(f);
  std::fclose(f);
  return ok;
}

void AppendBytes(void* context, void* data, int size) {
  auto* out = static_cast<std::vector<uint8_t>*>(context);
  const auto* p = static_cast<const uint8_t*>(data);
  out->insert(out->end(), p, p + size);
}

}  // namespace

bool DecodePng(const uint8_t* data, size_t size, Image* out) {
  static const uint8_t kSig[8] = {137, 80, 78, 71, 13, 10, 26, 10};
  // stb takes the length as an int, so larger inputs are refused before the cast below.
  if (size < 8 || size > 0x7FFFFFFF || std::memcmp(data, kSig, 8) != 0) return false;
  int w = 0, h = 0, n = 0;
  stbi_uc* px = stbi_load_from_memory(data, static_cast<int>(size), &w, &h, &n, 0);
  if (px == nullptr) return false;
  out->width = w;
  out->height = h;
  out->channels = n;
  out->pixels.assign(px, px + static_cast<size_t>(w) * h * n);
  stbi_image_free(px);
  return true;
}

bool LoadPng(const std::string& path, Image* out) {
  std::vector<uint8_t> file;
  return ReadFile(path, &file) && DecodePng(file.data(), file.size(), out);
}

bool EncodePng(const Image& image, std::vector<uint8_t>* out) {
  out->clear();
  // stb reads height rows of width * channels bytes without knowing the buffer's size, so the size
  // must match exactly: 10 x 4 with 3 channels needs 120 bytes. A row must also fit the int
  // stride.
  if (image.width <= 0 || image.height <= 0 || image.channels < 1 || image.channels > 4 ||
      image.pixels.size() != static_cast<size_t>(image.width) * image.height * image.channels ||
      static_cast<size_t>(image.width) * image.channels > 0x7FFFFFFF)
    return false;
  return stbi_write_png_to_func(AppendBytes, out, image.width, image.height, image.channels,
                                image.pixels.data(), image.width * image.channels) != 0;
}

bool SavePng(const std::string& path, const Image& image) {
  std::vector<uint8_t> bytes;
  if (!EncodePng(image, &bytes)) return false;
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  const bool ok = std::fwrite(bytes.data(), 1, bytes.size(), f) == bytes.size();
  // fclose comes first so the file is closed even after a short write; its result counts because
  // buffered bytes may fail only when flushed.
  return std::fclose(f) == 0 && ok;
}

bool LoadCorpusImage(const std::string& name, Image* out) { return LoadPng(CorpusPath(name), out); }

std::vector<std::string> CorpusPngNames() {
  return {"astronaut.png", "brick.png",  "camera.png",  "cell.png",   "chelsea.png",
          "coffee.png",    "coins.png",  "color.png",   "grass.png",  "gravel.png",
          "horse.png",     "ihc.png",    "logo.png",    "moon.png",   "motorcycle_left.png",
          "page.png",      "palette_color.png",         "text.png"};
}

}  // namespace vx::test

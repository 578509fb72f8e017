// Writes ZEP files (the format of the stand-in decoder library,
// platform/zepdec/README.md) from PNG images, for tests and demonstrations.
//
//   zep_samples [options] <input.png | corpus file name> <output.zep>
//     --unstated         leave the output size open (the decoder settles it)
//     --header-bytes N   make the header N bytes long (at least 32)
//     --version V        write format version V (2 is current)
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "testsupport/png.h"
#include "zep_writer.h"

namespace {

int Usage() {
  std::fprintf(stderr,
               "usage: zep_samples [--unstated] [--header-bytes N] [--version V] "
               "<input.png | corpus name> <output.zep>\n");
  return 2;
}

bool ParseNumber(const char* text, unsigned long max, unsigned long* out) {
  char* end = nullptr;
  const unsigned long v = std::strtoul(text, &end, 10);
  if (end == text || *end || v > max) return false;
  *out = v;
  return true;
}

}  // namespace

int main(int argc, char** argv) {
  vx::zep::WriteOptions options;
  int i = 1;
  for (; i < argc && std::strncmp(argv[i], "--", 2) == 0; ++i) {
    unsigned long v = 0;
    if (std::strcmp(argv[i], "--unstated") == 0) {
      options.state_size = false;
    } else if (std::strcmp(argv[i], "--header-bytes") == 0 && i + 1 < argc &&
               ParseNumber(argv[i + 1], 1u << 30, &v) && v >= 32) {
      options.header_length = static_cast<uint32_t>(v);
      ++i;
    } else if (std::strcmp(argv[i], "--version") == 0 && i + 1 < argc &&
               ParseNumber(argv[i + 1], 65535, &v)) {
      options.version = static_cast<uint16_t>(v);
      ++i;
    } else {
      return Usage();
    }
  }
  if (argc - i != 2) return Usage();
  const std::string input = argv[i], output = argv[i + 1];
  vx::test::Image image;
  if (!vx::test::LoadPng(input, &image) && !vx::test::LoadCorpusImage(input, &image)) {
    std::fprintf(stderr, "zep_samples: cannot read %s as PNG\n", input.c_str());
    return 1;
  }
  // Grey becomes RGB; alpha is laid over white.
  std::vector<uint8_t> rgb(size_t(image.width) * image.height * 3);
  for (int y = 0; y < image.height; ++y)
    for (int x = 0; x < image.width; ++x) {
      const bool grey = image.channels < 3;
      const int alpha = image.channels == 2 ? image.at(x, y, 1)
                        : image.channels == 4 ? image.at(x, y, 3)
                                              : 255;
      for (int c = 0; c < 3; ++c) {
        const int v = image.at(x, y, grey ? 0 : c);
        rgb[(size_t(y) * image.width + x) * 3 + c] =
            static_cast<uint8_t>((v * alpha + 255 * (255 - alpha) + 127) / 255);
      }
    }
  std::vector<uint8_t> file;
  if (!vx::zep::WriteZep(rgb.data(), static_cast<uint32_t>(image.width),
                         static_cast<uint32_t>(image.height), options, &file)) {
    std::fprintf(stderr, "zep_samples: the image cannot be written as ZEP\n");
    return 1;
  }
  FILE* f = std::fopen(output.c_str(), "wb");
  const bool ok = f && std::fwrite(file.data(), 1, file.size(), f) == file.size();
  if (f && std::fclose(f) != 0) return 1;
  if (!ok) {
    std::fprintf(stderr, "zep_samples: cannot write %s\n", output.c_str());
    return 1;
  }
  std::printf("%s: %d x %d, %zu bytes\n", output.c_str(), image.width, image.height, file.size());
  return 0;
}

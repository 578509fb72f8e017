// libFuzzer target of the stand-in ZEP decoder: header parsing at every
// length, then a small decode of each layout. The first two bytes choose the
// output size and region; the rest is the file.
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <vector>

#include "zep_decoder.h"
#include "zep_format.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 2) return 0;
  const int32_t w = 1 + data[0] % 48, h = 1 + data[1] % 48;
  const uint8_t* file = data + 2;
  const auto n = static_cast<uint32_t>(size - 2);
  for (uint32_t k = 0; k <= n; k += 1 + k / 8) {
    bool is_zep = false;
    vx::zep::ParseHeader(file, k);
    vx::zep::ProbeMagic(file, k, &is_zep);
  }
  vx::zep::Decoder d;
  if (d.SetInput(file, n) != vx::zep::kOk || d.SetOutputSize(w, h) != vx::zep::kOk) return 0;
  std::vector<uint8_t> out(static_cast<size_t>(w) * h * 4);
  uint8_t palette[768] = {}, flags[256];
  std::memset(flags, 2, sizeof flags);
  flags[0] = 1;
  d.SetPaletteMap(palette, flags, 256);
  const int32_t layouts[3][4] = {{1, 2, 3, 4}, {5, 1, 2, 3}, {10, 4, 4, 4}};
  for (const auto& l : layouts) {
    if (d.SetOutputFormat(l[0], l[1], l[2], l[3], 0) != vx::zep::kOk) return 0;
    d.DecodeRegion(out.data(), 0, 0, 0, 0, w * 4);
    d.DecodeRegion(out.data(), w / 2, h / 3, w - w / 2, h - h / 3, w * 4);
  }
  d.ReadPalette(palette);
  return 0;
}

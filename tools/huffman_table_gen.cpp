// Generates the 81 context tables of the coefficient coder from the image
// corpus (see tools/README.md).
//
//   huffman_table_gen                 codes the corpus and reports its size
//   huffman_table_gen <codec/format/coding>  also writes static_huffman_tables.cpp and
//                                     static_huffman_counts.inc there
//
// Every PNG of the corpus is cut into 256 x 256 tiles (edge tiles padded to
// multiples of 8 by repeating the last row and column), converted to the
// coder's working format (grey as is, RGB as Y, U, V of the reversible colour
// transform, alpha as a band of its own with lowest plane 2), transformed and
// coded losslessly with the tables compiled in, counting every tree-address
// symbol under its table index. The symbols do not depend on the code
// lengths, so the counts are the same whatever tables are compiled in. Each
// table is then designed from its counts (DesignStaticTable).
#include <algorithm>
#include <cinttypes>
#include <cstdio>
#include <memory>
#include <string>
#include <vector>

#include "format/coding/coef_plane_coder.h"
#include "format/coding/huffman_table_design.h"
#include "format/coding/static_huffman_tables.h"
#include "format/coding/wavelet_transform.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/sample_buffer.h"
#include "testsupport/png.h"

namespace {

using namespace vx;

constexpr u32 kTile = 256;
constexpr size_t kCounts = kStaticTableCount * kTreeSymbolCount;

struct ImageResult {
  std::string name;
  u64 pixels = 0;
  u64 bytes = 0;
  std::vector<u64> counts = std::vector<u64>(kCounts, 0);
};

// Codes one image; false when it cannot be read.
bool CodeImage(const std::string& name, ImageResult* result) {
  test::Image image;
  if (!test::LoadCorpusImage(name, &image)) return false;
  result->name = name;
  result->pixels = static_cast<u64>(image.width) * image.height;
  const u32 w = static_cast<u32>(image.width);
  const u32 h = static_cast<u32>(image.height);
  const u16 ch = static_cast<u16>(image.channels);
  const bool alpha = ch == 2 || ch == 4;
  CPlanarBuffer buffer(ch, static_cast<i16>(-16), kTile * kTile);
  if (buffer.Allocate().failed()) return false;
  CLiftingFilter filter;
  CWaveletTransform transform(&filter);
  if (transform.Prepare(kTile, kTile).failed()) return false;
  CCoefPlaneCoder coder;
  coder.SetSize(kTile, kTile);
  if (coder.Allocate().failed()) return false;
  if (alpha) coder.SetLowestPlane(static_cast<u16>(ch - 1), 2);
  coder.SetSymbolCounter(result->counts.data());
  for (u32 ty = 0; ty < h; ty += kTile) {
    for (u32 tx = 0; tx < w; tx += kTile) {
      const u32 tw = std::min(kTile, w - tx);
      const u32 th = std::min(kTile, h - ty);
      const u32 pw = (tw + 7) / 8 * 8;
      const u32 ph = (th + 7) / 8 * 8;
      ImageView view;
      view.Init(Rect(0, 0, static_cast<i32>(ph), static_cast<i32>(pw)), &buffer,
                static_cast<i32>(pw * 2), ph, ch, nullptr, 0);
      for (u32 y = 0; y < ph; ++y) {
        for (u32 x = 0; x < pw; ++x) {
          const int sx = static_cast<int>(tx + std::min(x, tw - 1));
          const int sy = static_cast<int>(ty + std::min(y, th - 1));
          i16 v[4];
          if (ch == 3) {
            const int r = image.at(sx, sy, 0), g = image.at(sx, sy, 1), b = image.at(sx, sy, 2);
            v[0] = static_cast<i16>((r + 2 * g + b + 3) >> 2);
            v[1] = static_cast<i16>(g - r);
            v[2] = static_cast<i16>(g - b);
          } else {
            for (u16 c = 0; c < ch; ++c) v[c] = static_cast<i16>(image.at(sx, sy, c));
          }
          for (u16 c = 0; c < ch; ++c) {
            auto* p = reinterpret_cast<i16*>(
                view.SampleAddress(c, static_cast<i32>(x), static_cast<i32>(y)));
            *p = v[c];
          }
        }
      }
      if (transform.Forward(view).failed()) return false;
      std::vector<std::unique_ptr<CPagedMemoryStream>> streams;
      std::vector<CByteStream*> ptrs;
      for (u16 c = 0; c < ch; ++c) {
        streams.push_back(std::make_unique<CPagedMemoryStream>());
        ptrs.push_back(streams.back().get());
      }
      if (coder.Encode(view, ptrs.data()).failed()) return false;
      for (const auto& s : streams) result->bytes += s->end;
    }
  }
  return true;
}

// Bits the tree-address symbols of these counts take with the given tables.
u64 SymbolBits(const std::vector<u64>& counts, const StaticHuffmanTable* tables) {
  u64 bits = 0;
  for (u32 t = 0; t < kStaticTableCount; ++t) {
    u32 length[kTreeSymbolCount] = {};
    u32 k = 0;
    for (u32 l = 1; l <= 16; ++l) {
      for (u32 i = 0; i < tables[t].counts[l]; ++i) length[tables[t].symbols[k++]] = l;
    }
    for (u32 s = 0; s < kTreeSymbolCount; ++s) bits += counts[t * kTreeSymbolCount + s] * length[s];
  }
  return bits;
}

bool WriteTables(const std::string& path, const std::vector<StaticHuffmanTable>& tables,
                 const std::string& report) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f,
               "// Generated by tools/huffman_table_gen from the image corpus (../shared/corpus);\n"
               "// do not edit. Regenerate with: huffman_table_gen codec/format/coding (see\n"
               "// tools/README.md). The symbol counts it used are in static_huffman_counts.inc.\n"
               "//\n"
               "// The 81 context tables of the tree-address items (part of the file format):\n"
               "// MaxCodeLength, codes per length 0 to 16, the 238 symbols in code order.\n"
               "//\n%s"
               "#include \"format/coding/static_huffman_tables.h\"\n\nnamespace vx {\n\n"
               "const StaticHuffmanTable kStaticHuffmanTables[kStaticTableCount] = {\n",
               report.c_str());
  for (u32 t = 0; t < tables.size(); ++t) {
    std::fprintf(f, "    // table %u\n    {%u,\n     {", t, tables[t].max_code_length);
    for (u32 l = 0; l <= 16; ++l) std::fprintf(f, "%s%u", l ? ", " : "", tables[t].counts[l]);
    std::fprintf(f, "},\n     {");
    for (u32 i = 0; i < kTreeSymbolCount; ++i) {
      if (i != 0 && i % 20 == 0) std::fprintf(f, ",\n      ");
      std::fprintf(f, "%s%u", i % 20 ? ", " : "", tables[t].symbols[i]);
    }
    std::fprintf(f, "}},\n");
  }
  std::fprintf(f, "};\n\n}  // namespace vx\n");
  return std::fclose(f) == 0;
}

bool WriteCounts(const std::string& path, const std::vector<u64>& counts) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (f == nullptr) return false;
  std::fprintf(f,
               "// Generated by tools/huffman_table_gen: how often each tree-address symbol\n"
               "// (0 to 237) was coded under each context table (0 to 80) over the image\n"
               "// corpus; the input of static_huffman_tables.cpp. Included by its test.\n");
  for (u32 t = 0; t < kStaticTableCount; ++t) {
    std::fprintf(f, "{");
    for (u32 s = 0; s < kTreeSymbolCount; ++s) {
      if (s != 0 && s % 16 == 0) std::fprintf(f, ",\n ");
      std::fprintf(f, "%s%" PRIu64, s % 16 ? "," : "", counts[t * kTreeSymbolCount + s]);
    }
    std::fprintf(f, "},\n");
  }
  return std::fclose(f) == 0;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<ImageResult> results;
  std::vector<u64> total(kCounts, 0);
  for (const std::string& name : test::CorpusPngNames()) {
    ImageResult r;
    if (!CodeImage(name, &r)) {
      std::fprintf(stderr, "cannot code %s\n", name.c_str());
      return 1;
    }
    for (size_t i = 0; i < kCounts; ++i) total[i] += r.counts[i];
    results.push_back(std::move(r));
  }
  std::vector<StaticHuffmanTable> tables(kStaticTableCount);
  for (u32 t = 0; t < kStaticTableCount; ++t) {
    if (DesignStaticTable(t, total.data() + t * kTreeSymbolCount, &tables[t]).failed()) {
      std::fprintf(stderr, "cannot design table %u\n", t);
      return 1;
    }
  }
  bool same = true;
  for (u32 t = 0; t < kStaticTableCount; ++t) {
    const StaticHuffmanTable& a = tables[t];
    const StaticHuffmanTable& b = kStaticHuffmanTables[t];
    same = same && a.max_code_length == b.max_code_length &&
           std::equal(a.counts, a.counts + 17, b.counts) &&
           std::equal(a.symbols, a.symbols + kTreeSymbolCount, b.symbols);
  }
  // Sizes with the compiled-in tables, and with the new ones (the symbol
  // bits exchanged; exact up to the last byte of each stream).
  std::string report =
      "// Coded size of the corpus with these tables (lossless, 256 x 256 tiles),\n"
      "// bits per pixel of all channels together:\n"
      "//   image                  bpp\n";
  u64 all_bits = 0, all_pixels = 0;
  for (const ImageResult& r : results) {
    const i64 bits = static_cast<i64>(r.bytes * 8) -
                     static_cast<i64>(SymbolBits(r.counts, kStaticHuffmanTables)) +
                     static_cast<i64>(SymbolBits(r.counts, tables.data()));
    all_bits += static_cast<u64>(bits);
    all_pixels += r.pixels;
    char line[128];
    std::snprintf(line, sizeof(line), "//   %-22s %6.3f\n", r.name.c_str(),
                  static_cast<double>(bits) / static_cast<double>(r.pixels));
    report += line;
    std::printf("%-22s %8" PRIu64 " pixels %9" PRIu64 " bytes now  %6.3f bpp now  %6.3f bpp new\n",
                r.name.c_str(), r.pixels, r.bytes, r.bytes * 8.0 / static_cast<double>(r.pixels),
                static_cast<double>(bits) / static_cast<double>(r.pixels));
  }
  char line[128];
  std::snprintf(line, sizeof(line), "//   %-22s %6.3f\n", "all",
                all_bits / static_cast<double>(all_pixels));
  report += line;
  report += "//\n";
  std::printf("all: %.3f bpp with the new tables; compiled-in tables %s the generated ones\n",
              all_bits / static_cast<double>(all_pixels), same ? "equal" : "differ from");
  if (argc > 1) {
    const std::string dir = argv[1];
    if (!WriteTables(dir + "/static_huffman_tables.cpp", tables, report) ||
        !WriteCounts(dir + "/static_huffman_counts.inc", total)) {
      std::fprintf(stderr, "cannot write into %s\n", dir.c_str());
      return 1;
    }
    std::printf("wrote %s/static_huffman_tables.cpp and static_huffman_counts.inc\n", dir.c_str());
  }
  return 0;
}

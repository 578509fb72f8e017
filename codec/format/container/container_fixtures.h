// Test fixtures for the native file container: a plain description of a file,
// written through the locked writer, and checks of what a reader gives back.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "format/container/container_records.h"
#include "format/container/locked_container.h"
#include "imagemodel/geometry.h"

namespace vx::test {

using Bytes = std::vector<uint8_t>;

struct SegmentDesc {
  Bytes bytes;
  std::vector<uint32_t> layers;  // sizes; their sum is bytes.size()
};

struct PartDesc {
  Rect rect;  // in image coordinates
  uint32_t coded_width = 0, coded_height = 0;
  uint16_t method = kCodingWavelet;
  std::vector<SegmentDesc> segments;
};

struct ItemDesc {
  uint32_t key = 0;
  Bytes data;
};

struct PaletteDesc {
  std::vector<std::array<uint8_t, 3>> entries;
  uint16_t special = 0xFFFF;
};

struct ImageDesc {
  Rect rect;
  ImageKind kind = 1;
  std::vector<Bytes> extra;  // extra channels' bytes
  int32_t palette = -1;
  uint32_t per_image = 0;
  std::vector<PartDesc> parts;
  std::vector<ItemDesc> items;
};

struct FileDesc {
  std::vector<ImageDesc> images;
  std::vector<ItemDesc> items;
  std::vector<PaletteDesc> palettes;
  std::vector<std::pair<uint16_t, uint16_t>> pairs;  // empty: no pair table
  uint32_t sequence_flag = 0, sequence_value = 0;
  uint16_t leading_layers = 1;
  // Read the output in one call without asking for the size first.
  bool one_piece = false;
};

// Shape of a generated file.
struct Shape {
  int images = 1;
  int parts_across = 1, parts_down = 1;  // the last column narrower
  int segments = 1;                      // 1 (grey) or 3 (RGB)
  int layers = 3;
  bool items = false, palettes = false, pairs = false, sequence = false;
  uint32_t seed = 1;
  uint32_t bytes_per_segment = 300;
};

FileDesc MakeDesc(const Shape& shape);
// Writes the file; the status of the first failing call.
Status BuildFile(const FileDesc& desc, Bytes* out);
// The first byte after the file-level chunk list.
int FirstLevelLetter(const Bytes& file);
std::string Describe(const Shape& shape);

// Reads everything back; an empty string when all matches, else what differs.
std::string CompareWithDesc(const Bytes& file, const FileDesc& desc);

// Opens a prefix (or a damaged copy) and reads every record and channel it
// announces. Fails the check (returns a message) when a status other than
// those allowed comes back or a channel is not a prefix of expected (when
// expected is given).
std::string ReadAll(const Bytes& file, const FileDesc* expected, bool allow_bad_data);
// The same on a container the caller has opened (on any stream).
std::string ReadAllOpened(CLockedContainer& c, const FileDesc* expected, bool allow_bad_data);

}  // namespace vx::test

#include "format/container/container_writer.h"

#include <gtest/gtest.h>

#include "format/container/container_fixtures.h"
#include "format/container/layer_interleaver.h"
#include "format/container/packed_uint.h"
#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

using test::Bytes;
using test::Shape;

std::vector<Shape> Matrix() {
  std::vector<Shape> shapes;
  uint32_t seed = 1;
  for (int images : {1, 2})
    for (auto parts : {std::pair{1, 1}, std::pair{3, 2}, std::pair{2, 1}})
      for (int segments : {1, 3})
        for (int extras = 0; extras < 2; ++extras) {
          Shape s;
          s.images = images;
          s.parts_across = parts.first;
          s.parts_down = parts.second;
          s.segments = segments;
          s.items = s.palettes = s.pairs = extras == 1;
          s.sequence = extras == 1 && images == 2;
          s.layers = 2 + static_cast<int>(seed % 4);
          s.seed = seed++;
          shapes.push_back(s);
        }
  return shapes;
}

int ExpectedLetter(const Shape& s) {
  if (s.images >= 2) return 'I';
  if (s.parts_across * s.parts_down >= 2) return 'F';
  return s.segments >= 2 ? 'P' : 'S';
}

TEST(ContainerWriter, RoundTripMatrix) {
  for (const Shape& shape : Matrix()) {
    SCOPED_TRACE(test::Describe(shape));
    const test::FileDesc desc = test::MakeDesc(shape);
    Bytes file;
    ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
    EXPECT_EQ(test::FirstLevelLetter(file), ExpectedLetter(shape));
    EXPECT_EQ(test::CompareWithDesc(file, desc), "");
  }
}

TEST(ContainerWriter, EveryPrefixOpensAndGivesPrefixes) {
  for (const Shape& shape : Matrix()) {
    if (shape.seed % 3 != 0) continue;  // a spread of the shapes
    SCOPED_TRACE(test::Describe(shape));
    const test::FileDesc desc = test::MakeDesc(shape);
    Bytes file;
    ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
    // Every prefix through the headers, then a hundred cuts through the
    // interleaved data, and the whole file.
    const size_t head = 260;
    const size_t step = std::max<size_t>(1, file.size() / 100);
    std::vector<size_t> cuts;
    for (size_t n = 0; n < file.size(); n += n < head ? 1 : step) cuts.push_back(n);
    cuts.push_back(file.size());
    for (size_t n : cuts) {
      Bytes prefix(file.begin(), file.begin() + n);
      const std::string e = test::ReadAll(prefix, &desc, false);
      ASSERT_EQ(e, "") << "prefix " << n << " of " << file.size();
    }
  }
}

TEST(ContainerWriter, SingleGreyChannelFileLayout) {
  Shape shape;
  shape.seed = 2;  // kind 1
  shape.layers = 1;
  test::FileDesc desc = test::MakeDesc(shape);
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  // Signature, head length, the version chunk, then the 'S' header.
  const Bytes sig = {'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0A};
  ASSERT_TRUE(std::equal(sig.begin(), sig.end(), file.begin()));
  size_t at = 8;
  const uint32_t head = file[at] < 0x80 ? file[at++] : (at += 2, (file[at - 1] << 6) | (file[at - 2] & 63));
  EXPECT_EQ(file[at], 1);       // one chunk
  EXPECT_EQ(file[at + 1], 64);  // version, stored
  EXPECT_EQ(file[at + 2], 1);
  EXPECT_EQ(file[at + 3], 10);
  EXPECT_EQ(file[at + 4], 'S');
  EXPECT_EQ(file[at + 5], 1);  // kind 1, no channel field
  // The head ends right after the 'S' header's empty chunk list.
  EXPECT_EQ(head + desc.images[0].parts[0].segments[0].bytes.size(), file.size());
  EXPECT_EQ(file[head - 1], 0);
}

TEST(ContainerWriter, QPartsNeedEqualCodedExtents) {
  Shape shape;
  shape.images = 2;
  shape.parts_across = 3;
  test::FileDesc desc = test::MakeDesc(shape);
  // Middle part: same extent as the standard, but coded wider.
  desc.images[0].parts[1].coded_width = 72;
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  EXPECT_EQ(test::CompareWithDesc(file, desc), "");
}

TEST(ContainerWriter, RefusesWhatPackedUIntCannotHold) {
  Shape shape;
  shape.images = 2;
  test::FileDesc desc = test::MakeDesc(shape);
  desc.images[1].rect = Rect(0, -5, 64, 59);  // negative position
  Bytes file;
  EXPECT_EQ(test::BuildFile(desc, &file).code(), 2u);

  CCountingSink sink;
  EXPECT_EQ(PackedUInt::Write(&sink, 1u << 30).code(), 2u);
  EXPECT_EQ(sink.end, 0u);
}

// The writer takes only palettes the reader reads back as written: a special
// index is none or one of the entries.
TEST(ContainerWriter, PalettesWithASpecialIndexPastTheirEntriesAreRefused) {
  auto palette = [](u16 count, u16 special) {
    auto* p = new Palette();
    p->count = count;
    p->special_index = special;
    EXPECT_EQ(p->AllocateEntries().code(), 0u);
    return p;
  };
  CContainerWriter w;
  u32 index = 99;
  EXPECT_EQ(w.AddPalette(palette(3, 3), &index).code(), 4u);  // taken and freed
  EXPECT_EQ(w.AddPalette(palette(3, 200), &index).code(), 4u);
  EXPECT_EQ(w.palette_count(), 0u);
  EXPECT_EQ(w.AddPalette(palette(3, 2), &index).code(), 0u);
  EXPECT_EQ(index, 0u);
  EXPECT_EQ(w.AddPalette(palette(256, 0xFFFF), &index).code(), 0u);
  EXPECT_EQ(index, 1u);
}

TEST(ContainerWriter, LayerFractionsAndCounts) {
  // An image without data bytes: 0.
  {
    CContainerWriter w;
    ContainerHeader h;
    h.version = 10;
    ASSERT_EQ(w.SetHeader(h).code(), 0u);
    ImageInfo info;
    ASSERT_EQ(w.SetImageInfo(0, info).code(), 0u);
    EXPECT_EQ(w.GetLayerFraction(0), 0.0f);
    EXPECT_EQ(w.GetLayerFraction(1), 0.0f);
  }
  // One grey part of three coded layers: the header layer, then the three.
  CLockedWriter w;
  ASSERT_EQ(w.Create().code(), 0u);
  ContainerHeader h;
  h.version = 10;
  ASSERT_EQ(w.SetHeader(h).code(), 0u);
  ImageInfo info;
  info.rect = Rect(0, 0, 8, 8);
  info.part_count = 1;
  info.block.kind = 1;
  ASSERT_EQ(w.SetImageInfo(0, info).code(), 0u);
  PartInfo p;
  p.rect = info.rect;
  p.coded_width = p.coded_height = 8;
  p.segment_count = 1;
  p.coding_method = kCodingWavelet;
  ASSERT_EQ(w.SetPartInfo(0, 0, p).code(), 0u);
  auto* stream = new CPagedMemoryStream();
  const uint8_t data[60] = {};
  uint32_t n = 60;
  ASSERT_EQ(stream->Write(data, &n).code(), 0u);
  const uint32_t sizes[3] = {10, 20, 30};
  CByteStream* streams[1] = {stream};
  const uint16_t counts[1] = {3};
  const uint32_t* size_ptrs[1] = {sizes};
  ASSERT_EQ(w.SetPartData(0, 0, streams, counts, size_ptrs, 1).code(), 0u);
  uint16_t layers = 0;
  ASSERT_EQ(w.GetLayerCount(&layers).code(), 0u);
  EXPECT_EQ(layers, 4);
  EXPECT_EQ(w.GetLayerFraction(0), 0.0f);  // headers only
  EXPECT_FLOAT_EQ(w.GetLayerFraction(1), 10.0f / 60.0f);
  EXPECT_FLOAT_EQ(w.GetLayerFraction(2), 30.0f / 60.0f);
  EXPECT_EQ(w.GetLayerFraction(3), 1.0f);
}

TEST(ContainerWriter, ManyLayersStayWithinSixteen) {
  // A single-segment chain adds its header layer to 16 data layers.
  Shape shape;
  shape.seed = 4;
  shape.layers = 16;
  test::FileDesc desc = test::MakeDesc(shape);
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  EXPECT_EQ(test::CompareWithDesc(file, desc), "");
  shape.images = 2;
  shape.parts_across = 2;
  desc = test::MakeDesc(shape);
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  EXPECT_EQ(test::CompareWithDesc(file, desc), "");
}


TEST(ContainerWriter, PartDataTakesEveryStreamWhateverItAnswers) {
  // The ASan tree reports a stream that is neither stored nor deleted.
  auto fresh = [] {
    auto* s = new CPagedMemoryStream();
    const uint8_t data[4] = {1, 2, 3, 4};
    uint32_t n = 4;
    EXPECT_EQ(s->Write(data, &n).code(), 0u);
    return s;
  };
  const uint32_t sizes[1] = {4};
  const uint32_t* size_ptrs[3] = {sizes, sizes, sizes};
  const uint16_t counts[3] = {1, 1, 1};
  {
    CContainerWriter w;  // no header, no image, no part
    CByteStream* streams[2] = {fresh(), fresh()};
    EXPECT_EQ(w.SetPartData(0, 0, streams, counts, size_ptrs, 1, 2).code(), 4u);
  }
  {
    CLockedWriter w;  // no container writer
    CByteStream* streams[2] = {fresh(), fresh()};
    EXPECT_EQ(w.SetPartData(0, 0, streams, counts, size_ptrs, 1, 2).code(), 3u);
  }
  {
    CContainerWriter w;
    ContainerHeader h;
    h.version = kFormatVersion;
    ASSERT_EQ(w.SetHeader(h).code(), 0u);
    ImageInfo info;
    info.rect = Rect(0, 0, 8, 8);
    info.part_count = 1;
    info.block.kind = 1;
    ASSERT_EQ(w.SetImageInfo(0, info).code(), 0u);
    PartInfo p;
    p.rect = info.rect;
    p.coded_width = p.coded_height = 8;
    p.segment_count = 1;
    p.coding_method = kCodingWavelet;
    ASSERT_EQ(w.SetPartInfo(0, 0, p).code(), 0u);
    // Three streams for a part of one segment: the two extra are deleted.
    CByteStream* streams[3] = {fresh(), fresh(), fresh()};
    EXPECT_EQ(w.SetPartData(0, 0, streams, counts, size_ptrs, 1, 3).code(), 0u);
    // A part that does not exist.
    CByteStream* more[1] = {fresh()};
    EXPECT_EQ(w.SetPartData(0, 5, more, counts, size_ptrs, 1, 1).code(), 4u);
  }
}

TEST(ContainerWriter, LockedWriterCreationReportsAFailedLock) {
  SetAllocationFailure(1, true);
  {
    CLockedWriter w;
    EXPECT_EQ(w.Create().code(), 1u);
    SetAllocationFailure(0);
  }
  SetAllocationFailure(0);
  CLockedWriter w;
  EXPECT_EQ(w.Create().code(), 0u);
}

}  // namespace
}  // namespace vx

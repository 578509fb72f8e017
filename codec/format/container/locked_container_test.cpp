// The locked container on the paths the codec engine takes: incremental
// input in a paged stream, images of many parts read by several part readers
// in any order, and the item queries.
#include "format/container/locked_container.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <utility>
#include <vector>

#include "format/container/container_fixtures.h"

namespace vx {
namespace {

using test::Bytes;

Bytes ToBytes(CByteStream* s) {
  Bytes b(s->end);
  s->position = 0;
  uint32_t n = s->end;
  if (n != 0) {
    EXPECT_EQ(s->Read(b.data(), &n).code(), 0u);
  }
  return b;
}

constexpr uint32_t Key(const char* s) {
  return uint32_t{uint8_t(s[0])} << 24 | uint32_t{uint8_t(s[1])} << 16 |
         uint32_t{uint8_t(s[2])} << 8 | uint8_t(s[3]);
}

// The engine's incremental input: bytes appended to one paged stream (the
// file crosses many 64 KiB pages), the same container opened again after
// each piece. Every prefix opens or asks for more, and whatever it gives is
// a prefix of the file's data; the whole file reads back exactly.
TEST(LockedContainer, GrowingPagedStreamReopened) {
  test::Shape shape;
  shape.images = 2;
  shape.parts_across = 3;
  shape.parts_down = 2;
  shape.segments = 3;
  shape.items = shape.palettes = shape.pairs = true;
  shape.bytes_per_segment = 6000;
  const test::FileDesc desc = test::MakeDesc(shape);
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  ASSERT_GT(file.size(), 3u * CPagedMemoryStream::kPageSize);
  CPagedMemoryStream stream;
  CLockedContainer c;
  size_t at = 0;
  int opened = 0;
  while (at < file.size()) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(7919, file.size() - at));
    ASSERT_EQ(c.Append(&stream, file.data() + at, n).code(), 0u);
    at += n;
    const Status s = c.Open(&stream);
    ASSERT_TRUE(s.code() == 0 || s.code() == 3) << s.code() << " at " << at;
    if (c.IsOpen() == 0) continue;
    ++opened;
    ASSERT_EQ(test::ReadAllOpened(c, &desc, false), "") << "at " << at;
  }
  EXPECT_GT(opened, 10);
  EXPECT_EQ(c.GetRequiredSize(), file.size());
  for (uint32_t k = 0; k < desc.images.size(); ++k)
    for (uint32_t j = 0; j < desc.images[k].parts.size(); ++j)
      for (uint32_t ch = 0; ch < desc.images[k].parts[j].segments.size(); ++ch) {
        CPagedMemoryStream sink;
        ASSERT_EQ(c.ReadPartData(k, j, ch, &sink).code(), 0u);
        EXPECT_EQ(ToBytes(&sink), desc.images[k].parts[j].segments[ch].bytes) << k << "/" << j << "/" << ch;
      }
  c.DetachSource();
}

// Images of more than 16 parts (parts reached in groups, streams handed
// between part readers) and more than 256 (images above 16 x 16 tiles), read
// with 1, 2 and 4 part readers in a random order of parts and channels.
TEST(LockedContainer, ManyPartsAnyReaderCountAnyOrder) {
  struct Layout {
    int images, across, down;
  };
  for (const Layout& l : {Layout{2, 5, 4}, Layout{1, 17, 16}}) {
    SCOPED_TRACE(testing::Message() << l.images << " x " << l.across << " x " << l.down);
    test::Shape shape;
    shape.images = l.images;
    shape.parts_across = l.across;
    shape.parts_down = l.down;
    shape.segments = 3;
    shape.layers = 4;
    shape.bytes_per_segment = 60;
    shape.seed = static_cast<uint32_t>(l.across);
    const test::FileDesc desc = test::MakeDesc(shape);
    Bytes file;
    ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
    CMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
    CLockedContainer c;
    ASSERT_EQ(c.Open(&stream).code(), 0u);
    struct Read {
      uint32_t image, part, channel;
    };
    std::vector<Read> reads;
    for (uint32_t k = 0; k < desc.images.size(); ++k)
      for (uint32_t j = 0; j < desc.images[k].parts.size(); ++j)
        for (uint32_t ch = 0; ch < 3; ++ch) reads.push_back({k, j, ch});
    std::mt19937 rng(7);
    for (uint32_t readers : {1u, 2u, 4u}) {
      SCOPED_TRACE(readers);
      ImageInfo info;
      ASSERT_EQ(c.GetImageInfo(0, &info).code(), 0u);
      ASSERT_EQ(c.SetPartReaderCount(readers).code(), 0u);
      std::shuffle(reads.begin(), reads.end(), rng);
      for (const Read& r : reads) {
        const test::PartDesc& want = desc.images[r.image].parts[r.part];
        PartInfo pi;
        ASSERT_EQ(c.GetPartInfo(r.image, r.part, &pi).code(), 0u);
        EXPECT_EQ(pi.rect, want.rect) << r.image << "/" << r.part;
        CPagedMemoryStream sink;
        ASSERT_EQ(c.ReadPartData(r.image, r.part, r.channel, &sink).code(), 0u);
        ASSERT_EQ(ToBytes(&sink), want.segments[r.channel].bytes)
            << r.image << "/" << r.part << "/" << r.channel;
      }
      uint32_t w = 0, h = 0;
      ASSERT_EQ(c.GetMaxCodedSize(0, &w, &h).code(), 0u);
      EXPECT_EQ(w, 64u);
      EXPECT_EQ(h, 64u);
    }
  }
}

// CountItemsWithKey and GetItemIndexes of the file's and an image's items.
TEST(LockedContainer, ItemCountsAndIndexesByKey) {
  test::Shape shape;
  shape.images = 2;
  test::FileDesc desc = test::MakeDesc(shape);
  for (const char* k : {"AAAA", "BBBB", "AAAA", "CCCC", "AAAA"})
    desc.items.push_back({Key(k), Bytes(3, 1)});
  desc.images[0].items = {{Key("XXXX"), Bytes(2, 2)}, {Key("AAAA"), {}}, {Key("XXXX"), Bytes(1, 3)}};
  desc.images[1].items.clear();
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  CMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  CLockedContainer c;
  ASSERT_EQ(c.Open(&stream).code(), 0u);
  struct Case {
    int32_t image;
    uint32_t key;
    std::vector<uint32_t> indexes;
  };
  const Case cases[] = {
      {-1, Key("AAAA"), {0, 2, 4}}, {-1, Key("BBBB"), {1}}, {-1, Key("CCCC"), {3}},
      {-1, Key("XXXX"), {}},        {0, Key("XXXX"), {0, 2}}, {0, Key("AAAA"), {1}},
      {0, Key("BBBB"), {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::Message() << k.image << " " << std::hex << k.key);
    uint32_t count = 99;
    ASSERT_EQ(c.CountItemsWithKey(k.image, k.key, &count).code(), 0u);
    EXPECT_EQ(count, k.indexes.size());
    std::vector<uint32_t> got(8, 77);
    ASSERT_EQ(c.GetItemIndexes(k.image, k.key, got.data(), 8).code(), 0u);
    got.resize(k.indexes.size());
    EXPECT_EQ(got, k.indexes);
    if (k.indexes.size() >= 2) {
      // A shorter array takes the first indexes; 2 says more matched.
      std::vector<uint32_t> first(1, 77);
      EXPECT_EQ(c.GetItemIndexes(k.image, k.key, first.data(), 1).code(), 2u);
      EXPECT_EQ(first[0], k.indexes[0]);
    }
  }
  // An image without items: nothing counted, no indexes to give.
  uint32_t count = 99;
  ASSERT_EQ(c.CountItemsWithKey(1, Key("AAAA"), &count).code(), 0u);
  EXPECT_EQ(count, 0u);
  uint32_t index = 0;
  EXPECT_EQ(c.GetItemIndexes(1, Key("AAAA"), &index, 1).code(), 4u);
}

}  // namespace
}  // namespace vx

// Hostile and hand-made files: each malformed field is refused with a clear
// status, never read past its bounds.
#include "format/container/container_reader.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <vector>

#include "format/container/container_chunk.h"
#include "format/container/container_fixtures.h"
#include "format/container/locked_container.h"
#include "format/container/packed_uint.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

struct B {
  Bytes b;
  B& u8(uint32_t v) {
    b.push_back(static_cast<uint8_t>(v));
    return *this;
  }
  B& pu(uint32_t v) {
    uint8_t t[4];
    const uint32_t n = PackedUInt::Encode(v, t);
    b.insert(b.end(), t, t + n);
    return *this;
  }
  B& pu4(uint32_t v) {  // the 4-byte form, whatever the value
    b.push_back(static_cast<uint8_t>(0xC0 | (v & 63)));
    b.push_back(static_cast<uint8_t>(v >> 6));
    b.push_back(static_cast<uint8_t>(v >> 14));
    b.push_back(static_cast<uint8_t>(v >> 22));
    return *this;
  }
  B& raw(const Bytes& x) {
    b.insert(b.end(), x.begin(), x.end());
    return *this;
  }
  B& sig() { return raw({'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0A}).pu(0); }
};

// An 'S' header of an 8 x 8 grey image with `length` data bytes and the given
// chunk list bytes (count first).
B SHeader(uint32_t length, const Bytes& chunks = {0}) {
  B s;
  s.u8('S').u8(1).pu(0).pu(8).pu(8).pu(0).pu(0).pu(1).pu(length).raw(chunks);
  return s;
}

struct Opened {
  Bytes file;
  CMemoryStream stream;
  CLockedContainer c;
  Status open;
  explicit Opened(Bytes f)
      : file(std::move(f)), stream(file.data(), static_cast<uint32_t>(file.size())), open(c.Open(&stream)) {}
};

Bytes ToBytes(CByteStream* s) {
  Bytes b(s->end);
  s->position = 0;
  uint32_t n = s->end;
  if (n) s->Read(b.data(), &n).Ignore();
  return b;
}

Bytes Deflate(const Bytes& in) {
  CMemoryStream src(const_cast<uint8_t*>(in.data()), static_cast<uint32_t>(in.size()));
  CPagedMemoryStream out;
  CZlibStreamCoder z;
  EXPECT_EQ(z.Compress(&src, &out).code(), 0u);
  return ToBytes(&out);
}

TEST(ContainerReader, SignatureAndShortStreams) {
  EXPECT_EQ(Opened(B().raw({'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0B}).b).open.code(), 4u);
  EXPECT_EQ(Opened(B().raw({'Q', 'R', 'F'}).b).open.code(), 3u);
  Opened only_sig(B().raw({'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0A}).b);
  EXPECT_EQ(only_sig.open.code(), 0u);
  EXPECT_EQ(only_sig.c.IsOpen(), 0u);
  ContainerHeader h;
  EXPECT_EQ(only_sig.c.GetHeader(&h).code(), 3u);
  EXPECT_EQ(only_sig.c.GetHeadLength(), 0u);
}

TEST(ContainerReader, SingleSegmentFileAndItsBounds) {
  // The 'S' data length is 4, though 10 bytes follow.
  Opened f(B().sig().u8(0).raw(SHeader(4).b).raw({1, 2, 3, 4, 5, 6, 7, 8, 9, 10}).b);
  ASSERT_EQ(f.open.code(), 0u);
  CPagedMemoryStream sink;
  ASSERT_EQ(f.c.ReadPartData(0, 0, 0, &sink).code(), 0u);
  EXPECT_EQ(ToBytes(&sink), (Bytes{1, 2, 3, 4}));
  // Indexes at or past their counts.
  ImageInfo info;
  PartInfo part;
  EXPECT_EQ(f.c.GetImageInfo(1, &info).code(), 4u);
  EXPECT_EQ(f.c.GetPartInfo(0, 1, &part).code(), 4u);
  EXPECT_EQ(f.c.ReadPartData(0, 0, 1, &sink).code(), 4u);
  ASSERT_EQ(f.c.GetPartInfo(0, 0, &part).code(), 0u);
  EXPECT_EQ(part.rect, Rect(0, 0, 8, 8));
  EXPECT_EQ(part.segment_count, 1);
  // No items: count 0, reading one is bad data.
  uint32_t count = 9;
  EXPECT_EQ(f.c.GetItemCount(0, &count).code(), 0u);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(f.c.ReadItem(0, 0, &sink).code(), 4u);
}

TEST(ContainerReader, ImageLevelChunksOtherThanItemsAreRefused) {
  // A palette chunk moved into the 'S' chunk list.
  EXPECT_EQ(Opened(B().sig().u8(0).raw(SHeader(0, {1, 49, 0}).b).b).open.code(), 4u);
  // An unknown file-level kind.
  EXPECT_EQ(Opened(B().sig().u8(1).u8(50).u8(0).raw(SHeader(0).b).b).open.code(), 4u);
}

TEST(ContainerReader, DeflatedChunkBounds) {
  // Length 1 cannot hold a two-byte raw-size field.
  EXPECT_EQ(Opened(B().sig().u8(1).u8(0x80 | 112).pu(1).u8(0x80).u8(0x02).raw(SHeader(0).b).b).open.code(), 4u);
  // A raw size of 2^29 from 4 bytes of data: beyond any zlib stream.
  EXPECT_EQ(Opened(B().sig().u8(1).u8(0x80 | 112).pu(8).pu4(1u << 29).raw({0x78, 0x9C, 3, 0}).raw(SHeader(0).b).b)
                .open.code(),
            4u);
  // An items chunk whose zlib stream goes on beyond the chunk, which lies
  // wholly in the file: the stream ends early, which is damage.
  B list;
  list.pu(1).raw({'A', 'A', 'A', 'A'}).pu(200);
  for (int i = 0; i < 200; ++i) list.u8(i * 7);
  const Bytes z = Deflate(list.b);
  const uint32_t half = static_cast<uint32_t>(z.size() / 2);
  B file;
  file.sig().u8(2).u8(0x80 | 112).pu(PackedUInt::Width(static_cast<uint32_t>(list.b.size())) + half);
  file.pu(static_cast<uint32_t>(list.b.size())).raw(Bytes(z.begin(), z.begin() + half));
  file.u8(49).pu(static_cast<uint32_t>(z.size() - half)).raw(Bytes(z.begin() + half, z.end()));
  Opened f(file.raw(SHeader(0).b).b);
  ASSERT_EQ(f.open.code(), 0u);
  CPagedMemoryStream sink;
  EXPECT_EQ(f.c.ReadItem(-1, 0, &sink).code(), 4u);
  EXPECT_EQ(sink.end, 0u);
  // A payload inflating to more than its raw size.
  const Bytes big = Deflate(Bytes(100, 1));
  B over;
  over.sig().u8(1).u8(0x80 | 112).pu(1 + static_cast<uint32_t>(big.size())).pu(10).raw(big);
  Opened g(over.raw(SHeader(0).b).b);
  ASSERT_EQ(g.open.code(), 0u);
  uint32_t count = 0;
  EXPECT_EQ(g.c.GetItemCount(-1, &count).code(), 2u);
}

// An items chunk of `stored` bytes (the raw size field first) declaring raw
// bytes of payload.
Bytes ItemsChunkFile(uint32_t raw, const Bytes& stored) {
  B file;
  file.sig().u8(1).u8(0x80 | 112).pu(PackedUInt::Width(raw) + static_cast<uint32_t>(stored.size()));
  return file.pu(raw).raw(stored).raw(SHeader(0).b).b;
}

// The item list of one item `key` holding `data`.
Bytes ItemList(const Bytes& data) {
  return B().pu(1).raw({'K', 'E', 'Y', '1'}).pu(static_cast<uint32_t>(data.size())).raw(data).b;
}

// A deflated payload is inflated into memory that grows with the bytes that
// actually come out, never sized up front from the raw size it declares.
TEST(ContainerReader, DeflatedPayloadsGrowAsTheyInflate) {
  // 70,000 stored bytes (a short zlib stream, then padding) declaring 64 MiB.
  Bytes stored = Deflate(ItemList({1, 2, 3}));
  stored.resize(70000, 0);
  Opened f(ItemsChunkFile(64u << 20, stored));
  ASSERT_EQ(f.open.code(), 0u);
  SetAllocationFailure(0);
  uint32_t count = 0;
  EXPECT_EQ(f.c.GetItemCount(-1, &count).code(), 4u);  // far fewer bytes than declared
  EXPECT_LT(LargestAllocation(), size_t{1} << 20);
  // A large honest payload reads back whole, through pages.
  Bytes data(300000);
  for (size_t i = 0; i < data.size(); ++i) data[i] = static_cast<uint8_t>(i * 7 / 1000);
  const Bytes list = ItemList(data);
  Opened g(ItemsChunkFile(static_cast<uint32_t>(list.size()), Deflate(list)));
  ASSERT_EQ(g.open.code(), 0u);
  CPagedMemoryStream sink;
  ASSERT_EQ(g.c.ReadItem(-1, 0, &sink).code(), 0u);
  EXPECT_EQ(ToBytes(&sink), data);
  EXPECT_LT(LargestAllocation(), size_t{1} << 20);
}

// A chunk that lies wholly in the data but whose zlib stream ends early is
// damaged (4); one cut by the end of the data present is only short.
TEST(ContainerReader, DeflatedChunksEndingEarlyAreDamage) {
  Bytes data(200);
  for (int i = 0; i < 200; ++i) data[i] = static_cast<uint8_t>(i * 7);
  const Bytes list = ItemList(data);
  const Bytes z = Deflate(list);
  const uint32_t raw = static_cast<uint32_t>(list.size());
  uint32_t count = 0;
  {
    Opened f(ItemsChunkFile(raw, z));
    ASSERT_EQ(f.open.code(), 0u);
    EXPECT_EQ(f.c.GetItemCount(-1, &count).code(), 0u);
    EXPECT_EQ(count, 1u);
  }
  {
    // Without its checksum: every payload byte is there, the stream is not.
    Opened f(ItemsChunkFile(raw, Bytes(z.begin(), z.end() - 4)));
    ASSERT_EQ(f.open.code(), 0u);
    EXPECT_EQ(f.c.GetItemCount(-1, &count).code(), 4u);
  }
  {
    // A whole stream holding fewer bytes than the raw size.
    Opened f(ItemsChunkFile(raw + 10, z));
    ASSERT_EQ(f.open.code(), 0u);
    EXPECT_EQ(f.c.GetItemCount(-1, &count).code(), 4u);
  }
  {
    // The data end inside the stored bytes: a short payload, no failure.
    const Bytes file = ItemsChunkFile(raw, z);
    const uint32_t length = PackedUInt::Width(raw) + static_cast<uint32_t>(z.size());
    const uint32_t at = 8 + 1 + 1 + 1 + PackedUInt::Width(length);  // the raw size field
    Bytes cut(file.begin(), file.begin() + at + PackedUInt::Width(raw) + z.size() / 2);
    CMemoryStream stream(cut.data(), static_cast<uint32_t>(cut.size()));
    stream.position = at;
    CChunk chunk;
    ASSERT_EQ(chunk.ReadHeader(0x80 | 112, length, &stream).code(), 0u);
    EXPECT_EQ(chunk.raw_size, raw);
    CByteStream* payload = nullptr;
    ASSERT_EQ(chunk.GetPayload(&payload).code(), 0u);
    EXPECT_TRUE(chunk.truncated());
    EXPECT_LT(payload->end, raw);
    const Bytes got = ToBytes(payload);
    EXPECT_TRUE(std::equal(got.begin(), got.end(), list.begin()));
  }
}

// The version chunk holds one small number: only its first bytes are
// inflated, however large the payload it declares.
TEST(ContainerReader, VersionChunkIsReadFromItsFirstBytes) {
  Bytes payload(32u << 20, 0);
  payload[0] = 10;
  const Bytes z = Deflate(payload);
  B file;
  file.sig().u8(1).u8(0x80 | 64).pu(PackedUInt::Width(32u << 20) + static_cast<uint32_t>(z.size()));
  file.pu(32u << 20).raw(z).raw(SHeader(0).b);
  SetAllocationFailure(0);
  Opened f(file.b);
  ASSERT_EQ(f.open.code(), 0u);
  EXPECT_LT(LargestAllocation(), size_t{1} << 20);
  ContainerHeader h;
  ASSERT_EQ(f.c.GetHeader(&h).code(), 0u);
  EXPECT_EQ(h.version, 10);
}

// GetPaletteCount and GetImageInfo apply one rule: a table too short for the
// count it declares has no palettes.
TEST(ContainerReader, OnePaletteCountForEveryQuestion) {
  auto file = [](const Bytes& table, uint32_t palette_plus_one) {
    B s;
    s.u8('S').u8(3).pu(palette_plus_one).pu(8).pu(8).pu(0).pu(0).pu(1).pu(0).u8(0);
    return B().sig().u8(1).u8(49).pu(static_cast<uint32_t>(table.size())).raw(table).raw(s.b).b;
  };
  const Bytes one = B().pu(1).u8(1).pu(0).raw({1, 2, 3, 4, 5, 6}).b;
  const Bytes short_of_three = B().pu(3).u8(1).pu(0).raw({1, 2, 3, 4, 5, 6}).b;
  ImageInfo info;
  Opened a(file(one, 1));
  EXPECT_EQ(a.c.GetPaletteCount(), 1u);
  EXPECT_EQ(a.c.GetImageInfo(0, &info).code(), 0u);
  EXPECT_EQ(info.palette_index, 0);
  Opened b(file(one, 2));
  EXPECT_EQ(b.c.GetImageInfo(0, &info).code(), 4u);
  Opened c(file(short_of_three, 1));
  EXPECT_EQ(c.c.GetPaletteCount(), 0u);
  EXPECT_EQ(c.c.GetImageInfo(0, &info).code(), 4u);
}

TEST(ContainerReader, StoredPayloadsEndWithTheirChunk) {
  // One item of 10 bytes, but the chunk holds only 5 of them; the next
  // chunk's bytes must not be taken for the rest.
  B file;
  file.sig().u8(2).u8(112).pu(1 + 4 + 1 + 5).pu(1).raw({'K', 'E', 'Y', '1'}).pu(10).raw({1, 2, 3, 4, 5});
  file.u8(49).pu(5).raw({9, 9, 9, 9, 9});
  Opened f(file.raw(SHeader(0).b).b);
  ASSERT_EQ(f.open.code(), 0u);
  CPagedMemoryStream sink;
  EXPECT_EQ(f.c.ReadItem(-1, 0, &sink).code(), 3u);
  EXPECT_EQ(ToBytes(&sink), (Bytes{1, 2, 3, 4, 5}));
  uint32_t index = 0;
  EXPECT_EQ(f.c.GetItemInfo(-1, 1, &index, &index).code(), 4u);
}

TEST(ContainerReader, DuplicateChunksReplaceEarlierOnes) {
  B file;
  file.sig().u8(3);
  file.u8(112).pu(7).pu(1).raw({'O', 'L', 'D', '!'}).pu(1).u8(1);
  file.u8(0x80 | 112).pu(3).pu(0).raw({0x78, 0x9C});  // replaced again below
  file.u8(112).pu(7).pu(1).raw({'N', 'E', 'W', '!'}).pu(1).u8(2);
  Opened f(file.raw(SHeader(0).b).b);
  ASSERT_EQ(f.open.code(), 0u);
  uint32_t key = 0, size = 0;
  ASSERT_EQ(f.c.GetItemInfo(-1, 0, &key, &size).code(), 0u);
  // Stored least significant byte first.
  EXPECT_EQ(key, (uint32_t{'!'} << 24) | (uint32_t{'W'} << 16) | (uint32_t{'E'} << 8) | uint32_t{'N'});
}

// An 'F' image of width `width`, height 8, of two 'p' parts of `part_width`,
// each with one segment of 2 bytes; `tables` replaces the image's layer
// tables when given.
Bytes TwoPartImage(uint32_t width, uint32_t part_width, const Bytes* tables = nullptr,
                   const Bytes& description = {1, 0}) {
  B part;
  part.u8('p').pu(part_width).pu(8).pu(0).pu(0).pu(1).u8(0).pu(2).raw({7, 7});
  B f;
  f.sig().u8(0).u8('F').raw(description).pu(0).pu(width).pu(8).pu(0).pu(2);
  if (tables != nullptr) {
    f.raw(*tables);
  } else {
    f.pu(1).pu(16).pu(16).pu(static_cast<uint32_t>(part.b.size())).pu(static_cast<uint32_t>(part.b.size()));
  }
  f.u8(0).raw(part.b).raw(part.b);
  return f.b;
}

TEST(ContainerReader, TwoPartImageReads) {
  Opened f(TwoPartImage(100, 50));
  ASSERT_EQ(f.open.code(), 0u);
  PartInfo p;
  ASSERT_EQ(f.c.GetPartInfo(0, 1, &p).code(), 0u);
  EXPECT_EQ(p.rect, Rect(0, 50, 8, 100));
  CPagedMemoryStream sink;
  ASSERT_EQ(f.c.ReadPartData(0, 1, 0, &sink).code(), 0u);
  EXPECT_EQ(ToBytes(&sink), (Bytes{7, 7}));
}

TEST(ContainerReader, HostileLayerTablesAndDescriptions) {
  struct Case {
    const char* what;
    Bytes tables;
    uint32_t status;
  };
  const Case cases[] = {
      {"L above 16", B().pu(17).b, 4},
      {"L of 65,537 (wraps to 1 in 16 bits)", B().pu4(65537).b, 4},
      {"L = 0 with two children", B().pu(0).pu(10).b, 4},
      {"chunk size 0 with bytes", B().pu(1).pu(0).pu(16).pu(10).pu(10).b, 4},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    Opened f(TwoPartImage(100, 50, &c.tables));
    EXPECT_EQ(f.open.code(), c.status);
  }
  EXPECT_EQ(Opened(TwoPartImage(100, 50, nullptr, {7, 0})).open.code(), 4u);   // kind 7
  EXPECT_EQ(Opened(TwoPartImage(100, 50, nullptr, {0, 25})).open.code(), 4u);  // 25 extra channels
  // Extra channel sizes beyond the data present.
  EXPECT_EQ(Opened(TwoPartImage(100, 50, nullptr, B().u8(0).u8(1).pu(1u << 20).b)).open.code(), 3u);
}

TEST(ContainerReader, CountsBeyondTheBytesPresent) {
  // An image set of 2^29 images, an image of 2^29 parts: the tables cannot
  // fit in the file.
  EXPECT_EQ(Opened(B().sig().u8(0).u8('I').pu(8).pu(8).pu4(1u << 29).u8(0).pu(1).b).open.code(), 3u);
  EXPECT_EQ(Opened(B().sig().u8(0).u8('I').pu(8).pu(8).pu4(1u << 29).u8(1).pu(0).b).open.code(), 3u);
  EXPECT_EQ(Opened(B().sig().u8(0).u8('F').u8(1).u8(0).pu(0).pu(8).pu(8).pu(0).pu4(1u << 29).pu(1).b).open.code(),
            3u);
  // 2^29 palettes in a few bytes: the table has none, and reading one is
  // reading past its count.
  Opened f(B().sig().u8(1).u8(49).pu(8).pu4(1u << 29).raw({0, 0, 1, 2}).raw(SHeader(0).b).b);
  ASSERT_EQ(f.open.code(), 0u);
  EXPECT_EQ(f.c.GetPaletteCount(), 0u);
  Palette p;
  EXPECT_EQ(f.c.ReadPalette(0, &p).code(), 4u);
  // An item count the payload cannot hold.
  Opened g(B().sig().u8(1).u8(112).pu(4).pu4(1u << 29).raw(SHeader(0).b).b);
  uint32_t count = 0;
  EXPECT_EQ(g.c.GetItemCount(-1, &count).code(), 4u);
}

TEST(ContainerReader, PartsOutsideTheirImage) {
  // Two parts of 64 in an image 100 wide: the second reaches past its edge.
  Opened f(TwoPartImage(100, 64));
  ASSERT_EQ(f.open.code(), 0u);
  PartInfo p;
  EXPECT_EQ(f.c.GetPartInfo(0, 0, &p).code(), 0u);
  EXPECT_EQ(f.c.GetPartInfo(0, 1, &p).code(), 4u);
}

TEST(ContainerReader, PalettesAndSpecialIndexes) {
  B table;
  table.pu(2).u8(1).pu(0).raw({1, 2, 3, 4, 5, 6}).u8(0).pu(1).raw({7, 8, 9});
  B bad;
  bad.pu(1).u8(1).pu(3).raw({1, 2, 3, 4, 5, 6});  // special index 2 of 2 entries
  Opened f(B().sig().u8(1).u8(49).pu(static_cast<uint32_t>(table.b.size())).raw(table.b).raw(SHeader(0).b).b);
  ASSERT_EQ(f.open.code(), 0u);
  EXPECT_EQ(f.c.GetPaletteCount(), 2u);
  Palette p;
  ASSERT_EQ(f.c.ReadPalette(1, &p).code(), 0u);
  EXPECT_EQ(p.count, 1);
  EXPECT_EQ(p.special_index, 0);
  EXPECT_EQ(p.entries[0].red, 7);
  ASSERT_EQ(f.c.ReadPalette(0, &p).code(), 0u);
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.special_index, 0xFFFF);
  EXPECT_EQ(f.c.ReadPalette(2, &p).code(), 4u);
  // A special index at or past the entry count, which nothing reads, is
  // read as none.
  Opened g(B().sig().u8(1).u8(49).pu(static_cast<uint32_t>(bad.b.size())).raw(bad.b).raw(SHeader(0).b).b);
  ASSERT_EQ(g.c.ReadPalette(0, &p).code(), 0u);
  EXPECT_EQ(p.count, 2);
  EXPECT_EQ(p.special_index, 0xFFFF);
  // No palette table.
  Opened h(B().sig().u8(0).raw(SHeader(0).b).b);
  EXPECT_EQ(h.c.ReadPalette(0, &p).code(), 4u);
}

TEST(ContainerReader, PairTables) {
  auto file = [](const Bytes& table) {
    return B().sig().u8(1).u8(80).pu(static_cast<uint32_t>(table.size())).raw(table).raw(SHeader(0).b).b;
  };
  Opened f(file(B().pu(1).pu(65535).pu(65535).pu(66).b));
  CPairList list;
  ASSERT_EQ(f.c.ReadPairTable(&list).code(), 0u);
  ASSERT_EQ(list.count(), 2u);
  uint16_t k = 0, v = 0;
  list.GetAt(0, k, v).Ignore();
  EXPECT_EQ(k, 0);
  EXPECT_EQ(v, 65469);
  EXPECT_EQ(Opened(file(B().pu(0).pu(65535).b)).c.ReadPairTable(&list).code(), 4u);
  EXPECT_EQ(Opened(file(B().pu(1).pu(0).b)).c.ReadPairTable(&list).code(), 4u);
  EXPECT_EQ(Opened(file(B().pu4(1u << 29).pu(65535).pu(1).pu(1).b)).c.ReadPairTable(&list).code(), 3u);
  EXPECT_EQ(Opened(B().sig().u8(0).raw(SHeader(0).b).b).c.ReadPairTable(&list).code(), 4u);
}

TEST(ContainerReader, CheckFileMagic) {
  Bytes good = {'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0A};
  Bytes bad = {'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0B};
  CMemoryStream a(good.data(), 8), b(bad.data(), 8), c(good.data(), 7);
  EXPECT_EQ(CheckFileMagic(&a).code(), 0u);
  EXPECT_EQ(CheckFileMagic(&b).code(), 4u);
  EXPECT_EQ(CheckFileMagic(&c).code(), 3u);
  // A prefix answers 3 only while its bytes agree; a differing byte is 4 at
  // once, however few bytes there are.
  Bytes foreign = {'P', 'K', 3, 4};
  CMemoryStream d(good.data(), 4), e(foreign.data(), 4), f(bad.data(), 8), g(good.data(), 0);
  EXPECT_EQ(CheckFileMagic(&d).code(), 3u);
  EXPECT_EQ(CheckFileMagic(&e).code(), 4u);
  EXPECT_EQ(CheckFileMagic(&g).code(), 3u);
  for (uint32_t n = 1; n <= 8; ++n) {
    Bytes one = good;
    one[n - 1] ^= 0x20;
    CMemoryStream h(one.data(), n);
    EXPECT_EQ(CheckFileMagic(&h).code(), 4u) << n;
  }
}

TEST(LockedContainer, AppendKeepsThePositionAndReopensLonger) {
  test::Shape shape;
  shape.segments = 3;
  shape.items = true;
  const test::FileDesc desc = test::MakeDesc(shape);
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  CPagedMemoryStream stream;
  CLockedContainer c;
  size_t at = 0;
  u32 last_required = 0;
  while (at < file.size()) {
    const uint32_t n = static_cast<uint32_t>(std::min<size_t>(97, file.size() - at));
    stream.position = 3;
    ASSERT_EQ(c.Append(&stream, file.data() + at, n).code(), 0u);
    at += n;
    EXPECT_EQ(stream.end, at);
    EXPECT_EQ(stream.position, std::min<u32>(3, static_cast<u32>(at)));
    const Status s = c.Open(&stream);
    ASSERT_TRUE(s.code() == 0 || s.code() == 3) << s.code() << " at " << at;
    EXPECT_EQ(c.GetAvailableBytes(), at);
    if (c.IsOpen() != 0) {
      EXPECT_GE(c.GetRequiredSize() == 0 ? last_required : c.GetRequiredSize(), last_required);
      last_required = std::max(last_required, c.GetRequiredSize());
    }
  }
  EXPECT_EQ(test::CompareWithDesc(file, desc), "");
  EXPECT_EQ(c.GetRequiredSize(), file.size());
  // Once the source goes away nothing refers to it.
  c.DetachSource();
  stream.Reset();
  EXPECT_EQ(c.IsOpen(), 0u);
  EXPECT_EQ(c.GetAvailableBytes(), 0u);
  EXPECT_EQ(c.GetHeadLength(), 0u);
  ContainerHeader h;
  EXPECT_EQ(c.GetHeader(&h).code(), 3u);
  ImageInfo info;
  EXPECT_EQ(c.GetImageInfo(0, &info).code(), 3u);
  c.DetachSource();
  // And it opens a new one afterwards.
  CMemoryStream whole(file.data(), static_cast<uint32_t>(file.size()));
  EXPECT_EQ(c.Open(&whole).code(), 0u);
  EXPECT_EQ(c.GetRequiredSize(), file.size());
  c.DetachSource();
}

}  // namespace
}  // namespace vx

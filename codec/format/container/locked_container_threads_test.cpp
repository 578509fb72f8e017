/*
 * Runs the locked reader from several threads at once and checks the locked writer's output. Each
 * test describes a file, has test::BuildFile turn the description into bytes, and then compares
 * what comes back with the description or with a second build. The later writer tests also check
 * the raw layout, namely the chunk count and tag behind the signature and the length of the head.
 */
#include <gtest/gtest.h>

#include <thread>

#include "format/container/container_fixtures.h"
#include "format/container/locked_container.h"

namespace vx {
namespace {

using test::Bytes;

// Goes back to position 0 first, since writing may have left the position at the end. The read
// status is dropped, so a caller notices trouble only through its comparison of the bytes.
Bytes ToBytes(CByteStream* s) {
  Bytes b(s->end);
  s->position = 0;
  uint32_t n = s->end;
  if (n) s->Read(b.data(), &n).Ignore();
  return b;
}

TEST(LockedContainer, ThreadsReadingDifferentPartsGetTheSameBytes) {
  test::Shape shape;
  shape.parts_across = 3;
  shape.parts_down = 2;
  shape.segments = 3;
  const test::FileDesc desc = test::MakeDesc(shape);
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  CMemoryStream stream(file.data(), static_cast<uint32_t>(file.size()));
  CLockedContainer c;
  ASSERT_EQ(c.Open(&stream).code(), 0u);
  ASSERT_EQ(c.SetPartReaderCount(2).code(), 0u);
  std::vector<std::thread> threads;
  std::vector<int> failures(4, 0);
  for (int t = 0; t < 4; ++t) {
    // t is captured by value because the loop changes it while threads run. Each thread counts in
    // its own element of failures, which is sized beforehand, so the counters need no lock.
    threads.emplace_back([&, t] {
      for (int round = 0; round < 20; ++round) {
        // Threads 0 and 2 take parts 0, 2, 4 and threads 1 and 3 take parts 1, 3, 5, so both equal
        // and different parts are requested at the same time.
        for (uint32_t j = static_cast<uint32_t>(t) % 2; j < 6; j += 2) {
          for (uint32_t ch = 0; ch < 3; ++ch) {
            CPagedMemoryStream sink;
            if (c.ReadPartData(0, j, ch, &sink).failed() || ToBytes(&sink) != desc.images[0].parts[j].segments[ch].bytes)
              ++failures[t];
          }
          PartInfo p;
          if (c.GetPartInfo(0, j, &p).failed() || !(p.rect == desc.images[0].parts[j].rect)) ++failures[t];
        }
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int f : failures) EXPECT_EQ(f, 0);
}

TEST(LockedWriter, ReadOutputMeasuresFirstAndPiecesMatchTheWhole) {
  test::Shape shape;
  shape.images = 2;
  shape.items = shape.palettes = true;
  const test::FileDesc desc = test::MakeDesc(shape);
  Bytes pieces;
  ASSERT_EQ(test::BuildFile(desc, &pieces).code(), 0u);  // pieces of 1,000 bytes

  // The same file read out in one call, without asking for its size first,
  // on another thread.
  test::FileDesc once = desc;
  once.one_piece = true;
  Bytes whole;
  std::thread other([&] { test::BuildFile(once, &whole).Ignore(); });
  // The join comes before whole is compared, as the other thread fills it.
  other.join();
  // Without any image the file cannot be measured: an error, not a hang.
  CLockedWriter empty;
  ASSERT_EQ(empty.Create().code(), 0u);
  CPagedMemoryStream sink;
  uint32_t n = 100;
  EXPECT_NE(empty.ReadOutput(&sink, &n).code(), 0u);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(whole, pieces);
}

TEST(LockedWriter, StoredWhenDeflatingDoesNotShrink) {
  test::Shape shape;
  shape.seed = 2;
  test::FileDesc desc = test::MakeDesc(shape);
  desc.items.push_back({0x41424344, {0x8E, 0x13, 0x77, 0x02, 0xF1, 0x5A, 0x3C, 0xD9, 0x60, 0x0B}});
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  // File chunks: items first (stored), then the version.
  size_t at = 8;
  // Steps over the packed head length behind the 8-byte signature; its first byte alone tells
  // whether it takes 1, 2 or 4 bytes.
  at += file[at] < 0x80 ? 1 : file[at] < 0xC0 ? 2 : 4;
  EXPECT_EQ(file[at], 2);        // two chunks
  EXPECT_EQ(file[at + 1], 112);  // stored
  EXPECT_EQ(test::CompareWithDesc(file, desc), "");
}

TEST(LockedWriter, HeadLengthCountsEveryHeaderByte) {
  // Around the head length's change of width at 128 bytes.
  for (uint32_t extra = 80; extra < 130; ++extra) {
    test::Shape shape;
    shape.seed = 2;
    shape.layers = 1;
    test::FileDesc desc = test::MakeDesc(shape);
    desc.items = {{1, test::Bytes(extra, 0x55)}};
    // Incompressible so that the item's size is exact.
    for (uint32_t i = 0; i < extra; ++i) desc.items[0].data[i] = static_cast<uint8_t>(i * 167 + (i >> 3) * 29);
    test::Bytes file;
    ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
    CMemoryStream s(file.data(), static_cast<uint32_t>(file.size()));
    CLockedContainer c;
    ASSERT_EQ(c.Open(&s).code(), 0u);
    // The only segment's data follows the head, so the two lengths must add up to the file's size,
    // also once the length field itself grows from one byte to two.
    EXPECT_EQ(c.GetHeadLength() + desc.images[0].parts[0].segments[0].bytes.size(), file.size()) << extra;
  }
}

}  // namespace
}  // namespace vx

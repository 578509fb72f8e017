/*
 * Checks that bytes interleaved by layer come back unchanged through several ways of reading them,
 * also when the stored data is cut short or its tables are damaged. Layout does the writing half:
 * it builds channels of known bytes, normalises the layers, saves the resulting chunk and byte
 * tables and keeps the interleaved bytes. Its Bind then loads the saved tables into a reading
 * interleaver and rewinds the source. Reading uses up the byte counts, so the round-trip tests
 * bind again before the next operation, then compare sinks, counts and blocks with the original
 * channel data.
 */
#include "format/container/layer_interleaver.h"

#include <gtest/gtest.h>

#include <numeric>
#include <random>
#include <vector>

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

// Takes everything up to end, wherever the position was, and moves the position. An empty stream
// skips the Read, as the vector may then have no buffer to pass.
Bytes ToBytes(CByteStream* s) {
  Bytes b(s->end);
  s->position = 0;
  uint32_t n = s->end;
  if (n) s->Read(b.data(), &n).Ignore();
  return b;
}

// Channels of the given per-layer sizes with distinct bytes, interleaved.
struct Layout {
  std::vector<Bytes> data;
  std::vector<CMemoryStream*> streams;
  CLayerInterleaver il;
  std::vector<std::vector<uint32_t>> chunks, bytes;
  Bytes stored;

  Layout(const std::vector<std::vector<uint32_t>>& sizes, uint16_t keep)
      : il(static_cast<uint32_t>(sizes.size())) {
    EXPECT_EQ(il.AllocateRecords().code(), 0u);
    for (size_t c = 0; c < sizes.size(); ++c) {
      const uint32_t total = std::accumulate(sizes[c].begin(), sizes[c].end(), 0u);
      Bytes d(total);
      // The value shows both channel and offset: byte 3 of channel 1 is 50 + 21 = 71. The step of
      // 7 is odd, so a channel repeats only after 256 bytes and a shifted copy is noticed.
      for (uint32_t i = 0; i < total; ++i) d[i] = static_cast<uint8_t>(c * 50 + i * 7);
      data.push_back(d);
    }
    for (size_t c = 0; c < sizes.size(); ++c) {
      // The streams point at the buffers in data, which has to be complete by now and stay
      // unchanged while they are in use.
      streams.push_back(new CMemoryStream(data[c].data(), static_cast<uint32_t>(data[c].size())));
      il.SetRecord(static_cast<uint32_t>(c), streams[c], static_cast<uint16_t>(sizes[c].size()), sizes[c].data());
    }
    // Has to precede the table copies below: it sets the chunk sizes and may change both the layer
    // count and the bytes per layer.
    il.NormalizeLayers(keep);
    for (uint32_t c = 0; c < sizes.size(); ++c) {
      chunks.emplace_back();
      bytes.emplace_back();
      for (uint16_t l = 0; l < il.layer_count(); ++l) {
        chunks[c].push_back(il.GetChunk(c, l));
        bytes[c].push_back(il.GetBytes(c, l));
      }
    }
    CPagedMemoryStream out;
    EXPECT_EQ(il.WriteInterleaved(&out).code(), 0u);
    stored = ToBytes(&out);
  }
  ~Layout() {
    // The interleaver's records do not own their streams, so they are freed here.
    for (auto* s : streams) delete s;
  }
  // A reading interleaver bound to the stored tables over `source`.
  void Bind(CLayerInterleaver* r, CByteStream* source) const {
    ASSERT_EQ(r->AllocateRecords().code(), 0u);
    for (uint32_t c = 0; c < chunks.size(); ++c) {
      r->SetChunkArray(c, chunks[c].data());
      r->SetBytesArray(c, bytes[c].data());
    }
    // Reading starts at the source's current position, which an earlier operation may have moved.
    source->position = 0;
    r->SetSource(source);
  }
};

TEST(LayerInterleaver, ChunkRuleAndOrder) {
  Layout l({{100}, {300}}, 0);
  EXPECT_EQ(l.chunks[0][0], 8u);
  EXPECT_EQ(l.chunks[1][0], 24u);
  // Twelve cycles of 8 + 24, then 4 + 12.
  ASSERT_EQ(l.stored.size(), 400u);
  EXPECT_EQ(Bytes(l.stored.begin(), l.stored.begin() + 8), Bytes(l.data[0].begin(), l.data[0].begin() + 8));
  EXPECT_EQ(Bytes(l.stored.begin() + 8, l.stored.begin() + 32), Bytes(l.data[1].begin(), l.data[1].begin() + 24));
  // Twelve turns of 8 bytes have moved 96 of channel 0's 100 bytes, so its last turn is the
  // remaining 4 at offset 12 * 32 = 384.
  EXPECT_EQ(Bytes(l.stored.begin() + 384, l.stored.begin() + 388), Bytes(l.data[0].begin() + 96, l.data[0].end()));
  // The write left the table as it was.
  EXPECT_EQ(l.il.GetBytes(1, 0), 300u);
}

TEST(LayerInterleaver, EmptyLayersAndNormalising) {
  Layout l({{10, 0, 5}, {0, 0, 7}}, 0);
  EXPECT_EQ(l.chunks[1][0], 4u);  // no bytes in the layer: chunk 4, no turn
  // 3 and 5 layers with keep 1: layers 1 and 2 of the first move to 3 and 4.
  CLayerInterleaver il(2);
  ASSERT_EQ(il.AllocateRecords().code(), 0u);
  const uint32_t a[] = {1, 2, 3}, b[] = {10, 20, 30, 40, 50};
  CMemoryStream dummy;
  il.SetRecord(0, &dummy, 3, a);
  il.SetRecord(1, &dummy, 5, b);
  il.NormalizeLayers(1);
  EXPECT_EQ(il.layer_count(), 5);
  // Layer 0 is kept in place; the other two move up by 5 - 3 = 2, which leaves layers 1 and 2
  // empty.
  const uint32_t want[] = {1, 0, 0, 2, 3};
  for (uint16_t j = 0; j < 5; ++j) EXPECT_EQ(il.GetBytes(0, j), want[j]);
  // Twelve layers with keep 0: the common count is 9, layers 1-3 join 0.
  CLayerInterleaver twelve(1);
  ASSERT_EQ(twelve.AllocateRecords().code(), 0u);
  // Powers of two make each sum tell which layers were joined: 15 can only be 1 + 2 + 4 + 8.
  const uint32_t t[] = {1, 2, 4, 8, 16, 32, 64, 128, 256, 512, 1024, 2048};
  twelve.SetRecord(0, &dummy, 12, t);
  twelve.NormalizeLayers(0);
  EXPECT_EQ(twelve.layer_count(), 9);
  EXPECT_EQ(twelve.GetBytes(0, 0), 15u);
  EXPECT_EQ(twelve.GetBytes(0, 1), 16u);
  EXPECT_EQ(twelve.GetBytes(0, 8), 2048u);
}

TEST(LayerInterleaver, ReadingMatchesWritingForEveryCut) {
  std::mt19937 rng(5);
  for (int round = 0; round < 20; ++round) {
    std::vector<std::vector<uint32_t>> sizes(1 + rng() % 5);
    for (auto& s : sizes) {
      s.resize(1 + rng() % 4);
      // About a third of the layers are empty on purpose, so that channels without a turn in a
      // layer are covered.
      for (auto& v : s) v = rng() % 3 == 0 ? 0 : rng() % 700;
    }
    Layout l(sizes, static_cast<uint16_t>(rng() % 2));
    // Nothing, two cuts that may fall inside a chunk, and the whole data.
    for (size_t cut : {size_t{0}, l.stored.size() / 3, l.stored.size() / 2 + 1, l.stored.size()}) {
      SCOPED_TRACE(cut);
      CMemoryStream source(l.stored.data(), static_cast<uint32_t>(cut));
      // All at once into sinks, one channel at a time, with a limit, measured.
      CLayerInterleaver all(static_cast<uint32_t>(sizes.size()), l.il.layer_count());
      l.Bind(&all, &source);
      std::vector<CPagedMemoryStream> sinks(sizes.size());
      std::vector<CByteStream*> ptrs;
      // The pointers stay valid because the vector got its full size beforehand and does not grow.
      for (auto& s : sinks) ptrs.push_back(&s);
      ASSERT_EQ(all.ReadInterleaved(ptrs.data()).code(), 0u);
      std::vector<uint32_t> counts(sizes.size());
      l.Bind(&all, &source);
      ASSERT_EQ(all.MeasureChannels(static_cast<uint32_t>(cut), counts.data()).code(), 0u);
      // One entry more than there are channels, so that channel c fills starts[c] up to starts[c +
      // 1]. Counts of 8 and 24 give 0, 8, 32.
      std::vector<uint32_t> starts(sizes.size() + 1, 0);
      for (size_t c = 0; c < sizes.size(); ++c) starts[c + 1] = starts[c] + counts[c];
      Bytes block(starts.back());
      l.Bind(&all, &source);
      ASSERT_EQ(all.ReadAllInto(block.data(), starts.data()).code(), 0u);
      uint64_t total = 0;
      for (uint32_t c = 0; c < sizes.size(); ++c) {
        const Bytes got = ToBytes(&sinks[c]);
        ASSERT_LE(got.size(), l.data[c].size());
        EXPECT_TRUE(std::equal(got.begin(), got.end(), l.data[c].begin()));
        // A shorter cut yields only a prefix of the channel; the whole data must yield all of it.
        if (cut == l.stored.size()) {
          EXPECT_EQ(got, l.data[c]);
        }
        EXPECT_EQ(counts[c], got.size());
        EXPECT_EQ(Bytes(block.begin() + starts[c], block.begin() + starts[c + 1]), got);
        total += got.size();
        CPagedMemoryStream one;
        l.Bind(&all, &source);
        ASSERT_EQ(all.ReadChannel(c, &one, 0).code(), 0u);
        EXPECT_EQ(ToBytes(&one), got);
        const uint32_t limit = 1 + rng() % 50;
        l.Bind(&all, &source);
        // The same sink is used again without clearing, so this also checks that a shorter result
        // replaces the longer one before it.
        ASSERT_EQ(all.ReadChannel(c, &one, limit).code(), 0u);
        EXPECT_EQ(ToBytes(&one), Bytes(got.begin(), got.begin() + std::min<size_t>(limit, got.size())));
      }
      // Each stored byte belongs to exactly one channel, so the channels' lengths add up to the
      // cut.
      EXPECT_EQ(total, cut);
    }
  }
}

// The block paths copy whole cycles in wide moves: into blocks of exactly
// the channels' sizes, from a source block that ends at the cut, nothing may
// be read or written beyond them (checked under ASan) and the bytes match.
TEST(LayerInterleaver, BlockExtractionStaysInsideItsBlocks) {
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::vector<std::vector<uint32_t>> sizes(2 + rng() % 6);
    for (auto& s : sizes) {
      s.resize(1 + rng() % 3);
      for (auto& v : s) v = rng() % 4 == 0 ? rng() % 40 : rng() % 5000;
    }
    Layout l(sizes, 0);
    const uint32_t n = static_cast<uint32_t>(sizes.size());
    for (size_t cut : {l.stored.size() / 2 + 3, l.stored.size() - 1, l.stored.size()}) {
      SCOPED_TRACE(cut);
      const Bytes prefix(l.stored.begin(), l.stored.begin() + static_cast<std::ptrdiff_t>(cut));
      // A separate allocation of the cut's size puts the bytes after the cut out of bounds. In
      // l.stored they would still be there, and reading too far would go unnoticed.
      auto* heap = new uint8_t[std::max<size_t>(cut, 1)];
      std::copy(prefix.begin(), prefix.end(), heap);
      CMemoryStream source(heap, static_cast<uint32_t>(cut));
      CLayerInterleaver r(n, l.il.layer_count());
      l.Bind(&r, &source);
      std::vector<uint32_t> counts(n);
      ASSERT_EQ(r.MeasureChannels(static_cast<uint32_t>(cut), counts.data()).code(), 0u);
      std::vector<CMemoryStream> blocks(n);
      std::vector<CMemoryStream*> ptrs;
      for (uint32_t c = 0; c < n; ++c) {
        // The measured count is the whole room of the block, so one byte written too many leaves
        // the allocation.
        ASSERT_EQ(blocks[c].Allocate(counts[c]).code(), 0u);
        ptrs.push_back(&blocks[c]);
      }
      l.Bind(&r, &source);
      // At most 7 channels are made above, which fits in one group of kGroup.
      ASSERT_EQ(r.ReadChannels(0, n, ptrs.data()).code(), 0u);
      for (uint32_t c = 0; c < n; ++c) {
        const Bytes got = ToBytes(&blocks[c]);
        ASSERT_EQ(got.size(), counts[c]);
        EXPECT_TRUE(std::equal(got.begin(), got.end(), l.data[c].begin()));
        CMemoryStream one;
        ASSERT_EQ(one.Allocate(counts[c]).code(), 0u);
        l.Bind(&r, &source);
        ASSERT_EQ(r.ReadChannel(c, &one, 0).code(), 0u);
        EXPECT_EQ(ToBytes(&one), got);
      }
      delete[] heap;
    }
  }
}

TEST(LayerInterleaver, DamagedTablesEndWithoutLooping) {
  // Bytes left with a chunk size of 0: the data end at that layer.
  Bytes stored(64, 1);
  CMemoryStream source(stored.data(), 64);
  CLayerInterleaver r(2, 2);
  ASSERT_EQ(r.AllocateRecords().code(), 0u);
  // Layer 0 is sound: 8 bytes per channel in turns of 4, 16 stored bytes in all. Layer 1 declares
  // 20 bytes per channel without a chunk size, so the other 48 stored bytes are not reached.
  const uint32_t chunks0[] = {4, 0}, chunks1[] = {4, 0}, bytes0[] = {8, 20}, bytes1[] = {8, 20};
  r.SetChunkArray(0, chunks0);
  r.SetChunkArray(1, chunks1);
  r.SetBytesArray(0, bytes0);
  r.SetBytesArray(1, bytes1);
  r.SetSource(&source);
  CPagedMemoryStream sink;
  ASSERT_EQ(r.ReadChannel(1, &sink, 0).code(), 0u);
  EXPECT_EQ(sink.end, 8u);
  uint32_t counts[2];
  // Only the byte counts were used up by the read; the chunk sizes still hold.
  r.SetBytesArray(0, bytes0);
  r.SetBytesArray(1, bytes1);
  ASSERT_EQ(r.MeasureChannels(64, counts).code(), 0u);
  EXPECT_EQ(counts[0] + counts[1], 16u);
  // Starting from 9 shows that the counts are written even when the window is empty.
  uint32_t zero[2] = {9, 9};
  ASSERT_EQ(r.MeasureChannels(0, zero).code(), 0u);
  EXPECT_EQ(zero[0] + zero[1], 0u);
}

TEST(CountingSink, CountsWithoutStoring) {
  CCountingSink sink;
  uint32_t n = 10;
  // A null buffer is accepted because the sink only counts.
  EXPECT_EQ(sink.Write(nullptr, &n).code(), 0u);
  Bytes data(30, 0);
  CMemoryStream src(data.data(), 30);
  src.position = 25;
  n = 10;
  // Only 5 bytes lie between position 25 and the end at 30, so the count comes back as 5 and the
  // sink's total becomes 10 + 5.
  EXPECT_EQ(sink.CopyFrom(&src, &n).code(), 0u);
  EXPECT_EQ(n, 5u);
  EXPECT_EQ(sink.end, 15u);
  EXPECT_EQ(src.position, 30u);
  EXPECT_EQ(sink.Read(data.data(), &n).code(), 3u);
  EXPECT_EQ(sink.Capacity(), 0x7FFFFFFFu);
}

}  // namespace
}  // namespace vx

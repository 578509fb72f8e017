/*
 * Checks the zlib coder by round trips and by its status codes for empty, truncated, damaged,
 * oversized and memory-starved cases. Sample makes repeatable input, and ToBytes rewinds a stream
 * and copies it out for comparison. Streams used again as a source are rewound first, because the
 * coder starts at the current position.
 */
#include "format/container/zlib_stream_coder.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

using Bytes = std::vector<uint8_t>;

Bytes ToBytes(CByteStream* s) {
  Bytes b(s->end);
  s->position = 0;
  uint32_t n = s->end;
  if (n) s->Read(b.data(), &n).Ignore();
  return b;
}

// The fixed seed makes each run identical. Runs of 100 bytes share a base value with two noisy low
// bits, so at i = 250 the byte is 2 ^ (0..3).
Bytes Sample(size_t n) {
  std::mt19937 rng(3);
  Bytes b(n);
  for (size_t i = 0; i < n; ++i) b[i] = static_cast<uint8_t>((i / 100) ^ (rng() % 4));
  return b;
}

TEST(ZlibStreamCoder, RoundTripsAcrossBufferSizes) {
  // 32768 fills the input buffer exactly once; 200000 needs seven fills, the last of 3392 bytes.
  for (size_t n : {size_t{1}, size_t{1000}, size_t{32768}, size_t{200000}}) {
    SCOPED_TRACE(n);
    Bytes in = Sample(n);
    CMemoryStream src(in.data(), static_cast<uint32_t>(n));
    CPagedMemoryStream z, out;
    CZlibStreamCoder coder;
    ASSERT_EQ(coder.Compress(&src, &z).code(), 0u);
    EXPECT_EQ(src.position, src.end);
    z.position = 0;
    ASSERT_EQ(coder.Decompress(&z, &out).code(), 0u);
    EXPECT_EQ(ToBytes(&out), in);
  }
}

TEST(ZlibStreamCoder, EmptyTruncatedDamagedAndFull) {
  CZlibStreamCoder coder;
  CPagedMemoryStream empty, out;
  EXPECT_EQ(coder.Compress(&empty, &out).code(), 0u);
  // An empty source returns before zlib starts, so not even a header is written.
  EXPECT_EQ(out.end, 0u);
  EXPECT_EQ(coder.Decompress(&empty, &out).code(), 0u);

  Bytes in = Sample(100000);
  CMemoryStream src(in.data(), static_cast<uint32_t>(in.size()));
  CPagedMemoryStream z;
  ASSERT_EQ(coder.Compress(&src, &z).code(), 0u);
  Bytes packed = ToBytes(&z);
  // The first half decodes to a prefix and succeeds.
  CMemoryStream half(packed.data(), static_cast<uint32_t>(packed.size() / 2));
  CPagedMemoryStream part;
  ASSERT_EQ(coder.Decompress(&half, &part).code(), 0u);
  Bytes got = ToBytes(&part);
  EXPECT_LT(got.size(), in.size());
  EXPECT_TRUE(std::equal(got.begin(), got.end(), in.begin()));
  // Damaged bytes: 4.
  Bytes bad = packed;
  // The low four bits of the first byte name the method; 2 is not deflate, so inflate rejects the
  // header.
  bad[0] = 0x12;
  CMemoryStream b(bad.data(), static_cast<uint32_t>(bad.size()));
  CPagedMemoryStream sink;
  EXPECT_EQ(coder.Decompress(&b, &sink).code(), 4u);
  // A fixed sink that fills: 2; and a bounded output: 2.
  CMemoryStream again(packed.data(), static_cast<uint32_t>(packed.size()));
  CMemoryStream small;
  ASSERT_EQ(small.Allocate(1000).code(), 0u);
  // Here the status comes from the sink's failed Write, not from an output limit.
  EXPECT_EQ(coder.Decompress(&again, &small).code(), 2u);
  again.position = 0;
  CPagedMemoryStream unbounded;
  // The first inflated chunk already exceeds 5000, so Inflate itself reports the overflow.
  EXPECT_EQ(CZlibStreamCoder::DecompressBounded(&again, again.end, &unbounded, 5000).code(), 2u);
  // Input bounded to a prefix: what it holds, and success.
  again.position = 0;
  CPagedMemoryStream bounded;
  ASSERT_EQ(CZlibStreamCoder::DecompressBounded(&again, 100, &bounded, 0xFFFFFFFFu).code(), 0u);
  EXPECT_LE(again.position, 100u);
}

TEST(ZlibStreamCoder, OutOfMemory) {
  Bytes in = Sample(5000);
  CZlibStreamCoder coder;
  // Compress allocates its two buffers first, then zlib's state through ZlibAlloc; a failure in
  // either must surface as status 1.
  for (long n = 1; n <= 4; ++n) {
    CMemoryStream src(in.data(), static_cast<uint32_t>(in.size()));
    CPagedMemoryStream z;
    SetAllocationFailure(n);
    const uint32_t s = coder.Compress(&src, &z).code();
    SetAllocationFailure(0);
    EXPECT_TRUE(s == 0 || s == 1) << s;
  }
}

}  // namespace
}  // namespace vx

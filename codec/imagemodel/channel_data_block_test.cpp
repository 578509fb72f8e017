/*
 * Checks how blocks load, share, copy and write their streams, with in-memory streams as sources
 * and targets. Fill builds an owning block and Contents reads a stream back for comparison.
 * Allocation failures are injected through SetAllocationFailure and switched off again with 0
 * before the results are checked. The failure cases look at the block's state as well as the
 * status, because a failed call must leave sizes, stream and ownership as they were.
 */
#include "imagemodel/channel_data_block.h"

#include <gtest/gtest.h>

#include <type_traits>
#include <vector>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

std::vector<u8> Contents(CByteStream* s) {
  std::vector<u8> out(s->end);
  // The position is saved and put back, so looking at a stream does not disturb the calls tested
  // after it.
  const u32 pos = s->position;
  s->position = 0;
  u32 n = s->end;
  EXPECT_TRUE(s->Read(out.data(), &n).ok());
  s->position = pos;
  return out;
}

// A block owning a stream that holds the given bytes, with the given sizes.
void Fill(ChannelDataBlock* b, std::vector<u32> sizes, std::vector<u8> bytes) {
  // Load takes the number of channels from the block, not from its arguments, so the count has to
  // be set first.
  b->count = static_cast<u8>(sizes.size());
  // This source dies when Fill returns; the block stays valid because Load copies the bytes into
  // its own stream.
  CMemoryStream src(bytes.data(), static_cast<u32>(bytes.size()));
  ASSERT_TRUE(b->Load(sizes.data(), &src).ok());
}

// A kind and a colour mode are both small integers: only the named forms
// make a block, so neither can be taken for the other.
TEST(ChannelDataBlock, KindAndColourModeFormsAreNamed) {
  // The two-argument constructor is private, and is_constructible reports a constructor it cannot
  // access as absent.
  static_assert(!std::is_constructible_v<ChannelDataBlock, int, int>);
  static_assert(!std::is_constructible_v<ChannelDataBlock, u32, u8>);
  static_assert(!std::is_constructible_v<ChannelDataBlock, ImageKind, u8>);
  const u32 kind = 4;  // a kind held in a wider integer
  ChannelDataBlock k = ChannelDataBlock::OfKind(kind, 2);
  EXPECT_EQ(k.kind, 4);
  EXPECT_EQ(k.count, 2);
  // The same number 4 gives kind 4 above but kind 0 here, since it is looked up as a colour mode.
  ChannelDataBlock m = ChannelDataBlock::OfColorMode(kind, 2);
  EXPECT_EQ(m.kind, KindOfColorMode(4));
  EXPECT_EQ(m.stream, nullptr);
  EXPECT_EQ(m.owns, 0u);
}

// A Load that fails keeps the sizes and the stream the block had.
TEST(ChannelDataBlock, FailedLoadKeepsWhatTheBlockHad) {
  std::vector<u8> bytes = {1, 2, 3, 4, 5, 6, 7, 8};
  // Load allocates the stream object and then its buffer, so failing at 1 and at 2 covers both
  // exits.
  for (long fail_at = 1; fail_at <= 2; ++fail_at) {
    ChannelDataBlock a = ChannelDataBlock::OfKind(4, 2);
    Fill(&a, {3, 5}, bytes);
    CByteStream* const before = a.stream;
    CMemoryStream src(bytes.data(), 8);
    const u32 other[2] = {2, 2};
    SetAllocationFailure(fail_at);
    EXPECT_EQ(a.Load(other, &src).code(), kStatusOutOfMemory);
    SetAllocationFailure(0);
    EXPECT_EQ(a.stream, before);
    EXPECT_EQ(a.owns, 1u);
    EXPECT_EQ(a.sizes[0], 3u);
    EXPECT_EQ(a.sizes[1], 5u);
    EXPECT_EQ(Contents(a.stream), bytes);
    // The sum is 0x100000010, one bit too wide for 32 bits; Load notices this before it allocates
    // anything.
    const u32 wrapping[2] = {0xFFFFFFF0u, 0x20};
    EXPECT_EQ(a.Load(wrapping, &src).code(), kStatusOverflow);
    EXPECT_EQ(a.stream, before);
    EXPECT_EQ(a.sizes[0], 3u);
    EXPECT_EQ(a.sizes[1], 5u);
  }
}

TEST(ChannelDataBlock, ConstructAssignRelease) {
  // Mode 13 has kind 3 in the mode table, which is the value expected below.
  ChannelDataBlock a = ChannelDataBlock::OfColorMode(13, 2);
  EXPECT_EQ(a.kind, 3);
  EXPECT_EQ(a.count, 2);
  EXPECT_EQ(a.stream, nullptr);
  ChannelDataBlock k = ChannelDataBlock::OfKind(5, 4);
  EXPECT_EQ(k.kind, 5);

  Fill(&a, {3, 5}, {1, 2, 3, 4, 5, 6, 7, 8});
  EXPECT_EQ(a.owns, 1u);
  ChannelDataBlock b = ChannelDataBlock::OfKind(1, 1);
  Fill(&b, {2}, {9, 9});
  // Assign releases b's own stream (the sanitiser sees any leak) and shares a's.
  b.Assign(a);
  EXPECT_EQ(b.stream, a.stream);
  EXPECT_EQ(b.owns, 0u);
  EXPECT_EQ(b.kind, 3);
  EXPECT_EQ(b.sizes[1], 5u);
  EXPECT_EQ(b.Differs(a), 0u);
  b.Release();  // shares: nothing happens
  EXPECT_EQ(b.stream, a.stream);
  // The eight bytes are still readable after b's Release because a remains the owner.
  EXPECT_EQ(Contents(b.stream).size(), 8u);

  u32 sizes[kMaxChannels] = {};
  a.GetSizes(sizes);
  EXPECT_EQ(sizes[0], 3u);
  EXPECT_EQ(sizes[1], 5u);

  // Clearing b only forgets the borrowed pointer; a still owns the stream and deletes it in its
  // destructor.
  b.Clear();
  EXPECT_EQ(b.stream, nullptr);
  EXPECT_EQ(b.count, 0);
  static_assert(!std::is_copy_constructible_v<ChannelDataBlock>);
}

TEST(ChannelDataBlock, DiffersComparesOnlyTheCountSizes) {
  ChannelDataBlock a = ChannelDataBlock::OfKind(4, 2);
  ChannelDataBlock b = ChannelDataBlock::OfKind(4, 2);
  a.sizes[0] = b.sizes[0] = 10;
  a.sizes[1] = b.sizes[1] = 20;
  a.sizes[2] = 1;  // beyond the count
  EXPECT_EQ(a.Differs(b), 0u);
  b.sizes[1] = 21;
  EXPECT_EQ(a.Differs(b), 1u);
  b.sizes[1] = 20;
  b.kind = 5;
  EXPECT_EQ(a.Differs(b), 1u);
  b.kind = 4;
  // The first two sizes and the kind match again, so the count alone makes the blocks differ.
  b.count = 3;
  EXPECT_EQ(a.Differs(b), 1u);
}

TEST(ChannelDataBlock, WriteToAppendsFromTheStreamsStart) {
  ChannelDataBlock a = ChannelDataBlock::OfKind(4, 2);
  Fill(&a, {3, 5}, {1, 2, 3, 4, 5, 6, 7, 8});
  // A position in the middle of the data must not matter: WriteTo rewinds and still delivers all
  // eight bytes.
  a.stream->position = 6;
  CPagedMemoryStream target;
  u8 head[2] = {42, 43};
  u32 n = 2;
  // Two bytes already in the target show that WriteTo appends at its position: 2 + 8 gives the
  // final position 10.
  ASSERT_TRUE(target.Write(head, &n).ok());
  ASSERT_TRUE(a.WriteTo(&target).ok());
  EXPECT_EQ(Contents(&target), (std::vector<u8>{42, 43, 1, 2, 3, 4, 5, 6, 7, 8}));
  EXPECT_EQ(target.position, 10u);
}

TEST(ChannelDataBlock, WriteToRefusesWhatItCannotDeliver) {
  CPagedMemoryStream target;
  ChannelDataBlock none = ChannelDataBlock::OfKind(4, 1);
  none.sizes[0] = 4;
  EXPECT_EQ(none.WriteTo(&target).code(), kStatusReadPastEnd);  // no stream
  // With a total of 0 there is nothing to deliver, so a missing stream counts as success.
  none.sizes[0] = 0;
  EXPECT_TRUE(none.WriteTo(&target).ok());
  EXPECT_EQ(none.WriteTo(nullptr).code(), kStatusBadData);

  // A block whose stream holds less than its sizes say: a short append.
  std::vector<u8> three = {1, 2, 3};
  CMemoryStream src(three.data(), 3);
  ChannelDataBlock shorter = ChannelDataBlock::OfKind(4, 1);
  const u32 sizes[1] = {5};
  ASSERT_TRUE(shorter.Load(sizes, &src).ok());  // not noticed while loading
  EXPECT_EQ(shorter.WriteTo(&target).code(), kStatusReadPastEnd);
  // The three bytes that were there reach the target before the shortage is reported, so an error
  // does not mean an untouched target. The earlier calls added nothing.
  EXPECT_EQ(target.end, 3u);

  // A fixed target without room.
  CMemoryStream small;
  // Two bytes of room for three bytes of data: the target's own status must come through WriteTo
  // unchanged.
  ASSERT_TRUE(small.Allocate(2).ok());
  ChannelDataBlock a = ChannelDataBlock::OfKind(4, 1);
  Fill(&a, {3}, {7, 8, 9});
  EXPECT_EQ(a.WriteTo(&small).code(), kStreamNoRoom);

  // Sizes whose total wraps 32 bits.
  ChannelDataBlock huge = ChannelDataBlock::OfKind(4, 2);
  huge.sizes[0] = 0xFFFFFFF0u;
  huge.sizes[1] = 0x20;
  EXPECT_EQ(huge.WriteTo(&target).code(), kStatusOverflow);
  std::vector<u8> one = {1};
  CMemoryStream one_src(one.data(), 1);
  const u32 huge_sizes[2] = {0xFFFFFFF0u, 0x20};
  EXPECT_EQ(huge.Load(huge_sizes, &one_src).code(), kStatusOverflow);
  EXPECT_EQ(huge.stream, nullptr);

  ChannelDataBlock many = ChannelDataBlock::OfKind(4, 25);
  // The count is rejected before any size is read, which is why the two-entry array is enough for
  // the Load below.
  EXPECT_EQ(many.WriteTo(&target).code(), kStatusBadData);
  EXPECT_EQ(many.Load(huge_sizes, &one_src).code(), kStatusBadData);
}

TEST(ChannelDataBlock, LoadAndOwnCopies) {
  std::vector<u8> bytes = {1, 2, 3, 4, 5, 6};
  CMemoryStream src(bytes.data(), 6);
  // Load reads from the source's current position, so sizes 1 and 2 take the bytes 3, 4 and 5 and
  // leave 6 behind.
  src.position = 2;
  ChannelDataBlock a = ChannelDataBlock::OfKind(4, 2);
  const u32 sizes[2] = {1, 2};
  ASSERT_TRUE(a.Load(sizes, &src).ok());
  EXPECT_EQ(Contents(a.stream), (std::vector<u8>{3, 4, 5}));

  ChannelDataBlock b;
  b.Assign(a);
  ASSERT_TRUE(b.MakeOwnCopy().ok());
  EXPECT_EQ(b.owns, 1u);
  // The copy has the same bytes at another address, so each block now deletes its own stream.
  EXPECT_NE(b.stream, a.stream);
  EXPECT_EQ(Contents(b.stream), (std::vector<u8>{3, 4, 5}));
  ChannelDataBlock empty;
  EXPECT_TRUE(empty.MakeOwnCopy().ok());

  // MakeOwnCopy also allocates twice, the object and the buffer; either failure must leave c
  // borrowing from a.
  for (long fail_at = 1; fail_at <= 2; ++fail_at) {
    ChannelDataBlock c;
    c.Assign(a);
    SetAllocationFailure(fail_at);
    EXPECT_EQ(c.MakeOwnCopy().code(), kStatusOutOfMemory);
    SetAllocationFailure(0);
    EXPECT_EQ(c.stream, a.stream);  // the shared stream is kept
    EXPECT_EQ(c.owns, 0u);

    ChannelDataBlock d = ChannelDataBlock::OfKind(4, 2);
    src.position = 0;
    SetAllocationFailure(fail_at);
    EXPECT_EQ(d.Load(sizes, &src).code(), kStatusOutOfMemory);
    SetAllocationFailure(0);
    // This block had no stream before the failed Load, so it must not be left with a half-built
    // one.
    EXPECT_EQ(d.stream, nullptr);
  }
}

}  // namespace
}  // namespace vx

/*
 * Checks both stream kinds with fixed scenarios, then with random operation sequences compared
 * against a simple model. Bytes supplies repeatable data, and Contents reads a stream back without
 * disturbing it, so a check can sit between operations. The fixed tests cover positions and ends
 * set beyond the data, copies that run out of room or source, page layout during growth, and
 * injected allocation failures. RunAgainstModel gives a stream and a Model the same inputs and
 * compares end, position and status after each step. Failure injection is process-wide, so tests
 * that arm it switch it off before going on.
 */
#include "imagemodel/byte_stream.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <random>
#include <vector>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

std::vector<u8> Bytes(u32 n, u32 seed = 1) {
  std::vector<u8> v(n);
  // Adding i >> 8 keeps the pattern from repeating every 256 bytes: byte 256 is one more than byte
  // 0.
  for (u32 i = 0; i < n; ++i) v[i] = static_cast<u8>(i * 7 + seed * 13 + (i >> 8));
  return v;
}

// The stream's bytes 0..end-1, leaving position and status as they were.
std::vector<u8> Contents(CByteStream* s) {
  const u32 pos = s->position, st = s->status;
  std::vector<u8> out(s->end);
  // The read moves position and could set status, so both are saved above and put back afterwards.
  s->position = 0;
  u32 n = s->end;
  EXPECT_TRUE(s->Read(out.data(), &n).ok());
  s->position = pos;
  s->status = st;
  return out;
}

TEST(MemoryStream, ReadsAndWritesWithinTheBlock) {
  std::vector<u8> data = Bytes(10);
  CMemoryStream s(data.data(), 10);
  EXPECT_EQ(s.end, 10u);
  EXPECT_EQ(s.Capacity(), 10u);
  u8 out[16];
  u32 n = 4;
  EXPECT_TRUE(s.Read(out, &n).ok());
  EXPECT_EQ(n, 4u);
  n = 8;
  EXPECT_EQ(s.Read(out, &n).code(), kStreamReadPastEnd);
  EXPECT_EQ(n, 6u);
  EXPECT_EQ(s.status, kStreamReadPastEnd);
  EXPECT_EQ(out[5], data[9]);
  // A successful read does not clear the status.
  s.position = 0;
  n = 1;
  EXPECT_TRUE(s.Read(out, &n).ok());
  EXPECT_EQ(s.status, kStreamReadPastEnd);

  CMemoryStream m;
  ASSERT_TRUE(m.Allocate(8).ok());
  u32 w = 8;
  EXPECT_TRUE(m.Write(data.data(), &w).ok());
  m.position = 2;
  w = 3;
  EXPECT_TRUE(m.Write(data.data(), &w).ok());
  EXPECT_EQ(m.end, 5u);  // a write ends the data where it stops
  m.position = 0;
  w = 12;
  EXPECT_EQ(m.Write(data.data(), &w).code(), kStreamNoRoom);
  EXPECT_EQ(w, 8u);
  EXPECT_EQ(m.status, kStreamNoRoom);
  EXPECT_EQ(m.end, 8u);
  ASSERT_TRUE(m.Allocate(4).ok());
  EXPECT_EQ(m.status, 0u);
  EXPECT_EQ(m.end, 0u);
}

TEST(MemoryStream, PositionsPastTheEndAreHarmless) {
  CMemoryStream m;
  ASSERT_TRUE(m.Allocate(8).ok());
  m.position = 20;  // set by a user past end and capacity
  u8 out[4];
  u32 n = 4;
  EXPECT_EQ(m.Read(out, &n).code(), kStreamReadPastEnd);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(m.position, 20u);
  const std::vector<u8> data = Bytes(4);
  n = 4;
  EXPECT_EQ(m.Write(data.data(), &n).code(), kStreamNoRoom);
  EXPECT_EQ(n, 0u);
  // The write brought position back to the capacity, so position and end are both 8 though no byte
  // was stored.
  EXPECT_LE(m.position, m.end);
  EXPECT_LE(m.end, m.Capacity());
  std::vector<u8> src_bytes = Bytes(6);
  CMemoryStream src(src_bytes.data(), 6);
  m.position = 30;
  n = 6;
  EXPECT_EQ(m.CopyFrom(&src, &n).code(), kStreamNoRoom);
  EXPECT_EQ(n, 0u);
  EXPECT_LE(m.position, m.end);
  // An end set beyond the block is not read past the block.
  m.position = 0;
  m.end = 1000;
  u8 wide[16];
  n = 16;
  EXPECT_EQ(m.Read(wide, &n).code(), kStreamReadPastEnd);
  EXPECT_EQ(n, 8u);
  CPagedMemoryStream p;
  n = 4;
  ASSERT_TRUE(p.Write(data.data(), &n).ok());
  p.position = 0;
  p.end = 5000;
  std::vector<u8> out_wide(5000);
  n = 5000;
  EXPECT_EQ(p.Read(out_wide.data(), &n).code(), kStreamReadPastEnd);
  // Writing 4 bytes made a 1,024-byte block, so the read ends there and not at 5,000.
  EXPECT_EQ(n, p.room());
  m.end = 0;

  // A source whose position is past its end offers nothing.
  src.position = 99;
  m.position = 0;
  n = 6;
  EXPECT_TRUE(m.CopyFrom(&src, &n).ok());
  EXPECT_EQ(n, 0u);
}

TEST(MemoryStream, CopyAssignReplace) {
  std::vector<u8> big = Bytes(100);
  CMemoryStream src(big.data(), 100);
  CMemoryStream dst;
  ASSERT_TRUE(dst.Allocate(60).ok());
  EXPECT_TRUE(dst.AssignFrom(&src).ok());  // silently shortened
  EXPECT_EQ(dst.end, 60u);
  EXPECT_EQ(Contents(&dst), std::vector<u8>(big.begin(), big.begin() + 60));

  // CopyFrom that lacks room reports 2 and records it.
  ASSERT_TRUE(dst.Allocate(10).ok());
  src.position = 0;
  u32 n = 30;
  EXPECT_EQ(dst.CopyFrom(&src, &n).code(), kStreamNoRoom);
  EXPECT_EQ(n, 10u);
  EXPECT_EQ(dst.status, kStreamNoRoom);
  // The source advances by the 10 bytes delivered, not the 30 asked for, so a later copy can carry
  // on from there.
  EXPECT_EQ(src.position, 10u);

  // A source with fewer bytes than asked is not an error.
  ASSERT_TRUE(dst.Allocate(50).ok());
  src.position = 95;
  n = 20;
  EXPECT_TRUE(dst.CopyFrom(&src, &n).ok());
  EXPECT_EQ(n, 5u);

  // ReplaceFrom copies from both starts and clears the status.
  dst.status = kStreamReadPastEnd;
  n = 7;
  // src stood at its end after the last copy; ReplaceFrom rewinds it, so the first 7 bytes arrive.
  EXPECT_TRUE(dst.ReplaceFrom(&src, &n).ok());
  EXPECT_EQ(dst.status, 0u);
  EXPECT_EQ(Contents(&dst), std::vector<u8>(big.begin(), big.begin() + 7));

  SetAllocationFailure(1);
  EXPECT_EQ(dst.Allocate(8).code(), kStreamOutOfMemory);
  SetAllocationFailure(0);
  EXPECT_EQ(dst.status, kStreamOutOfMemory);
  // Allocate gives up the old block before asking for the new one, so the failure leaves neither.
  EXPECT_EQ(dst.Capacity(), 0u);
  EXPECT_EQ(dst.data(), nullptr);
}

TEST(PagedStream, PageLayoutAsItGrows) {
  CPagedMemoryStream s;
  EXPECT_EQ(s.Capacity(), 0x7FFFFFFFu);
  const std::vector<u8> data = Bytes(9 * 65536);
  u32 n = 100;
  ASSERT_TRUE(s.Write(data.data(), &n).ok());
  EXPECT_EQ(s.page_count(), 1u);
  // 100 bytes fit the smallest block; the next write takes the total to 1,500 and doubles it to
  // 2,048.
  EXPECT_EQ(s.room(), 1024u);
  n = 1400;
  ASSERT_TRUE(s.Write(data.data() + 100, &n).ok());
  EXPECT_EQ(s.room(), 2048u);
  n = 70000 - 1500;
  ASSERT_TRUE(s.Write(data.data() + 1500, &n).ok());
  // 70,000 bytes need two pages: the 2,048-byte block is first replaced by a full page, then page
  // 1 is added. The table rounds up to 8 entries.
  EXPECT_EQ(s.page_count(), 2u);
  EXPECT_EQ(s.room(), 2u * 65536);
  EXPECT_EQ(s.table_capacity(), 8u);
  n = 9 * 65536 - 70000;
  ASSERT_TRUE(s.Write(data.data() + 70000, &n).ok());
  EXPECT_EQ(s.page_count(), 9u);
  EXPECT_EQ(s.table_capacity(), 16u);
  EXPECT_EQ(s.Capacity(), 0x7FFFFFFFu);
  EXPECT_EQ(Contents(&s), data);

  // A read across a page boundary delivers both pages' bytes in order.
  s.position = 65530;
  u8 out[12];
  n = 12;
  ASSERT_TRUE(s.Read(out, &n).ok());
  EXPECT_TRUE(std::equal(out, out + 12, data.begin() + 65530));

  s.Reset();
  EXPECT_EQ(s.page_count(), 0u);
  EXPECT_EQ(s.table_capacity(), 0u);
  EXPECT_EQ(s.end, 0u);
  ASSERT_TRUE(s.Allocate(40000).ok());
  // 40,000 is over half a page, so the single block takes the full 65,536; 3,000 below rounds to
  // 4,096.
  EXPECT_EQ(s.room(), 65536u);
  ASSERT_TRUE(s.Allocate(3000).ok());
  EXPECT_EQ(s.room(), 4096u);
  ASSERT_TRUE(s.Allocate(3 * 65536 + 1).ok());
  EXPECT_EQ(s.page_count(), 4u);
  EXPECT_EQ(s.end, 0u);
}

TEST(PagedStream, FailedGrowthKeepsWhatItHeld) {
  const std::vector<u8> data = Bytes(200000);
  // Growing 1,000 bytes to 151,000: a 64 KiB block for page 0, then pages 1
  // and 2. Each of the three allocations fails once.
  for (long fail_at = 1; fail_at <= 3; ++fail_at) {
    CPagedMemoryStream s;
    u32 n = 1000;
    ASSERT_TRUE(s.Write(data.data(), &n).ok());
    // Armed after the 1,000-byte write, so counting starts at the growth; the table already has 8
    // entries and adds no request.
    SetAllocationFailure(fail_at);
    n = 150000;
    const Status st = s.Write(data.data() + 1000, &n);
    SetAllocationFailure(0);
    ASSERT_EQ(st.code(), kStreamOutOfMemory) << fail_at;
    EXPECT_EQ(n, 150000u);  // nothing written, count unchanged
    EXPECT_EQ(s.status, kStreamOutOfMemory);
    EXPECT_EQ(s.end, 1000u);
    EXPECT_EQ(s.position, 1000u);
    // At fail_at 2 and 3, page 0 has already moved to a 64 KiB block, and its bytes must have come
    // along.
    EXPECT_EQ(Contents(&s), std::vector<u8>(data.begin(), data.begin() + 1000));
    n = 150000;
    // The retry must also replace a block that the failed attempt left past page_count_, as
    // happens for page 1 when fail_at is 3.
    ASSERT_TRUE(s.Write(data.data() + 1000, &n).ok());
    EXPECT_EQ(Contents(&s), std::vector<u8>(data.begin(), data.begin() + 151000));
    EXPECT_EQ(s.page_count(), 3u);

    // Allocate resets first, so the request that fails here is the one for the page table.
    SetAllocationFailure(1);
    EXPECT_EQ(s.Allocate(10).code(), kStreamOutOfMemory);
    SetAllocationFailure(0);
    EXPECT_EQ(s.status, kStreamOutOfMemory);
  }
}

TEST(PagedStream, WritesPastTwoGigabytesAreRefused) {
  CPagedMemoryStream s;
  const std::vector<u8> data = Bytes(64);
  s.position = 0x7FFFFFF0u;
  u32 n = 64;
  // 0x7FFFFFF0 + 64 is 0x80000030, past the limit; the check comes before any allocation, hence no
  // pages.
  EXPECT_EQ(s.Write(data.data(), &n).code(), kStreamNoRoom);
  EXPECT_EQ(n, 64u);
  EXPECT_EQ(s.status, kStreamNoRoom);
  EXPECT_EQ(s.page_count(), 0u);
  s.position = 0xFFFFFFF0u;  // position + count wraps 32 bits
  // A 32-bit sum would be 0x30 and look small; the 64-bit one is refused.
  EXPECT_EQ(s.Write(data.data(), &n).code(), kStreamNoRoom);
  CMemoryStream src(const_cast<u8*>(data.data()), 64);
  n = 64;
  EXPECT_EQ(s.CopyFrom(&src, &n).code(), kStreamNoRoom);
  EXPECT_EQ(s.end, 0u);
}

// A source that claims more bytes than it delivers.
class ShortSource : public CMemoryStream {
 public:
  // The base constructor sets end to size, so callers see the full length while deliver_ bounds
  // what Read hands over in total.
  ShortSource(u8* data, u32 size, u32 deliver) : CMemoryStream(data, size), deliver_(deliver) {}
  Status Read(void* buffer, u32* count) override {
    if (*count > deliver_) {
      *count = deliver_;
      // The base read with the reduced count may succeed, so its result is dropped and the failure
      // is reported by hand.
      const Status s = CMemoryStream::Read(buffer, count);
      deliver_ = 0;
      static_cast<void>(s);
      status = kStreamReadPastEnd;
      return kStreamReadPastEnd;
    }
    deliver_ -= *count;
    return CMemoryStream::Read(buffer, count);
  }

 private:
  u32 deliver_;
};

TEST(PagedStream, FailingSourceLeavesAConsistentStream) {
  std::vector<u8> data = Bytes(100000);
  ShortSource src(data.data(), 100000, 70000);
  CPagedMemoryStream s;
  u32 n = 100000;
  EXPECT_EQ(s.CopyFrom(&src, &n).code(), kStreamReadPastEnd);
  // The first piece takes 65,536 of the 70,000; the second asks for 34,464 and gets the remaining
  // 4,464.
  EXPECT_EQ(n, 70000u);
  EXPECT_EQ(s.position, 70000u);
  EXPECT_EQ(s.end, 70000u);  // never a position past the end
  EXPECT_EQ(Contents(&s), std::vector<u8>(data.begin(), data.begin() + 70000));
}

// A reference model of a stream's observable state and the operations'
// rules, for either kind of stream.
struct Model {
  explicit Model(u32 capacity, bool paged) : capacity(capacity), paged(paged) {}
  u32 capacity;
  bool paged;
  std::vector<u8> backing;  // bytes ever placed (zeros elsewhere)
  u32 end = 0, position = 0, status = 0;

  void Place(u32 at, const u8* p, u32 n) {
    // resize fills any gap with zeros, matching the zero-filled blocks of the real streams.
    if (backing.size() < static_cast<size_t>(at) + n) backing.resize(static_cast<size_t>(at) + n);
    std::copy(p, p + n, backing.begin() + at);
  }
  u32 Write(const u8* p, u32* count) {
    // Paged writes are modelled as unlimited, which holds while the test stays far below 2^31 - 1
    // bytes.
    if (paged) {
      Place(position, p, *count);
      position += *count;
      end = position;
      return 0;
    }
    const u32 room = position < capacity ? capacity - position : 0;
    const u32 n = std::min(*count, room);
    position = std::min(position, capacity);
    Place(position, p, n);
    position += n;
    end = position;
    if (n < *count) {
      *count = n;
      return status = 2;
    }
    return 0;
  }
  u32 Read(std::vector<u8>* out, u32* count) {
    const u32 left = position < end ? end - position : 0;
    const u32 n = std::min(*count, left);
    out->assign(n, 0);
    for (u32 i = 0; i < n; ++i) {
      const size_t at = static_cast<size_t>(position) + i;
      (*out)[i] = at < backing.size() ? backing[at] : 0;
    }
    position += n;
    if (n < *count) {
      *count = n;
      return status = 3;
    }
    return 0;
  }
  std::vector<u8> Contents() const {
    std::vector<u8> v(end, 0);
    for (u32 i = 0; i < end && i < backing.size(); ++i) v[i] = backing[i];
    return v;
  }
};

void RunAgainstModel(CByteStream* s, Model* m, u32 seed) {
  std::mt19937 rng(seed);
  const std::vector<u8> data = Bytes(140000, seed);
  const u32 page = CPagedMemoryStream::kPageSize;
  auto length = [&]() -> u32 {
    switch (rng() % 4) {
      case 0: return rng() % 8;
      case 1: return rng() % 200;
      case 2: return rng() % 5000;
      default: return rng() % 70000;
    }
  };
  for (int step = 0; step < 400; ++step) {
    const u32 op = rng() % 10;
    if (op < 4) {
      u32 n = length(), mn = n;
      const u32 from = rng() % 1000;
      const u32 r = s->Write(data.data() + from, &n);
      ASSERT_EQ(r, m->Write(data.data() + from, &mn)) << "write, step " << step;
      ASSERT_EQ(n, mn);
    } else if (op < 7) {
      u32 n = length(), mn = n;
      std::vector<u8> got(n), want;
      const u32 r = s->Read(got.data(), &n);
      ASSERT_EQ(r, m->Read(&want, &mn)) << "read, step " << step;
      ASSERT_EQ(n, mn);
      got.resize(n);
      ASSERT_EQ(got, want) << "step " << step;
    } else if (op < 9) {
      // Positions near page boundaries, the end, or past it.
      u32 p = 0;
      switch (rng() % 4) {
        case 0: p = m->end; break;
        // With a page factor of 0 the - 4 can wrap to a huge unsigned value; the check after the
        // switch replaces it with end.
        case 1: p = (rng() % 4) * page + (rng() % 9) - 4; break;
        case 2: p = m->end + rng() % 300; break;
        default: p = m->end ? rng() % m->end : 0; break;
      }
      if (p > 4 * page) p = m->end;
      s->position = m->position = p;
    } else {
      // Copy a piece of a memory source in.
      std::vector<u8> src_bytes = Bytes(length() + 1, step);
      CMemoryStream src(src_bytes.data(), static_cast<u32>(src_bytes.size()));
      src.position = static_cast<u32>(rng() % src_bytes.size());
      u32 n = length();
      const u32 avail = src.end - src.position;
      const u32 want = std::min(n, avail);
      const u32 from = src.position;
      const u32 r = s->CopyFrom(&src, &n);
      // The model is given what the source can really supply, because a source shorter than the
      // request is not an error for CopyFrom.
      u32 mn = want;
      const u32 mr = m->Write(src_bytes.data() + from, &mn);
      ASSERT_EQ(r, mr) << "copy, step " << step;
      ASSERT_EQ(n, mn);
    }
    ASSERT_EQ(s->end, m->end) << "step " << step;
    ASSERT_EQ(s->position, m->position) << "step " << step;
    ASSERT_EQ(s->status, m->status) << "step " << step;
    ASSERT_LE(s->end, s->Capacity());
    // Reading everything back copies the whole stream, so it runs on each twentieth step and once
    // more after the loop.
    if (step % 20 == 0) {
      ASSERT_EQ(Contents(s), m->Contents()) << "step " << step;
    }
  }
  ASSERT_EQ(Contents(s), m->Contents());
}

TEST(PagedStream, MatchesTheModelAcrossPageBoundaries) {
  for (u32 seed : {1u, 2u, 3u}) {
    CPagedMemoryStream s;
    Model m(0x7FFFFFFF, true);
    RunAgainstModel(&s, &m, seed);
  }
}

TEST(MemoryStream, MatchesTheModel) {
  for (u32 seed : {4u, 5u}) {
    CMemoryStream s;
    // Random positions can reach beyond three pages, past this block's 150,000 bytes, so cut-short
    // writes and clamped positions can come up too.
    ASSERT_TRUE(s.Allocate(150000).ok());
    Model m(150000, false);
    RunAgainstModel(&s, &m, seed);
  }
}

}  // namespace
}  // namespace vx

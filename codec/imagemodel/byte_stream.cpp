/*
 * Moves bytes in and out of two in-memory streams, one over a fixed block and one over pages that
 * grow on demand. AssignFrom works out a length and hands it to ReplaceFrom, which rewinds both
 * streams and calls the virtual CopyFrom; that in turn pulls bytes through the source's own Read.
 * In the paged stream, writes and copies pass through EnsureRoom before touching a page, so room_
 * covers the offsets they use. Both kinds set end to the position where a write or copy stops, and
 * a successful Read, Write or CopyFrom leaves an earlier failure in status.
 */
#include "imagemodel/byte_stream.h"

#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

constexpr u32 kPage = CPagedMemoryStream::kPageSize;
constexpr u32 kSmallestBlock = 1024;

// Smallest power of two from 1,024 to 65,536 that holds need.
u32 SingleBlockSize(u32 need) {
  // A need of 1,500 doubles 1,024 once and gives 2,048; a need above 65,536 stops at 65,536, and
  // further pages must supply the rest.
  u32 size = kSmallestBlock;
  while (size < need && size < kPage) size <<= 1;
  return size;
}

// The u64 parameter keeps the rounding from wrapping: 0 gives 0 pages, 65,536 gives 1 and 65,537
// gives 2.
u32 PagesFor(u64 need) { return static_cast<u32>((need + kPage - 1) / kPage); }

u32 Min(u32 a, u32 b) { return a < b ? a : b; }

}  // namespace

// ---- CByteStream ----

Status CByteStream::ReplaceFrom(CByteStream* other, u32* count) {
  end = 0;
  position = 0;
  status = kStreamOk;
  if (other == nullptr) {
    *count = 0;
    return kStreamOk;
  }
  other->position = 0;
  return CopyFrom(other, count);
}

// ---- CMemoryStream ----

CMemoryStream::CMemoryStream(void* data, u32 size)
    : data_(static_cast<u8*>(data)), capacity_(data ? size : 0) {
  end = capacity_;
}

CMemoryStream::~CMemoryStream() { CMemoryStream::Reset(); }

Status CMemoryStream::Allocate(u32 size) {
  // The old block goes before the new one is requested, so a failure here leaves an empty stream
  // with capacity 0.
  Reset();
  data_ = NewArray<u8>(size);
  if (data_ == nullptr) {
    status = kStreamOutOfMemory;
    return kStreamOutOfMemory;
  }
  owns_ = 1;
  capacity_ = size;
  status = kStreamOk;
  return kStreamOk;
}

void CMemoryStream::Reset() {
  end = 0;
  position = 0;
  status = kStreamOk;
  if (owns_) delete[] data_;
  data_ = nullptr;
  owns_ = 0;
  capacity_ = 0;
}

Status CMemoryStream::Read(void* buffer, u32* count) {
  // An end set by a user beyond the block is not read past the block.
  const u32 limit = Min(end, capacity_);
  // Testing position < limit first keeps the unsigned subtraction from wrapping when a user has
  // set position further on.
  const u32 n = Min(*count, position < limit ? limit - position : 0);
  if (n > 0) std::memcpy(buffer, data_ + position, n);
  position += n;
  if (n < *count) {
    *count = n;
    status = kStreamReadPastEnd;
    return kStreamReadPastEnd;
  }
  return kStreamOk;
}

Status CMemoryStream::Write(const void* buffer, u32* count) {
  const u32 room = position < capacity_ ? capacity_ - position : 0;
  const u32 n = Min(*count, room);
  if (n > 0) std::memcpy(data_ + position, buffer, n);
  // A position past the capacity (set by a user) is brought back to it.
  if (position > capacity_) position = capacity_;
  position += n;
  // A write in the middle cuts the data off: with 8 bytes held, 3 written at position 2 leave end
  // at 5.
  end = position;
  if (n < *count) {
    *count = n;
    status = kStreamNoRoom;
    return kStreamNoRoom;
  }
  return kStreamOk;
}

Status CMemoryStream::CopyFrom(CByteStream* other, u32* count) {
  if (other == nullptr || other == this) {
    *count = 0;
    return other == nullptr ? kStreamOk : kStreamNoRoom;
  }
  const u32 available = other->position < other->end ? other->end - other->position : 0;
  const u32 want = Min(*count, available);
  if (position > capacity_) position = capacity_;
  const u32 n = Min(want, capacity_ - position);
  // got carries the request in and the delivered count out, so a source that fails midway still
  // advances position by what it delivered.
  u32 got = n;
  Status s = kStreamOk;
  if (n > 0) s = other->Read(data_ + position, &got);
  position += got;
  end = position;
  *count = got;
  // Compared with what the source could offer, not with *count: 10 bytes of room and 30 wanted
  // copy 10 and report kStreamNoRoom, while 5 left of 20 asked is a success.
  if (want > n) {
    status = kStreamNoRoom;
    return kStreamNoRoom;
  }
  return s;
}

Status CMemoryStream::AssignFrom(CByteStream* other) {
  // Capping the count at capacity_ keeps CopyFrom from seeing a shortage, so a longer source is
  // shortened without an error.
  u32 count = other ? Min(capacity_, other->end) : 0;
  return ReplaceFrom(other, &count);
}

// ---- CPagedMemoryStream ----

CPagedMemoryStream::~CPagedMemoryStream() { CPagedMemoryStream::Reset(); }

Status CPagedMemoryStream::Allocate(u32 size) {
  Reset();
  return EnsureRoom(size);
}

void CPagedMemoryStream::Reset() {
  end = 0;
  position = 0;
  status = kStreamOk;
  if (table_ != nullptr) {
    // Goes over the whole table, not just page_count_ entries, because a failed Grow can leave
    // blocks beyond the counted pages.
    FreePages(table_, table_capacity_);
    delete[] table_;
  }
  table_ = nullptr;
  table_capacity_ = 0;
  page_count_ = 0;
  room_ = 0;
}

Status CPagedMemoryStream::AllocPageTable(u32 pages, u8*** table, u32* capacity) {
  const u64 entries = (static_cast<u64>(pages) + 7) / 8 * 8;
  *table = entries <= 0xFFFFFFFFu ? NewArray<u8*>(static_cast<std::size_t>(entries)) : nullptr;
  if (*table == nullptr) {
    *capacity = 0;
    status = kStreamOutOfMemory;
    return kStreamOutOfMemory;
  }
  *capacity = static_cast<u32>(entries);
  return kStreamOk;
}

Status CPagedMemoryStream::AllocPages(u32 need, u8** table, u32 table_capacity, u32 pages,
                                      u32* room) {
  if (pages == 0) {
    *room = 0;
    return kStreamOk;
  }
  if (pages > table_capacity) {
    status = kStreamOutOfMemory;
    return kStreamOutOfMemory;
  }
  if (pages == 1) {
    const u32 size = SingleBlockSize(need);
    delete[] table[0];
    table[0] = NewArray<u8>(size);
    if (table[0] == nullptr) {
      status = kStreamOutOfMemory;
      return kStreamOutOfMemory;
    }
    *room = size;
    return kStreamOk;
  }
  // On failure the blocks already made stay in the table, where the next Grow or Reset frees them.
  for (u32 i = 0; i < pages; ++i) {
    delete[] table[i];
    table[i] = NewArray<u8>(kPage);
    if (table[i] == nullptr) {
      status = kStreamOutOfMemory;
      return kStreamOutOfMemory;
    }
  }
  *room = pages * kPage;
  return kStreamOk;
}

void CPagedMemoryStream::FreePages(u8** table, u32 n) {
  for (u32 i = 0; i < n; ++i) {
    delete[] table[i];
    table[i] = nullptr;
  }
}

Status CPagedMemoryStream::Grow(u32 need) {
  const u32 pages = PagesFor(need);
  if (page_count_ == 0) {
    if (table_ != nullptr) {
      FreePages(table_, table_capacity_);
      if (table_capacity_ < pages) {
        delete[] table_;
        table_ = nullptr;
        table_capacity_ = 0;
      }
    }
    if (table_ == nullptr) {
      const Status s = AllocPageTable(pages == 0 ? 1 : pages, &table_, &table_capacity_);
      if (s.failed()) return s;
    }
    u32 room = 0;
    const Status s = AllocPages(need, table_, table_capacity_, pages, &room);
    if (s.failed()) {
      status = s;
      return s;
    }
    page_count_ = pages;
    room_ = room;
    return kStreamOk;
  }
  if (page_count_ == 1 && room_ < kPage) {
    if (need <= room_) return kStreamOk;
    const u32 size = need > kPage / 2 ? kPage : SingleBlockSize(need);
    u8* block = NewArray<u8>(size);
    if (block == nullptr) {
      status = kStreamOutOfMemory;
      return kStreamOutOfMemory;
    }
    // The whole old block: bytes beyond the end stay as they were.
    std::memcpy(block, table_[0], room_);
    delete[] table_[0];
    table_[0] = block;
    // Set as soon as the block is swapped, so that if adding further pages fails the stream is
    // still a valid one-page stream.
    room_ = size;
    if (pages <= 1) return kStreamOk;
  }
  if (pages <= page_count_) return kStreamOk;
  if (pages > table_capacity_) {
    u8** table = nullptr;
    u32 capacity = 0;
    const Status s = AllocPageTable(pages, &table, &capacity);
    if (s.failed()) return s;
    // Copies uncounted entries too, since they may own blocks from a failed growth; the delete
    // below frees just the pointer array.
    for (u32 i = 0; i < table_capacity_; ++i) table[i] = table_[i];
    delete[] table_;
    table_ = table;
    table_capacity_ = capacity;
  }
  for (u32 i = page_count_; i < pages; ++i) {
    delete[] table_[i];
    table_[i] = NewArray<u8>(kPage);
    if (table_[i] == nullptr) {
      status = kStreamOutOfMemory;
      return kStreamOutOfMemory;
    }
  }
  // Counted only once all new pages exist. At kMaxSize this is 32,768 pages, and room_ becomes
  // 2^31, which still fits a u32.
  page_count_ = pages;
  room_ = pages * kPage;
  return kStreamOk;
}

Status CPagedMemoryStream::EnsureRoom(u64 need) {
  if (need <= room_) return kStreamOk;
  if (need > kMaxSize) {
    status = kStreamNoRoom;
    return kStreamNoRoom;
  }
  const Status s = Grow(static_cast<u32>(need));
  if (s.failed()) status = s;
  return s;
}

void CPagedMemoryStream::CopyOut(u32 at, u8* buf, u32 n) const {
  while (n > 0) {
    // Twelve bytes from 65,530 split into 6 at the tail of page 0 and 6 at offset 0 of page 1. The
    // caller must keep at + n within room_.
    const u32 offset = at % kPage;
    const u32 piece = Min(n, kPage - offset);
    std::memcpy(buf, table_[at / kPage] + offset, piece);
    at += piece;
    buf += piece;
    n -= piece;
  }
}

void CPagedMemoryStream::CopyIn(u32 at, const u8* buf, u32 n) {
  while (n > 0) {
    const u32 offset = at % kPage;
    const u32 piece = Min(n, kPage - offset);
    std::memcpy(table_[at / kPage] + offset, buf, piece);
    at += piece;
    buf += piece;
    n -= piece;
  }
}

Status CPagedMemoryStream::Read(void* buffer, u32* count) {
  const u32 limit = Min(end, room_);
  const u32 n = Min(*count, position < limit ? limit - position : 0);
  if (n > 0) CopyOut(position, static_cast<u8*>(buffer), n);
  position += n;
  if (n < *count) {
    *count = n;
    status = kStreamReadPastEnd;
    return kStreamReadPastEnd;
  }
  return kStreamOk;
}

Status CPagedMemoryStream::Write(const void* buffer, u32* count) {
  // The 64-bit sum cannot wrap, and making room before copying means a failed write leaves the
  // data, position and *count as they were.
  const Status s = EnsureRoom(static_cast<u64>(position) + *count);
  if (s.failed()) return s;
  if (*count > 0) CopyIn(position, static_cast<const u8*>(buffer), *count);
  position += *count;
  end = position;
  return kStreamOk;
}

Status CPagedMemoryStream::CopyFrom(CByteStream* other, u32* count) {
  if (other == nullptr || other == this) {
    *count = 0;
    return other == nullptr ? kStreamOk : kStreamNoRoom;
  }
  const u32 available = other->position < other->end ? other->end - other->position : 0;
  const u32 n = Min(*count, available);
  const Status grown = EnsureRoom(static_cast<u64>(position) + n);
  if (grown.failed()) return grown;
  u32 moved = 0;
  Status result = kStreamOk;
  while (moved < n) {
    const u32 at = position;
    const u32 offset = at % kPage;
    u32 piece = Min(n - moved, kPage - offset);
    const u32 asked = piece;
    const Status s = other->Read(table_[at / kPage] + offset, &piece);
    position += piece;
    moved += piece;
    // A short piece ends the copy even when the source reported success, since repeating a read
    // that delivers nothing would never finish.
    if (s.failed() || piece < asked) {
      result = s.failed() ? s : Status(kStreamReadPastEnd);
      break;
    }
  }
  // Whatever came is part of the stream, also when the source failed.
  end = position;
  *count = moved;
  return result;
}

Status CPagedMemoryStream::AssignFrom(CByteStream* other) {
  u32 count = other ? other->end : 0;
  return ReplaceFrom(other, &count);
}

}  // namespace vx

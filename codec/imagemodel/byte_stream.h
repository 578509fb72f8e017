// In-memory byte streams: one block (CMemoryStream) or 64 KiB pages
// (CPagedMemoryStream).
#pragma once

#include "imagemodel/types.h"

namespace vx {

// 0 ok; 1 out of memory; 2 a write or copy did not fit (or a position past
// 2^31 - 1); 3 a read asked for more bytes than remain.
using StreamStatus = u32;
inline constexpr StreamStatus kStreamOk = 0;
inline constexpr StreamStatus kStreamOutOfMemory = 1;
inline constexpr StreamStatus kStreamNoRoom = 2;
inline constexpr StreamStatus kStreamReadPastEnd = 3;

// Users read and set the three fields directly (rewind: position = 0;
// append: position = end). A position set beyond the end is handled: reads
// there deliver nothing; a write there extends the data, the gap holding
// the bytes already in the block (0 where nothing was written); a memory
// stream brings a position beyond its capacity back to the capacity.
class CByteStream {
 public:
  CByteStream() = default;
  CByteStream(const CByteStream&) = delete;
  CByteStream& operator=(const CByteStream&) = delete;

  virtual ~CByteStream() = default;
  virtual u32 Capacity() const = 0;
  // Empties the stream and provides room for size bytes.
  virtual Status Allocate(u32 size) = 0;
  // Empties the stream and releases its memory; status 0.
  virtual void Reset() = 0;
  // count: in, bytes asked for; out, bytes moved.
  virtual Status Read(void* buffer, u32* count) = 0;
  virtual Status Write(const void* buffer, u32* count) = 0;
  // Copies the first *count bytes of other over this stream from its start
  // (both positions and this status are reset first).
  virtual Status ReplaceFrom(CByteStream* other, u32* count);
  // Makes this stream a copy of other (as much as fits, for a fixed block).
  virtual Status AssignFrom(CByteStream* other) = 0;
  // Appends up to *count bytes read from other's position at this position.
  virtual Status CopyFrom(CByteStream* other, u32* count) = 0;

  u32 end = 0;            // valid bytes
  u32 position = 0;       // next byte read or written
  StreamStatus status = 0;  // last failure, cleared by Reset and ReplaceFrom

};

// One contiguous block, owned (after Allocate) or the caller's.
class CMemoryStream : public CByteStream {
 public:
  CMemoryStream() = default;
  // Over caller memory, not owned: end = capacity = size, position 0.
  CMemoryStream(void* data, u32 size);
  ~CMemoryStream() override;

  u32 Capacity() const override { return capacity_; }
  Status Allocate(u32 size) override;
  void Reset() override;
  Status Read(void* buffer, u32* count) override;
  // Writes what fits; end = position afterwards. 2 when cut short.
  Status Write(const void* buffer, u32* count) override;
  Status AssignFrom(CByteStream* other) override;
  // 2 (recorded in the status) when the block lacked room for what the
  // source held; a source with fewer bytes than asked is not an error.
  Status CopyFrom(CByteStream* other, u32* count) override;

  u8* data() const { return data_; }
  u32 owns() const { return owns_; }

 private:
  u8* data_ = nullptr;
  u32 owns_ = 0;
  u32 capacity_ = 0;
};

// Grows in pages of 65,536 bytes without moving what was written; a one-page
// stream keeps a single block of a power of two from 1,024 bytes. Capacity
// is always 2^31 - 1. Writes are never partial.
class CPagedMemoryStream : public CByteStream {
 public:
  static constexpr u32 kPageSize = 65536;
  static constexpr u32 kMaxSize = 0x7FFFFFFF;

  CPagedMemoryStream() = default;
  ~CPagedMemoryStream() override;

  u32 Capacity() const override { return kMaxSize; }
  Status Allocate(u32 size) override;
  void Reset() override;
  Status Read(void* buffer, u32* count) override;
  // 1 on growth failure, 2 when position + count would pass 2^31 - 1; in
  // both cases nothing is written and count is unchanged.
  Status Write(const void* buffer, u32* count) override;
  Status AssignFrom(CByteStream* other) override;
  Status CopyFrom(CByteStream* other, u32* count) override;

  // Makes room for need bytes from the start of the stream.
  virtual Status Grow(u32 need);
  // A null-filled table of pages rounded up to a multiple of 8 entries.
  virtual Status AllocPageTable(u32 pages, u8*** table, u32* table_capacity);
  // The blocks for `pages` pages (one smaller power-of-two block for 1).
  virtual Status AllocPages(u32 need, u8** table, u32 table_capacity, u32 pages, u32* room);
  // Releases and clears the first n entries.
  virtual void FreePages(u8** table, u32 n);

  u32 table_capacity() const { return table_capacity_; }
  u32 page_count() const { return page_count_; }
  u32 room() const { return room_; }

 private:
  // Copies n bytes between the stream at `at` and buf, page by page.
  void CopyOut(u32 at, u8* buf, u32 n) const;
  void CopyIn(u32 at, const u8* buf, u32 n);
  // Makes room for need bytes (checked against kMaxSize); status recorded.
  Status EnsureRoom(u64 need);

  u8** table_ = nullptr;
  u32 table_capacity_ = 0;
  u32 page_count_ = 0;
  u32 room_ = 0;
};

}  // namespace vx

/*
 * Puts a container reader and a container writer each behind a semaphore, so that their calls run
 * one at a time. On the reading side Open creates the reader and DetachSource drops it; the calls
 * between take the lock and either forward to the reader or parse palettes, items and the pair
 * table straight from a chunk's payload stream. On the writing side Create comes first, then the
 * setters, then GetSize or ReadOutput, which hands out the finished file piece by piece from a
 * cursor. The private helpers take no lock and rely on the one their caller holds.
 */
#include "format/container/locked_container.h"

#include <algorithm>
#include <cstring>

#include "format/container/packed_uint.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// A position past the end counts as nothing left; the plain subtraction would wrap to a huge
// number.
u32 Left(const CByteStream* s) { return s->position < s->end ? s->end - s->position : 0; }

Status Skip(CByteStream* s, u32 n) {
  // Comparing with the bytes left, not with position + n, keeps a huge stored length from wrapping
  // around.
  if (n > Left(s)) {
    s->position = s->end;
    return kStatusReadPastEnd;
  }
  s->position += n;
  return kStatusOk;
}

Status ReadByte(CByteStream* s, u8* v) {
  u32 n = 1;
  return s->Read(v, &n);
}

// Smallest stored palette and item: entries byte, index and one entry; key
// and length.
constexpr u32 kMinPaletteBytes = 5;
constexpr u32 kMinItemBytes = 5;

// The one rule for the palette count: chunk 49's count when the table's
// bytes can hold that many palettes; 0 when the chunk is absent, cannot be
// read or is too short for its count. *payload is then positioned just
// after the count.
u32 UsablePaletteCount(CChunk* chunk, CByteStream** payload) {
  *payload = nullptr;
  u32 count = 0;
  CByteStream* p = nullptr;
  if (!chunk->present() || chunk->GetPayload(&p).failed() || PackedUInt::Read(p, &count).failed())
    return 0;
  // The product is taken in 64 bits: in 32 bits a count of 858993460 times 5 would wrap to 4 and
  // pass. Three palettes need at least 15 bytes here; with 14 the table counts as having none.
  if (static_cast<u64>(count) * kMinPaletteBytes > Left(p)) return 0;
  *payload = p;
  return count;
}

}  // namespace

Status CheckFileMagic(CByteStream* stream) {
  static constexpr u8 kSignature[8] = {'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0A};
  stream->position = 0;
  u8 bytes[8] = {};
  u32 n = 8;
  stream->Read(bytes, &n).Ignore();  // n: the bytes present, up to 8
  // Only the bytes present are compared, so a short stream that matches so far is reported as
  // incomplete and not as wrong: "QRF" alone gives kStatusReadPastEnd, "QRX" gives kStatusBadData,
  // and an empty stream gives kStatusReadPastEnd.
  if (std::memcmp(bytes, kSignature, n) != 0) return kStatusBadData;
  return n == 8 ? kStatusOk : kStatusReadPastEnd;
}

// ---------------------------------------------------------------------------
// CLockedContainer

CLockedContainer::CLockedContainer() : semaphore_(1) { semaphore_.Create().Ignore(); }

CLockedContainer::~CLockedContainer() {
  {
    // The inner block lets the lock go before Close, while the semaphore still exists.
    Lock lock(semaphore_);
    delete reader_;
    reader_ = nullptr;
  }
  semaphore_.Close();
}

Status CLockedContainer::Open(CByteStream* stream) {
  Lock lock(semaphore_);
  if (!lock.held()) return kStatusOutOfMemory;
  if (reader_ == nullptr) {
    reader_ = New<CContainerReader>();
    if (reader_ == nullptr) return kStatusOutOfMemory;
  }
  // A reader from an earlier Open is used again. It also stays allocated when this Read fails,
  // which is why other calls test open() and not just the pointer.
  return reader_->Read(stream, 0);
}

// Afterwards the forwarding calls answer kStatusReadPastEnd until the next Open creates a new
// reader.
void CLockedContainer::DetachSource() {
  Lock lock(semaphore_);
  delete reader_;
  reader_ = nullptr;
}

// Adds data at the end of the stream and puts the position back, even when the write fails. With
// position 40 and end 100, the data goes to 100 and the position returns to 40. The lock matters
// when the reader works on the same stream: moving the position in the middle of a read would make
// it continue at the wrong place.
Status CLockedContainer::Append(CByteStream* stream, const void* data, u32 count) {
  Lock lock(semaphore_);
  if (!lock.held()) return kStatusOutOfMemory;
  // Clears whatever status earlier operations left on the stream before the write.
  stream->status = kStreamOk;
  const u32 position = stream->position;
  stream->position = stream->end;
  u32 n = count;
  Status s = stream->Write(data, &n);
  // A position that lay past the end is brought back to the end.
  stream->position = std::min(position, stream->end);
  return s;
}

u32 CLockedContainer::IsOpen() {
  Lock lock(semaphore_);
  return reader_ != nullptr && reader_->open() ? 1 : 0;
}

Status CLockedContainer::GetHeader(ContainerHeader* header) {
  if (IsOpen() == 0) return kStatusReadPastEnd;
  Lock lock(semaphore_);
  return reader_->GetHeader(header);
}

u32 CLockedContainer::GetHeadLength() {
  Lock lock(semaphore_);
  return reader_ != nullptr ? reader_->head_length() : 0;
}

u32 CLockedContainer::GetRequiredSize() {
  Lock lock(semaphore_);
  return reader_ != nullptr ? reader_->GetRequiredSize() : 0;
}

u32 CLockedContainer::GetAvailableBytes() {
  Lock lock(semaphore_);
  if (reader_ == nullptr || reader_->stream() == nullptr) return 0;
  const CByteStream* s = reader_->stream();
  // The container may begin inside the stream, so the bytes before its start are left out: start
  // 100 and end 350 give 250.
  return s->end > reader_->start() ? s->end - reader_->start() : 0;
}

// Every forwarding operation needs an open reader: 3 otherwise.
#define VX_NEED_READER()                                   \
  Lock lock(semaphore_);                                   \
  if (!lock.held()) return kStatusOutOfMemory;             \
  if (reader_ == nullptr || !reader_->open()) return kStatusReadPastEnd

Status CLockedContainer::GetImageInfo(u32 image, ImageInfo* info) {
  VX_NEED_READER();
  Status s = reader_->GetImageInfo(image, info);
  if (s.failed()) return s;
  if (info->palette_index >= 0) {
    // The palette must exist in the file's table.
    CByteStream* payload = nullptr;
    // A negative index means no palette and skips this test. A missing or unreadable table counts
    // as 0 palettes, so each index from 0 up then fails. On this failure info has already been
    // filled.
    if (static_cast<u32>(info->palette_index) >= UsablePaletteCount(reader_->palettes(), &payload))
      return kStatusBadData;
  }
  return kStatusOk;
}

Status CLockedContainer::GetPartInfo(u32 image, u32 part, PartInfo* info) {
  VX_NEED_READER();
  return reader_->GetPartInfo(image, part, info);
}

Status CLockedContainer::ReadPartData(u32 image, u32 part, u32 channel, CByteStream* sink) {
  VX_NEED_READER();
  return reader_->ReadPartChannel(image, part, channel, sink);
}

Status CLockedContainer::GetChannelSizes(u32 image, u32* sizes) {
  VX_NEED_READER();
  return reader_->GetChannelSizes(image, sizes);
}

Status CLockedContainer::GetMaxCodedSize(u32 image, u32* width, u32* height) {
  VX_NEED_READER();
  return reader_->GetMaxCodedSize(image, width, height);
}

Status CLockedContainer::SetPartReaderCount(u32 n) {
  VX_NEED_READER();
  return reader_->SetPartReaderCount(n);
}

u32 CLockedContainer::GetPaletteCount() {
  Lock lock(semaphore_);
  if (reader_ == nullptr) return 0;
  CByteStream* payload = nullptr;
  return UsablePaletteCount(reader_->palettes(), &payload);
}

Status CLockedContainer::ReadPalette(u32 k, Palette* palette) {
  VX_NEED_READER();
  CChunk* chunk = reader_->palettes();
  if (!chunk->present()) return kStatusBadData;
  CByteStream* p = nullptr;
  // UsablePaletteCount turns each failure into a count of 0, so the payload is requested here
  // first to return its own error.
  Status s = chunk->GetPayload(&p);
  if (s.failed()) return s;
  // Leaves p just after the count, at the first palette. When the count is 0 p is null, but then k
  // >= 0 holds and the function returns before using it.
  if (k >= UsablePaletteCount(chunk, &p)) return kStatusBadData;
  // Palettes differ in length and have no offset table, so the ones before k are walked through.
  for (u32 i = 0; i < k; ++i) {
    u8 entries = 0;
    u32 special = 0;
    s = ReadByte(p, &entries);
    if (s.ok()) s = PackedUInt::Read(p, &special);
    // The stored byte is the number of entries less one, with 3 bytes per entry: 15 means 16
    // entries and 48 bytes.
    if (s.ok()) s = Skip(p, (entries + 1u) * 3);
    if (s.failed()) return s;
  }
  u8 entries = 0;
  u32 special = 0;
  s = ReadByte(p, &entries);
  if (s.ok()) s = PackedUInt::Read(p, &special);
  if (s.failed()) return s;
  const u32 n = entries + 1u;
  // Checked before Free, so that a palette cut short leaves the caller's object untouched. A
  // failure further down does not.
  if (n * 3 > Left(p)) return kStatusReadPastEnd;
  palette->Free();
  // 256 entries are possible, more than a u8 holds. The special index is stored plus one, with 0
  // for none: for 16 entries, 5 gives index 4, while 17 would give 16, which is past the last
  // entry and becomes 0xFFFF.
  palette->count = static_cast<u16>(n);
  // Nothing reads the special index: one at or past the entries is none.
  palette->special_index = special == 0 || special - 1 >= n ? 0xFFFF : static_cast<u16>(special - 1);
  s = palette->AllocateEntries();
  if (s.failed()) return s;
  for (u32 e = 0; e < n; ++e) {
    u8 rgb[3] = {};
    u32 len = 3;
    s = p->Read(rgb, &len);
    if (s.failed()) return s;
    palette->entries[e] = PaletteEntry{rgb[0], rgb[1], rgb[2], 0};
  }
  return kStatusOk;
}

// Has three outcomes: an error; success with a null payload and count 0 when there is no item
// chunk; or success with the payload just after the count, at the first item. Callers must test
// the pointer as well as the status, hold the lock and have checked that the reader is open.
Status CLockedContainer::ItemPayload(i32 image, CByteStream** payload, u32* count) {
  *payload = nullptr;
  *count = 0;
  CChunk* chunk = nullptr;
  Status s = reader_->GetItemChunk(image, &chunk);
  if (s.failed() || chunk == nullptr) return s;
  s = chunk->GetPayload(payload);
  if (s.ok()) s = PackedUInt::Read(*payload, count);
  // A count that cannot fit is blamed on missing data if the chunk is truncated, otherwise on the
  // file: 10 items need at least 50 bytes. The test uses the smallest item size, so single items
  // can still run past the end and are checked when walked.
  if (s.ok() && static_cast<u64>(*count) * kMinItemBytes > Left(*payload))
    s = chunk->truncated() ? kStatusReadPastEnd : kStatusBadData;
  // Only the payload is cleared, so *count means something only together with an ok status.
  if (s.failed()) *payload = nullptr;
  return s;
}

// Counts items from the stream's current position, not from the start of the table, and stops at
// the first data byte of the item found. Calling it with index 0 therefore reads the next item's
// key and length, provided the previous item's data has been skipped.
Status CLockedContainer::SeekItem(CByteStream* p, u32 count, u32 index, u32* key, u32* length) {
  if (index >= count) return kStatusBadData;
  // Needs no end condition, as index < count was checked and each failed read or skip returns.
  for (u32 i = 0;; ++i) {
    // The four key bytes are stored lowest first: 01 02 00 00 gives 0x0201.
    u8 k[4] = {};
    u32 n = 4;
    Status s = p->Read(k, &n);
    if (s.ok()) s = PackedUInt::Read(p, length);
    if (s.failed()) return s;
    *key = k[0] | (static_cast<u32>(k[1]) << 8) | (static_cast<u32>(k[2]) << 16) | (static_cast<u32>(k[3]) << 24);
    if (i == index) return kStatusOk;
    s = Skip(p, *length);
    if (s.failed()) return s;
  }
}

Status CLockedContainer::GetItemCount(i32 image, u32* count) {
  VX_NEED_READER();
  CByteStream* p = nullptr;
  return ItemPayload(image, &p, count);
}

Status CLockedContainer::CountItemsWithKey(i32 image, u32 key, u32* found) {
  *found = 0;
  VX_NEED_READER();
  CByteStream* p = nullptr;
  u32 count = 0;
  Status s = ItemPayload(image, &p, &count);
  // No item chunk is a success with nothing found, unlike in the calls below that need an item.
  if (s.failed() || p == nullptr) return s;
  for (u32 i = 0; i < count; ++i) {
    u32 k = 0, length = 0;
    // Index 0 because p already stands at item i. Passing i would count on from there and miss
    // items.
    s = SeekItem(p, count, 0, &k, &length);
    if (s.ok()) s = Skip(p, length);
    if (s.failed()) return s;
    if (k == key) ++*found;
  }
  return kStatusOk;
}

Status CLockedContainer::GetItemIndexes(i32 image, u32 key, u32* indexes, u32 capacity) {
  VX_NEED_READER();
  CByteStream* p = nullptr;
  u32 count = 0;
  Status s = ItemPayload(image, &p, &count);
  if (s.failed()) return s;
  if (p == nullptr) return kStatusBadData;
  u32 found = 0;
  for (u32 i = 0; i < count; ++i) {
    u32 k = 0, length = 0;
    s = SeekItem(p, count, 0, &k, &length);
    if (s.ok()) s = Skip(p, length);
    if (s.failed()) return s;
    if (k != key) continue;
    // The search goes on when the array is full, so that the excess is noticed: three matches with
    // a capacity of 2 store two indexes and return kStatusOverflow. The number stored is not
    // returned; CountItemsWithKey gives it.
    if (found < capacity) indexes[found] = i;
    ++found;
  }
  return found > capacity ? kStatusOverflow : kStatusOk;
}

Status CLockedContainer::GetItemInfo(i32 image, u32 index, u32* key, u32* size) {
  VX_NEED_READER();
  CByteStream* p = nullptr;
  u32 count = 0;
  Status s = ItemPayload(image, &p, &count);
  if (s.failed()) return s;
  if (p == nullptr) return kStatusBadData;
  // The size is the stored length. Whether that many bytes are present shows only when ReadItem
  // copies them.
  return SeekItem(p, count, index, key, size);
}

Status CLockedContainer::ReadItem(i32 image, u32 index, CByteStream* sink) {
  VX_NEED_READER();
  CByteStream* p = nullptr;
  u32 count = 0;
  Status s = ItemPayload(image, &p, &count);
  if (s.failed()) return s;
  if (p == nullptr) return kStatusBadData;
  u32 key = 0, length = 0;
  s = SeekItem(p, count, index, &key, &length);
  if (s.failed()) return s;
  u32 n = length;
  s = sink->CopyFrom(p, &n);
  // The sink may already hold the part that was present when this is returned.
  if (s.ok() && n != length) return kStatusReadPastEnd;
  return s;
}

u32 CLockedContainer::HasPairTable() {
  Lock lock(semaphore_);
  return reader_ != nullptr && reader_->pair_table()->present() ? 1 : 0;
}

Status CLockedContainer::ReadPairTable(CPairList* list) {
  // Cleared before the checks that can return early, so the caller's old pairs do not survive a
  // failed call.
  list->Clear();
  VX_NEED_READER();
  CChunk* chunk = reader_->pair_table();
  if (!chunk->present()) return kStatusBadData;
  CByteStream* p = nullptr;
  Status s = chunk->GetPayload(&p);
  u32 n = 0, top = 0;
  if (s.ok()) s = PackedUInt::Read(p, &n);
  if (s.ok() && n == 0) s = kStatusBadData;
  if (s.ok()) s = PackedUInt::Read(p, &top);
  if (s.ok() && top == 0) s = kStatusBadData;
  if (s.failed()) return s;
  // The first pair is the highest stored key with the value 0xFFFF. It is not part of n, so the
  // list receives n + 1 pairs.
  u16 key = static_cast<u16>(top), value = 0xFFFF;
  s = list->Insert(key, value);
  // Each pair takes at least two bytes, so n is bounded by the payload.
  for (u32 i = 0; s.ok() && i < n; ++i) {
    u32 dk = 0, dv = 0;
    s = PackedUInt::Read(p, &dk);
    if (s.ok()) s = PackedUInt::Read(p, &dv);
    if (s.failed()) break;
    // Pairs are stored as distances down from the one before, in 16-bit arithmetic: after (10,
    // 0xFFFF), the distances 3 and 1 give (7, 0xFFFE).
    key = static_cast<u16>(key - dk);
    value = static_cast<u16>(value - dv);
    s = list->Insert(key, value);
  }
  return s;
}

#undef VX_NEED_READER

// ---------------------------------------------------------------------------
// CLockedWriter

CLockedWriter::CLockedWriter() : semaphore_(1) { semaphore_.Create().Ignore(); }

CLockedWriter::~CLockedWriter() {
  // Reset takes and releases the lock itself, so the semaphore is free again when it is closed.
  Reset();
  semaphore_.Close();
}

// The caller must hold the semaphore. Create uses this instead of Reset, which would try to take
// the semaphore a second time.
void CLockedWriter::ResetLocked() {
  delete writer_;
  writer_ = nullptr;
  total_size_ = 0;
  cursor_ = 0;
}

void CLockedWriter::Reset() {
  Lock lock(semaphore_);
  ResetLocked();
}

Status CLockedWriter::Create() {
  // The constructor ignores a failed semaphore creation, so it is tried again here, where the
  // failure can be returned.
  if (!semaphore_.created() && semaphore_.Create().failed()) return kStatusOutOfMemory;
  Lock lock(semaphore_);
  if (!lock.held()) return kStatusOutOfMemory;
  ResetLocked();
  writer_ = New<CContainerWriter>();
  return writer_ == nullptr ? kStatusOutOfMemory : kStatusOk;
}

u32 CLockedWriter::GetPaletteCount() {
  Lock lock(semaphore_);
  return writer_ != nullptr ? writer_->palette_count() : 0;
}

// Operations that need a writer answer 3 without one.
#define VX_NEED_WRITER()                       \
  Lock lock(semaphore_);                       \
  if (!lock.held()) return kStatusOutOfMemory; \
  if (writer_ == nullptr) return kStatusReadPastEnd

Status CLockedWriter::SetHeader(const ContainerHeader& header) {
  VX_NEED_WRITER();
  return writer_->SetHeader(header);
}

Status CLockedWriter::SetImageInfo(u32 k, const ImageInfo& info) {
  VX_NEED_WRITER();
  return writer_->SetImageInfo(k, info);
}

Status CLockedWriter::SetPartInfo(u32 k, u32 j, const PartInfo& info) {
  VX_NEED_WRITER();
  return writer_->SetPartInfo(k, j, info);
}

Status CLockedWriter::SetPartData(u32 k, u32 j, CByteStream* const* streams, const u16* layer_counts,
                                  const u32* const* sizes, u16 leading_layers, u16 stream_count) {
  Lock lock(semaphore_);
  // The streams are handed over even when the call cannot be forwarded, so they are deleted here
  // and the caller must not use them again. With kAllSegments, stream_count is not a number of
  // streams and nothing is deleted.
  if (!lock.held() || writer_ == nullptr) {
    if (stream_count != CContainerWriter::kAllSegments)
      for (u16 s = 0; s < stream_count; ++s) delete streams[s];
    return lock.held() ? kStatusReadPastEnd : kStatusOutOfMemory;
  }
  return writer_->SetPartData(k, j, streams, layer_counts, sizes, leading_layers, stream_count);
}

Status CLockedWriter::AddPalette(Palette* palette, u32* index) {
  Lock lock(semaphore_);
  if (writer_ == nullptr) {
    // Ownership passes with the call, also when it fails for want of a writer. AddItem and
    // SetPairTable follow the same rule.
    delete palette;
    return kStatusReadPastEnd;
  }
  return writer_->AddPalette(palette, index);
}

Status CLockedWriter::AddItem(i32 image, u32 key, CByteStream* stream) {
  Lock lock(semaphore_);
  if (writer_ == nullptr) {
    delete stream;
    return kStatusReadPastEnd;
  }
  return writer_->AddItem(image, key, stream);
}

Status CLockedWriter::SetPairTable(CPairList* list) {
  Lock lock(semaphore_);
  if (writer_ == nullptr) {
    delete list;
    return kStatusReadPastEnd;
  }
  return writer_->SetPairTable(list);
}

Status CLockedWriter::GetSize(u32* size) {
  VX_NEED_WRITER();
  Status s = writer_->GetTotalSize(size);
  // ReadOutput works with this size. The setters do not reset it, so complete the contents before
  // asking for the size or the output.
  if (s.ok()) total_size_ = *size;
  return s;
}

Status CLockedWriter::GetLayerCount(u16* count) {
  *count = 0;
  VX_NEED_WRITER();
  *count = writer_->GetLayerCount();
  return kStatusOk;
}

float CLockedWriter::GetLayerFraction(u16 k) {
  Lock lock(semaphore_);
  return writer_ != nullptr ? writer_->GetLayerFraction(k) : 0.0f;
}

void CLockedWriter::Rewind() {
  Lock lock(semaphore_);
  // The size is kept, and the next ReadOutput starts again at byte 0.
  cursor_ = 0;
}

Status CLockedWriter::ReadOutput(CByteStream* sink, u32* count) {
  const u32 want = *count;
  *count = 0;
  VX_NEED_WRITER();
  // 0 stands for a size not yet determined, as after Create.
  if (total_size_ == 0) {
    Status s = writer_->GetTotalSize(&total_size_);
    if (s.failed()) return s;
  }
  // Each call fills the sink from its start, so the caller has to take the piece away before the
  // next one.
  sink->position = 0;
  // Limits the piece to what is left: with 1000 bytes in total, the cursor at 900 and 256 wanted,
  // n is 100, and the call after that asks for 0. The inner min keeps the subtraction from
  // wrapping if the cursor is past the total.
  u32 n = std::min(want, total_size_ - std::min(cursor_, total_size_));
  Status s = writer_->ReadOutput(sink, &n, cursor_);
  if (s.failed()) return s;
  // Moves on only after success, so a failed piece can be requested again from the same place.
  cursor_ += n;
  *count = n;
  return kStatusOk;
}

#undef VX_NEED_WRITER

}  // namespace vx

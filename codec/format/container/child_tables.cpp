/*
 * Reads the tables of chunk and byte counts for children whose data is interleaved by layer in one
 * stream, and hands out the data child by child. ReadLayerTables comes first, then SetDataStart;
 * after that children can be measured, read or copied. A single child is read straight from the
 * source, a moderate number is extracted on demand, and otherwise the whole data is demultiplexed
 * once into a cached block. The paths share one interleaver and one source stream, so
 * BindInterleaver rewinds both before each pass.
 */
#include "format/container/child_tables.h"

#include <algorithm>

#include "format/container/packed_uint.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {
// A position beyond the end counts as nothing left; the plain unsigned difference would wrap to a
// huge size.
u32 Left(const CByteStream* s) { return s->position < s->end ? s->end - s->position : 0; }

// A block stream owning a block that was not zero-filled, for children
// extracted ahead: the extraction writes every byte up to the end, and
// nothing beyond the end is ever read. A later Allocate gives an ordinary
// (zero-filled) block.
class CUnfilledBlockStream final : public CMemoryStream {
 public:
  // The end starts at 0, so the unwritten block has capacity but no readable bytes.
  CUnfilledBlockStream(u8* block, u32 size) : CMemoryStream(block, size), block_(block) { end = 0; }
  ~CUnfilledBlockStream() override { delete[] block_; }
  Status Allocate(u32 size) override {
    Release();
    return CMemoryStream::Allocate(size);
  }
  void Reset() override { Release(); }

 private:
  // The base lets go of the block before it is freed. Clearing block_ keeps the destructor from
  // freeing it twice.
  void Release() {
    CMemoryStream::Reset();
    delete[] block_;
    block_ = nullptr;
  }
  u8* block_;
};

// A stream with room for size bytes, or null when out of memory.
CMemoryStream* NewUnfilledStream(u32 size) {
  u8* block = NewUninitialisedArray<u8>(size);
  if (block == nullptr) return nullptr;
  CMemoryStream* s = New<CUnfilledBlockStream>(block, size);
  // Until the stream exists nothing else owns the block.
  if (s == nullptr) delete[] block;
  return s;
}
}  // namespace

CChildTables::~CChildTables() {
  // stream_ is absent here because it is borrowed. The cache and its block are freed separately,
  // since the cache stream was built over memory it does not own.
  delete[] chunks_;
  delete[] bytes_;
  delete interleaver_;
  delete cache_;
  delete[] block_;
  delete[] starts_;
  delete[] counts_;
  for (CMemoryStream* a : ahead_) delete a;
}

Status CChildTables::ReadLayerTables(CByteStream* stream) {
  if (child_count_ == 0) return kStatusOk;
  u32 layers = 0;
  Status s = PackedUInt::Read(stream, &layers);
  if (s.failed()) return s;
  if (layers > ChannelLayerRecord::kMaxLayers) return kStatusBadData;
  // Without layers there is no chunk table to tell several children apart, so this form is
  // accepted for one child alone.
  if (layers == 0 && child_count_ > 1) return kStatusBadData;
  layer_count_ = static_cast<u16>(layers);
  const u32 entries = Entries();
  // Every entry takes at least one byte: tables that cannot fit in the data
  // left are cut short, whatever the counts say.
  const u64 values = static_cast<u64>(child_count_) * entries * (layers == 0 ? 1 : 2);
  if (values > Left(stream)) return kStatusReadPastEnd;
  const std::size_t n = static_cast<std::size_t>(child_count_) * entries;
  chunks_ = NewArray<u32>(n);
  bytes_ = NewArray<u32>(n);
  if (chunks_ == nullptr || bytes_ == nullptr) return kStatusOutOfMemory;
  if (layers == 0) return PackedUInt::Read(stream, &bytes_[0]);
  // The complete chunk table precedes the byte table. Both are ordered child first: entry k of
  // child c is at c * Entries() + k.
  for (std::size_t i = 0; i < n; ++i) {
    s = PackedUInt::Read(stream, &chunks_[i]);
    if (s.failed()) return s;
  }
  for (std::size_t i = 0; i < n; ++i) {
    s = PackedUInt::Read(stream, &bytes_[i]);
    if (s.failed()) return s;
    // Among several children, bytes without a chunk to carry them are contradictory.
    if (child_count_ > 1 && bytes_[i] != 0 && chunks_[i] == 0) return kStatusBadData;
  }
  return kStatusOk;
}

void CChildTables::SetDataStart(CByteStream* stream, u32 position) {
  stream_ = stream;
  data_start_ = position;
}

u64 CChildTables::GetLayerBytes(u32 k) const {
  if (bytes_ == nullptr || k >= Entries()) return 0;
  // The sum is 64 bits wide because the 32-bit counts come from the data and may add up beyond 32
  // bits.
  u64 sum = 0;
  for (u32 c = 0; c < child_count_; ++c) sum += bytes_[static_cast<std::size_t>(c) * Entries() + k];
  return sum;
}

u64 CChildTables::GetDataBytes(u32 first) const {
  u64 sum = 0;
  for (u32 k = first; k < Entries(); ++k) sum += GetLayerBytes(k);
  return sum;
}

u64 CChildTables::ChildBytes(u32 k) const {
  if (bytes_ == nullptr || k >= child_count_) return 0;
  u64 sum = 0;
  for (u32 j = 0; j < Entries(); ++j) sum += bytes_[static_cast<std::size_t>(k) * Entries() + j];
  return sum;
}

// Must precede every pass over the data, as measuring and reading share the stream's position. The
// interleaver is made once and kept; if its records cannot be allocated it is dropped, so a later
// call tries again.
Status CChildTables::BindInterleaver() {
  if (interleaver_ == nullptr) {
    interleaver_ = New<CLayerInterleaver>(child_count_, layer_count_);
    if (interleaver_ == nullptr) return kStatusOutOfMemory;
    Status s = interleaver_->AllocateRecords();
    if (s.failed()) {
      delete interleaver_;
      interleaver_ = nullptr;
      return s;
    }
  }
  for (u32 c = 0; c < child_count_; ++c) {
    interleaver_->SetChunkArray(c, chunks_ + static_cast<std::size_t>(c) * Entries());
    interleaver_->SetBytesArray(c, bytes_ + static_cast<std::size_t>(c) * Entries());
  }
  // The start is clamped, so a stream that ends before the data appears empty.
  stream_->position = std::min(data_start_, stream_->end);
  interleaver_->SetSource(stream_);
  return kStatusOk;
}

Status CChildTables::BuildCache() {
  if (cache_ != nullptr) return kStatusOk;
  Status s = BindInterleaver();
  if (s.failed()) return s;
  u32* starts = NewArray<u32>(static_cast<std::size_t>(child_count_) + 1);
  if (starts == nullptr) return kStatusOutOfMemory;
  // Sizes into starts[1..n], then summed in place into offsets; the total
  // is bounded by the bytes present.
  s = interleaver_->MeasureChannels(Left(stream_), starts + 1);
  // Sizes 5, 0, 7 become offsets 0, 5, 5, 12: child k spans starts[k] to starts[k + 1], and an
  // empty child has equal bounds.
  for (u32 c = 0; c < child_count_ && s.ok(); ++c) starts[c + 1] += starts[c];
  const u32 total = starts[child_count_];
  // Every byte of the block is written by the demultiplexer: no fill.
  u8* block = s.ok() ? NewUninitialisedArray<u8>(total) : nullptr;
  if (s.ok() && block == nullptr) s = kStatusOutOfMemory;
  CMemoryStream* cache = s.ok() ? New<CMemoryStream>(block, total) : nullptr;
  if (s.ok() && cache == nullptr) s = kStatusOutOfMemory;
  // Measuring was the first pass; the second needs the source back at the data start.
  if (s.ok()) s = BindInterleaver();
  if (s.ok()) s = interleaver_->ReadAllInto(block, starts);
  // The members are still untouched here, so after a failure the locals are freed and a later call
  // can start over.
  if (s.failed()) {
    delete cache;
    delete[] block;
    delete[] starts;
    return s;
  }
  cache->end = total;
  cache_ = cache;
  block_ = block;
  starts_ = starts;
  return kStatusOk;
}

// Keeps the measured size of each child for later calls. counts_ is set after success alone, so a
// failed measurement is repeated.
Status CChildTables::MeasureOnce() {
  if (counts_ != nullptr) return kStatusOk;
  Status s = BindInterleaver();
  if (s.failed()) return s;
  u32* counts = NewArray<u32>(child_count_);
  if (counts == nullptr) return kStatusOutOfMemory;
  s = interleaver_->MeasureChannels(Left(stream_), counts);
  if (s.failed()) {
    delete[] counts;
    return s;
  }
  counts_ = counts;
  return kStatusOk;
}

Status CChildTables::ExtractGroup(u32 k) {
  // Starting a group gives up whatever was still ready from the last one, but its streams stay for
  // reuse.
  for (bool& r : ready_) r = false;
  ahead_first_ = k;
  u32 count = 0;
  u64 bytes = 0;
  // The first child is taken whatever its size, so a child larger than kGroupBytes still gets
  // read. Further ones join while the sum stays within the limit.
  while (count < CLayerInterleaver::kGroup && k + count < child_count_ &&
         (count == 0 || bytes + counts_[k + count] <= kGroupBytes)) {
    bytes += counts_[k + count];
    ++count;
  }
  Status s = kStatusOk;
  for (u32 i = 0; s.ok() && i < count; ++i) {
    if (ahead_[i] == nullptr || ahead_[i]->data() == nullptr || ahead_[i]->Capacity() < counts_[k + i]) {
      delete ahead_[i];
      ahead_[i] = NewUnfilledStream(counts_[k + i]);
      if (ahead_[i] == nullptr) s = kStatusOutOfMemory;
    }
  }
  if (s.ok()) s = BindInterleaver();
  if (s.ok()) s = interleaver_->ReadChannels(k, count, ahead_);
  // Flags are raised after the whole read succeeded, so a partly filled stream is not handed out.
  for (u32 i = 0; s.ok() && i < count; ++i) ready_[i] = true;
  return s;
}

// A limit of 0 asks for the whole child. A stream returned through own belongs to the caller and
// may be replaced by a different object on a full read, so old copies of the pointer must not be
// kept. A view is allocated for the caller and points into the cached block, so it must not
// outlive this object.
Status CChildTables::GetChildData(u32 k, u32 limit, CMemoryStream** own, CByteStream** stream,
                                  u32* position, CMemoryStream** view) {
  *view = nullptr;
  if (k >= child_count_ || stream_ == nullptr) return kStatusBadData;
  if (child_count_ == 1) {
    *stream = stream_;
    *position = data_start_;
    return kStatusOk;
  }
  if (own != nullptr && child_count_ <= kExtractedChildren) {
    Status s = MeasureOnce();
    if (s.ok() && *own == nullptr) {
      *own = New<CMemoryStream>();
      if (*own == nullptr) s = kStatusOutOfMemory;
    }
    if (s.failed()) return s;
    CMemoryStream* target = *own;
    // Extracting ahead is reserved for sources in memory; with others just the requested child is
    // read.
    if (limit == 0 && dynamic_cast<CMemoryStream*>(stream_) != nullptr) {
      // A full read: from the group extracted ahead, or a new group.
      const bool ahead = k >= ahead_first_ && k - ahead_first_ < CLayerInterleaver::kGroup &&
                         ready_[k - ahead_first_];
      if (!ahead) s = ExtractGroup(k);
      if (s.failed()) return s;
      // The streams are swapped, not copied: with ahead_first_ = 8, child 10 takes slot 2 and the
      // caller's old stream goes there for a later group. The slot is then no longer ready, so
      // asking for child 10 again extracts a new group from 10 on.
      const u32 i = k - ahead_first_;
      *own = ahead_[i];
      ahead_[i] = target;
      ready_[i] = false;
      (*own)->position = 0;
      *stream = *own;
      *position = 0;
      return kStatusOk;
    }
    // A limit of 100 on a child of 40 bytes needs room for 40 only.
    const u32 need = limit != 0 ? std::min(limit, counts_[k]) : counts_[k];
    if (target->data() == nullptr || target->Capacity() < need) s = target->Allocate(need);
    if (s.ok()) s = BindInterleaver();
    if (s.ok()) {
      // A reused stream is emptied first, so bytes of an earlier child do not remain readable.
      target->end = 0;
      target->position = 0;
      s = interleaver_->ReadChannel(k, target, limit);
    }
    if (s.failed()) return s;
    target->position = 0;
    *stream = target;
    *position = 0;
    return kStatusOk;
  }
  // Reached when the caller offers no stream of its own or there are too many children to extract
  // singly.
  Status s = BuildCache();
  if (s.failed()) return s;
  CMemoryStream* v = New<CMemoryStream>(cache_->data() + starts_[k], starts_[k + 1] - starts_[k]);
  if (v == nullptr) return kStatusOutOfMemory;
  *view = v;
  *stream = v;
  *position = 0;
  return kStatusOk;
}

Status CChildTables::CopyChild(u32 k, CByteStream* sink) {
  if (k >= child_count_ || stream_ == nullptr) return kStatusBadData;
  if (child_count_ == 1) {
    sink->position = 0;
    stream_->position = std::min(data_start_, stream_->end);
    // The declared size can exceed what the stream holds, so the smaller of the two is copied.
    u32 n = static_cast<u32>(std::min<u64>(Left(stream_), Declared()));
    return sink->CopyFrom(stream_, &n);
  }
  // An existing cache is used, but one is not built for a single copy.
  if (cache_ != nullptr) {
    sink->position = 0;
    CMemoryStream v(cache_->data() + starts_[k], starts_[k + 1] - starts_[k]);
    u32 n = v.end;
    return sink->CopyFrom(&v, &n);
  }
  Status s = BindInterleaver();
  if (s.failed()) return s;
  return interleaver_->ReadChannel(k, sink, 0);
}

Status CChildTables::MeasureChildren(u32* sizes, u32 end) {
  if (stream_ == nullptr) return kStatusBadData;
  // The window is pure table arithmetic: a given end may lie beyond what
  // this stream holds (a part read head only).
  const u32 stop = end != 0 ? end : stream_->end;
  // With data_start_ = 100 and end = 1100 the window is 1000 bytes; an end at or before the start
  // gives 0.
  const u32 m = stop > data_start_ ? stop - data_start_ : 0;
  if (child_count_ == 1) {
    sizes[0] = static_cast<u32>(std::min<u64>(m, Declared()));
    return kStatusOk;
  }
  // Stored sizes were measured up to the stream's own end, so they answer just the call without an
  // explicit end.
  if (end == 0 && (cache_ != nullptr || counts_ != nullptr)) {
    for (u32 c = 0; c < child_count_; ++c)
      sizes[c] = counts_ != nullptr ? counts_[c] : starts_[c + 1] - starts_[c];
    return kStatusOk;
  }
  Status s = BindInterleaver();
  if (s.failed()) return s;
  return interleaver_->MeasureChannels(m, sizes);
}

}  // namespace vx

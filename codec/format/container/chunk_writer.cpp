/*
 * Serialises a tree of levels: each level writes its own part through WriteOwn, then its children,
 * passed straight through when there is one and interleaved by layer when there are several. Sizes
 * come from running the same writing code into a counting sink, so both runs must yield the same
 * bytes. Freezing turns a level into one stream, keeps the sizes and layer counts its parent still
 * asks for, and drops children, chunks and items. Laying out several children freezes each of
 * them, so their content must be complete by then.
 */
#include "format/container/chunk_writer.h"

#include <algorithm>

#include "format/container/container_chunk.h"
#include "format/container/packed_uint.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// The sink hands back in n how much it took; a short write that still reports success is turned
// into an overflow error.
Status WriteBytes(CByteStream* sink, const void* data, u32 n) {
  const u32 want = n;
  Status s = sink->Write(data, &n);
  if (s.ok() && n != want) return kStatusOverflow;
  return s;
}

Status WriteU8(CByteStream* sink, u8 v) { return WriteBytes(sink, &v, 1); }

// Copies all of source (from its start) to the sink.
Status CopyAll(CByteStream* sink, CByteStream* source) {
  source->position = 0;
  u32 n = source->end;
  Status s = sink->CopyFrom(source, &n);
  if (s.ok() && n != source->end) return kStatusReadPastEnd;
  return s;
}

// Adds in 64 bits and saturates at 0xFFFFFFFF, for layer sizes whose getters have no status to
// report an overflow with.
u32 Sum(u32 a, u32 b) { return static_cast<u32>(std::min<u64>(static_cast<u64>(a) + b, 0xFFFFFFFFu)); }

}  // namespace

Status WritePackedUInt(CByteStream* sink, u32 value) { return PackedUInt::Write(sink, value); }

// The deflated form is made at most once and left in *deflated, so the measuring pass pays for the
// compression and the writing pass reuses it. After a failed compression *deflated stays null and
// the next call tries again.
Status WriteChunk(CByteStream* sink, u8 tag, CByteStream* payload, CByteStream** deflated) {
  const u32 raw = payload->end;
  tag &= 0x7F;
  if (raw != 0) {
    if (*deflated == nullptr) {
      CPagedMemoryStream* d = New<CPagedMemoryStream>();
      if (d == nullptr) return kStatusOutOfMemory;
      payload->position = 0;
      CZlibStreamCoder coder;
      Status s = coder.Compress(payload, d);
      if (s.failed()) {
        delete d;
        return s;
      }
      *deflated = d;
    }
    // The length field of a deflated chunk also covers the packed raw size that follows it. If a
    // raw size of 1,000 packs into 2 bytes and the data deflate to 600, n is 602 and the deflated
    // form is used; on a tie the chunk is stored.
    const u64 n = static_cast<u64>((*deflated)->end) + PackedUInt::Width(raw);
    if (n < raw) {
      Status s = WriteU8(sink, static_cast<u8>(tag | kChunkDeflated));
      if (s.ok()) s = WritePackedUInt(sink, static_cast<u32>(n));
      if (s.ok()) s = WritePackedUInt(sink, raw);
      if (s.ok()) s = CopyAll(sink, *deflated);
      return s;
    }
  }
  Status s = WriteU8(sink, tag);
  if (s.ok()) s = WritePackedUInt(sink, raw);
  if (s.ok() && raw != 0) s = CopyAll(sink, payload);
  return s;
}

Status WriteItem(CByteStream* sink, u32 key, CByteStream* payload) {
  // The key goes out low byte first whatever the host's byte order: 0x11223344 becomes 44 33 22
  // 11.
  const u8 k[4] = {static_cast<u8>(key), static_cast<u8>(key >> 8), static_cast<u8>(key >> 16),
                   static_cast<u8>(key >> 24)};
  Status s = WriteBytes(sink, k, 4);
  if (s.ok()) s = WritePackedUInt(sink, payload->end);
  if (s.ok() && payload->end != 0) s = CopyAll(sink, payload);
  return s;
}

Status WriteChannelDataBlock(CByteStream* sink, const ChannelDataBlock& block) {
  // Checked before the count is used to index the sizes, and before a byte reaches the sink.
  if (block.count > kMaxChannels) return kStatusBadData;
  Status s = WriteU8(sink, block.kind);
  if (s.ok()) s = WriteU8(sink, block.count);
  for (u32 c = 0; s.ok() && c < block.count; ++c) s = WritePackedUInt(sink, block.sizes[c]);
  if (s.ok() && block.count != 0) s = const_cast<ChannelDataBlock&>(block).WriteTo(sink);
  return s;
}

bool WritablePalette(const Palette& p) {
  return p.count != 0 && p.count <= 256 && p.entries != nullptr &&
         (p.special_index == 0xFFFF || p.special_index < p.count);
}

Status SerializePalettes(CByteStream* sink, Palette* const* palettes, u32 count) {
  Status s = WritePackedUInt(sink, count);
  for (u32 i = 0; s.ok() && i < count; ++i) {
    const Palette& p = *palettes[i];
    if (!WritablePalette(p)) return kStatusBadData;
    // Stored less one so that 256 entries fit in a byte.
    s = WriteU8(sink, static_cast<u8>(p.count - 1));
    // Shifted up by one to leave 0 for "no special index": index 0 is written as 1, and 255 as
    // 256.
    if (s.ok()) s = WritePackedUInt(sink, p.special_index == 0xFFFF ? 0 : p.special_index + 1u);
    for (u32 e = 0; s.ok() && e < p.count; ++e) {
      const u8 rgb[3] = {p.entries[e].red, p.entries[e].green, p.entries[e].blue};
      s = WriteBytes(sink, rgb, 3);
    }
  }
  return s;
}

// Writes the pairs from the top down as differences. For (0, 0), (100, 30000), (255, 65535) the
// output is 2, 255, then 155, 35535, then 100, 30000. The top value is not written, which is why
// it has to be 65,535.
Status SerializePairTable(CByteStream* sink, const CPairList& list) {
  const u32 n = list.count();
  if (n < 2) return kStatusBadData;
  u16 key = 0, value = 0;
  Status s = list.GetAt(n - 1, key, value);
  if (s.failed()) return s;
  if (value != 0xFFFF || key == 0) return kStatusBadData;
  s = WritePackedUInt(sink, n - 1);
  if (s.ok()) s = WritePackedUInt(sink, key);
  for (u32 i = n - 1; s.ok() && i > 0; --i) {
    u16 k = 0, v = 0;
    s = list.GetAt(i - 1, k, v);
    // Differences are taken modulo 65,536, so a pair whose value is larger than the one above it
    // still fits: 5 less 7 is written as 65,534.
    if (s.ok()) s = WritePackedUInt(sink, static_cast<u16>(key - k));
    if (s.ok()) s = WritePackedUInt(sink, static_cast<u16>(value - v));
    key = k;
    value = v;
  }
  return s;
}

// ---------------------------------------------------------------------------
// CChunkWriter

CChunkWriter::~CChunkWriter() {
  FreeChildren();
  FreeLists();
  delete frozen_;
  delete interleaver_;
}

// Deletes exactly child_count_ entries, so the count must never exceed the number of children
// really created.
void CChunkWriter::FreeChildren() {
  for (u32 i = 0; i < child_count_; ++i) delete children_[i];
  delete[] children_;
  children_ = nullptr;
  child_count_ = 0;
}

void CChunkWriter::FreeLists() {
  while (chunks_ != nullptr) {
    ChunkRecord* next = chunks_->next;
    delete chunks_->payload;
    delete chunks_->deflated;
    delete chunks_;
    chunks_ = next;
  }
  chunk_count_ = 0;
  while (items_ != nullptr) {
    ItemRecord* next = items_->next;
    delete items_->payload;
    delete items_;
    items_ = next;
  }
  item_count_ = 0;
}

void CChunkWriter::SetSingleChildFlag(u32 flag) {
  single_child_flag_ = flag;
  InvalidateOwnSize();
  const u32 down = flag != 0 && child_count_ == 1 ? 1 : 0;
  for (u32 i = 0; i < child_count_; ++i) children_[i]->SetSingleChildFlag(down);
}

// Pushes to the front, so chunks are written in the reverse of the order they were added.
Status CChunkWriter::AddChunk(u8 tag, CByteStream* payload) {
  ChunkRecord* r = New<ChunkRecord>();
  if (r == nullptr) {
    delete payload;
    return kStatusOutOfMemory;
  }
  *r = ChunkRecord{tag, payload, nullptr, chunks_};
  chunks_ = r;
  ++chunk_count_;
  InvalidateOwnSize();
  return kStatusOk;
}

Status CChunkWriter::AppendItem(u32 key, CByteStream* payload) {
  ItemRecord* r = New<ItemRecord>();
  if (r == nullptr) {
    delete payload;
    return kStatusOutOfMemory;
  }
  *r = ItemRecord{key, payload, nullptr};
  // Walks to the last link, so items keep the order in which they were added. Holding the address
  // of the link makes the empty list no special case.
  ItemRecord** at = &items_;
  while (*at != nullptr) at = &(*at)->next;
  *at = r;
  ++item_count_;
  InvalidateOwnSize();
  return kStatusOk;
}

Status CChunkWriter::SetChildCount(u32 n) {
  FreeChildren();
  if (n == 0) return kStatusOk;
  children_ = NewArray<CChunkWriter*>(n);
  if (children_ == nullptr) return kStatusOutOfMemory;
  for (u32 i = 0; i < n; ++i) {
    children_[i] = CreateChild();
    if (children_[i] == nullptr) {
      // Only the first i slots hold children; the count is set to that so FreeChildren touches no
      // others.
      child_count_ = i;
      FreeChildren();
      return kStatusOutOfMemory;
    }
  }
  child_count_ = n;
  InvalidateOwnSize();
  return kStatusOk;
}

Status CChunkWriter::AddChild() {
  CChunkWriter* c = CreateChild();
  // The larger array is built first and swapped in only when both allocations worked, so a failure
  // leaves the existing children as they were.
  CChunkWriter** grown = c != nullptr ? NewArray<CChunkWriter*>(child_count_ + 1) : nullptr;
  if (grown == nullptr) {
    delete c;
    return kStatusOutOfMemory;
  }
  for (u32 i = 0; i < child_count_; ++i) grown[i] = children_[i];
  grown[child_count_] = c;
  delete[] children_;
  children_ = grown;
  ++child_count_;
  InvalidateOwnSize();
  // A second child turns the first one's flag from 1 to 0, so all the children are told again, not
  // just the new one.
  const u32 down = child_count_ == 1 ? 1 : 0;
  for (u32 i = 0; i < child_count_; ++i) children_[i]->SetSingleChildFlag(down);
  return kStatusOk;
}

Status CChunkWriter::GetOwnSize(u32* size) {
  if (frozen_ != nullptr || own_size_valid_) {
    *size = own_size_;
    return kStatusOk;
  }
  CCountingSink counter;
  Status s = WriteOwn(&counter);
  if (s.failed()) return s;
  own_size_ = counter.end;
  // Set only after the counting pass, because WriteOwn may pack the items, and the chunk that adds
  // clears this flag.
  own_size_valid_ = true;
  *size = own_size_;
  return kStatusOk;
}

// The plain sum also serves for interleaved children, on the premise that interleaving reorders
// bytes and adds none; Freeze compares the written length with it.
Status CChunkWriter::GetChildrenSize(u32* size) {
  u32 total = 0;
  for (u32 i = 0; i < child_count_; ++i) {
    u32 n = 0;
    Status s = children_[i]->GetTotalSize(&n);
    if (s.failed()) return s;
    if (!CheckedAdd(total, n, &total)) return kStatusOverflow;
  }
  *size = total;
  return kStatusOk;
}

Status CChunkWriter::GetTotalSize(u32* size) {
  if (frozen_ != nullptr) {
    *size = frozen_->end;
    return kStatusOk;
  }
  u32 own = 0, children = 0;
  Status s = GetOwnSize(&own);
  if (s.ok()) s = GetChildrenSize(&children);
  if (s.failed()) return s;
  if (!CheckedAdd(own, children, size) || *size > CPagedMemoryStream::kMaxSize) return kStatusOverflow;
  return kStatusOk;
}

// Runs once: later calls return early while the interleaver exists, so the set of children must be
// final before the first. Each child is frozen before its layers are read, and the stream stays
// the child's property. On failure the interleaver is dropped, but children already frozen remain
// so.
Status CChunkWriter::LayoutChildren() {
  if (interleaver_ != nullptr || child_count_ < 2) return kStatusOk;
  CLayerInterleaver* il = New<CLayerInterleaver>(child_count_);
  if (il == nullptr) return kStatusOutOfMemory;
  Status s = il->AllocateRecords();
  u16 keep = 0;
  for (u32 i = 0; s.ok() && i < child_count_; ++i) {
    CByteStream* blob = nullptr;
    s = children_[i]->GetFrozenStream(&blob);
    if (s.failed()) break;
    u32 sizes[kMaxLevelLayers] = {};
    const u16 count = children_[i]->GetLayerCount();
    children_[i]->GetLayerSizes(sizes);
    il->SetRecord(i, blob, count, sizes);
    keep = std::max(keep, children_[i]->LeadingLayers());
  }
  if (s.failed()) {
    delete il;
    return s;
  }
  il->NormalizeLayers(keep);
  interleaver_ = il;
  // What the parent must keep in place: with keep = 2 and an own layer this gives 3, or 2 if
  // normalising left only two layers.
  leading_layers_ = static_cast<u16>(std::min<u32>(keep + HasOwnLayer(), il->layer_count()));
  return kStatusOk;
}

u16 CChunkWriter::LeadingLayers() {
  if (frozen_ != nullptr || child_count_ == 0) return leading_layers_;
  if (child_count_ == 1)
    return static_cast<u16>(std::min<u32>(children_[0]->LeadingLayers() + HasOwnLayer(), kMaxLevelLayers));
  // A failure here leaves the stored value unchanged; it is not lost, since WriteChildren lays the
  // children out again and returns the status.
  LayoutChildren().Ignore();
  return leading_layers_;
}

u16 CChunkWriter::ChildLayers(u32 out[kMaxLevelLayers]) {
  for (u16 k = 0; k < kMaxLevelLayers; ++k) out[k] = 0;
  if (child_count_ == 0) return 0;
  if (child_count_ == 1) {
    children_[0]->GetLayerSizes(out);
    return children_[0]->GetLayerCount();
  }
  if (LayoutChildren().failed()) return 0;
  interleaver_->GetLayerSizes(out);
  return interleaver_->layer_count();
}

u16 CChunkWriter::GetLayerCount() {
  if (frozen_ != nullptr) return stored_layer_count_;
  u32 sizes[kMaxLevelLayers];
  const u32 n = ChildLayers(sizes) + HasOwnLayer();
  return static_cast<u16>(std::min<u32>(n, kMaxLevelLayers));
}

void CChunkWriter::GetLayerSizes(u32 out[kMaxLevelLayers]) {
  if (frozen_ != nullptr) {
    for (u16 k = 0; k < kMaxLevelLayers; ++k) out[k] = stored_layer_sizes_[k];
    return;
  }
  u32 own = 0;
  GetOwnSize(&own).Ignore();
  u32 sub[kMaxLevelLayers];
  const u16 n = ChildLayers(sub);
  for (u16 k = 0; k < kMaxLevelLayers; ++k) out[k] = 0;
  // An own layer takes slot 0 and shifts the children's layers up by one; with 16 of those, the
  // last two share slot 15. Without an own layer the level's bytes join the first layer: 50 own
  // bytes over {10, 20} give {60, 20}.
  if (HasOwnLayer() != 0) {
    out[0] = own;
    for (u16 k = 0; k < n; ++k) {
      const u16 at = std::min<u16>(k + 1, kMaxLevelLayers - 1);
      out[at] = Sum(out[at], sub[k]);
    }
  } else {
    for (u16 k = 0; k < n; ++k) out[k] = sub[k];
    out[0] = Sum(out[0], own);
  }
}

u32 CChunkWriter::GetLayerSize(u16 k) {
  if (k >= kMaxLevelLayers) return 0;
  u32 sizes[kMaxLevelLayers];
  GetLayerSizes(sizes);
  return sizes[k];
}

// For sizes {40, 10, 30, 60} with a header layer, k = 2 gives (10 + 30) / 100 = 0.4. A k at or
// past the layer count gives 0, not 1.
float CChunkWriter::GetLayerFraction(u16 k) {
  const u16 count = GetLayerCount();
  const u16 first = FirstLayerIsHeader() != 0 ? 1 : 0;
  u32 sizes[kMaxLevelLayers];
  GetLayerSizes(sizes);
  u64 total = 0, part = 0;
  for (u16 j = first; j < count; ++j) {
    total += sizes[j];
    if (j <= k) part += sizes[j];
  }
  if (k < first || k >= count) part = 0;
  if (total == 0) return 0.0f;
  return static_cast<float>(static_cast<double>(part) / static_cast<double>(total));
}

// The head is the level's own bytes plus the first layer of each child. A level with no bytes of
// its own passes the question to a single child, and answers 0 otherwise.
Status CChunkWriter::GetHeadSize(u32* size) {
  if (frozen_ != nullptr) {
    *size = head_size_;
    return kStatusOk;
  }
  u32 own = 0;
  Status s = GetOwnSize(&own);
  if (s.failed()) return s;
  if (own == 0) {
    if (child_count_ == 1) return children_[0]->GetHeadSize(size);
    *size = 0;
    return kStatusOk;
  }
  u32 total = own;
  for (u32 i = 0; i < child_count_; ++i) total = Sum(total, children_[i]->GetLayerSize(0));
  *size = total;
  return kStatusOk;
}

Status CChunkWriter::WriteChildren(CByteStream* sink) {
  if (child_count_ == 0) return kStatusOk;
  if (child_count_ == 1) return children_[0]->WriteTo(sink);
  Status s = LayoutChildren();
  if (s.failed()) return s;
  return interleaver_->WriteInterleaved(sink);
}

Status CChunkWriter::WriteTo(CByteStream* sink) {
  if (frozen_ != nullptr) return CopyAll(sink, frozen_);
  Status s = WriteOwn(sink);
  if (s.ok()) s = WriteChildren(sink);
  return s;
}

Status CChunkWriter::Freeze() {
  if (frozen_ != nullptr) return kStatusOk;
  u32 head = 0, total = 0;
  Status s = GetHeadSize(&head);
  if (s.ok()) s = GetTotalSize(&total);
  if (s.failed()) return s;
  // Has to be read while the children exist, since for a single child it is computed from that
  // child.
  const u16 leading = LeadingLayers();
  CPagedMemoryStream* blob = New<CPagedMemoryStream>();
  if (blob == nullptr) return kStatusOutOfMemory;
  s = blob->Allocate(total);
  if (s.ok()) s = WriteOwn(blob);
  u16 count = 0;
  u32 sizes[kMaxLevelLayers] = {};
  if (s.ok()) {
    count = GetLayerCount();
    GetLayerSizes(sizes);
    s = WriteChildren(blob);
  }
  if (s.ok() && blob->end != total) s = kStatusBadData;  // measure and write disagree
  if (s.failed()) {
    delete blob;
    return s;
  }
  // Members change only from here on, once the stream is complete. The getters switch to these
  // stored values as soon as frozen_ is set, so that comes last, after the children they replace
  // are gone.
  stored_layer_count_ = count;
  for (u16 k = 0; k < kMaxLevelLayers; ++k) stored_layer_sizes_[k] = sizes[k];
  leading_layers_ = leading;
  head_size_ = head;
  FreeChildren();
  FreeLists();
  delete interleaver_;
  interleaver_ = nullptr;
  frozen_ = blob;
  return kStatusOk;
}

Status CChunkWriter::GetFrozenStream(CByteStream** stream) {
  Status s = Freeze();
  if (s.failed()) return s;
  *stream = frozen_;
  return kStatusOk;
}

Status CChunkWriter::WriteItemList(CByteStream* sink) {
  Status s = WritePackedUInt(sink, item_count_);
  for (ItemRecord* r = items_; s.ok() && r != nullptr; r = r->next) s = WriteItem(sink, r->key, r->payload);
  return s;
}

// Replaces the items by one chunk holding them all, at the front of the list. With no items left a
// second call does nothing, so repeated writing passes give the same bytes.
Status CChunkWriter::PackItems() {
  if (items_ == nullptr) return kStatusOk;
  CCountingSink counter;
  Status s = WriteItemList(&counter);
  if (s.failed()) return s;
  CPagedMemoryStream* payload = New<CPagedMemoryStream>();
  if (payload == nullptr) return kStatusOutOfMemory;
  s = payload->Allocate(counter.end);
  if (s.ok()) s = WriteItemList(payload);
  if (s.failed()) {
    delete payload;
    return s;
  }
  ItemRecord* list = items_;
  items_ = nullptr;
  item_count_ = 0;
  while (list != nullptr) {
    ItemRecord* next = list->next;
    delete list->payload;
    delete list;
    list = next;
  }
  return AddChunk(kChunkItems, payload);
}

Status CChunkWriter::WriteChunkList(CByteStream* sink) {
  // Must precede the count, as it may add a chunk: three chunks plus some items are written as a
  // count of 4, items first.
  Status s = PackItems();
  if (s.ok()) s = WritePackedUInt(sink, chunk_count_);
  for (ChunkRecord* r = chunks_; s.ok() && r != nullptr; r = r->next)
    s = WriteChunk(sink, r->tag, r->payload, &r->deflated);
  return s;
}

// Records are relinked, not copied, so a cached deflated form travels along. Chunks A, B, C put
// before a child's X end up as C, B, A, X.
Status CChunkWriter::MoveContentDown(CChunkWriter* child) {
  Status s = PackItems();
  if (s.failed()) return s;
  while (chunks_ != nullptr) {
    ChunkRecord* r = chunks_;
    chunks_ = r->next;
    --chunk_count_;
    r->next = child->chunks_;
    child->chunks_ = r;
    ++child->chunk_count_;
  }
  child->InvalidateOwnSize();
  return kStatusOk;
}

Status CChunkWriter::WriteLayerTables(CByteStream* sink) {
  if (child_count_ == 0) return kStatusOk;
  if (child_count_ == 1) {
    u32 total = 0;
    Status s = children_[0]->GetTotalSize(&total);
    // Zero layers tells the reader that the child's data are not interleaved; one total then
    // replaces both tables.
    if (s.ok()) s = WriteU8(sink, 0);
    if (s.ok()) s = WritePackedUInt(sink, total);
    return s;
  }
  Status s = LayoutChildren();
  if (s.failed()) return s;
  const u16 layers = interleaver_->layer_count();
  s = WritePackedUInt(sink, layers);
  // All chunk sizes come first, child by child, then all byte counts in the same order: two
  // children with three layers give 1 + 6 + 6 = 13 numbers.
  for (u32 c = 0; s.ok() && c < child_count_; ++c)
    for (u16 l = 0; s.ok() && l < layers; ++l) s = WritePackedUInt(sink, interleaver_->GetChunk(c, l));
  for (u32 c = 0; s.ok() && c < child_count_; ++c)
    for (u16 l = 0; s.ok() && l < layers; ++l) s = WritePackedUInt(sink, interleaver_->GetBytes(c, l));
  return s;
}

}  // namespace vx

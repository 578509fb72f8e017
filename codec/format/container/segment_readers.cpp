// The base level reader and the readers of parts and segments.
#include <algorithm>

#include "format/container/container_reader.h"
#include "format/container/packed_uint.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

Status ReadByte(CByteStream* s, u8* value) {
  u32 n = 1;
  return s->Read(value, &n);
}

// Gives 0 for a position past the end, where the unsigned subtraction would wrap to a huge count.
u32 Left(const CByteStream* s) { return s->position < s->end ? s->end - s->position : 0; }

// A coding method: a 16-bit value stored as PackedUInt.
Status ReadMethod(CByteStream* s, u16* method) {
  u32 v = 0;
  Status st = PackedUInt::Read(s, &v);
  if (st.failed()) return st;
  // The cast would drop the upper bits: 65,536 would turn into method 0.
  if (v > 0xFFFF) return kStatusBadData;
  *method = static_cast<u16>(v);
  return kStatusOk;
}

// An index stored as index + 1 (0: none).
Status ReadIndex(CByteStream* s, i32* index) {
  // A stored 0 gives -1 and a stored 1 gives index 0. Packed values stay below 2^30, so the cast
  // cannot turn one negative.
  u32 v = 0;
  Status st = PackedUInt::Read(s, &v);
  if (st.failed()) return st;
  *index = static_cast<i32>(v) - 1;
  return kStatusOk;
}

}  // namespace

// ---------------------------------------------------------------------------
// CSegmentReader

CSegmentReader::~CSegmentReader() { delete tables_; }

u32 CSegmentReader::MaxHeaderSize(u32) const { return 0; }

// Every Read starts here. Clearing open_ first means that a parse which fails later leaves the
// reader closed instead of showing the previous part. The stream is borrowed: the destructor frees
// only the tables.
void CSegmentReader::Bind(CByteStream* stream, u32 start) {
  stream_ = stream;
  start_ = start;
  open_ = 0;
  Reset();
  stream_->position = std::min(start_, stream_->end);
}

// Counts from the start of this reader's data, not from the current position.
u32 CSegmentReader::Available() const {
  if (stream_ == nullptr) return 0;
  return stream_->end > start_ ? stream_->end - start_ : 0;
}

Status CSegmentReader::Read(CByteStream* stream, u32 start) {
  Bind(stream, start);
  return kStatusOk;
}

// Succeeding without reading is enough to ignore a chunk, because ReadChunkList moves past the
// payload itself.
Status CSegmentReader::HandleChunk(u8, u32, CByteStream*) { return kStatusOk; }
u64 CSegmentReader::GetDataSize() { return 0; }
u16 CSegmentReader::GetLayerCount() { return 0; }
u64 CSegmentReader::GetLayerSize(u32) { return 0; }
Status CSegmentReader::SelectChild(u32, bool) { return kStatusOk; }
void CSegmentReader::Reset() { current_child_ = -1; }

// The old tables go first, so on failure tables_ is null and the child count 0, which agree with
// each other. No child is selected afterwards, so the next SelectChild cannot take its shortcut.
Status CSegmentReader::AllocTables(u32 n) {
  delete tables_;
  tables_ = New<CChildTables>(n);
  current_child_ = -1;
  if (tables_ == nullptr) {
    child_count_ = 0;
    return kStatusOutOfMemory;
  }
  child_count_ = n;
  return kStatusOk;
}

Status CSegmentReader::ReadChunkList() {
  u32 count = 0;
  Status s = PackedUInt::Read(stream_, &count);
  if (s.failed()) return s;
  // A delegate, when set, receives the chunks in place of this reader.
  CSegmentReader* handler = delegate_ != nullptr ? delegate_ : this;
  // Each chunk takes at least two bytes, so a count beyond the data ends
  // with a short read.
  for (u32 i = 0; i < count; ++i) {
    u8 tag = 0;
    s = ReadByte(stream_, &tag);
    if (s.failed()) return s;
    u32 length = 0;
    s = PackedUInt::Read(stream_, &length);
    if (s.failed()) return s;
    const u32 payload = stream_->position;
    s = handler->HandleChunk(tag, length, stream_);
    if (s.failed()) return s;
    // The next chunk is found from the declared length, however much the handler read. The sum is
    // made in 64 bits so that it cannot wrap, and a length beyond the data stops at the stream's
    // end, where reading a further tag fails.
    stream_->position = static_cast<u32>(std::min<u64>(static_cast<u64>(payload) + length, stream_->end));
  }
  return kStatusOk;
}

// The layout is a kind byte, a count byte, one packed size per channel and then the bytes of all
// channels. The limits are checked before sizes is filled, since count indexes that fixed array.
Status CSegmentReader::ReadChannelDataBlock(ChannelDataBlock* block) {
  u8 kind = 0, count = 0;
  Status s = ReadByte(stream_, &kind);
  if (s.ok()) s = ReadByte(stream_, &count);
  if (s.failed()) return s;
  if (kind > kMaxImageKind || count > kMaxChannels) return kStatusBadData;
  block->Release();
  block->Clear();
  block->kind = kind;
  block->count = count;
  if (count == 0) return kStatusOk;
  u32 sizes[kMaxChannels] = {};
  u64 total = 0;
  for (u32 c = 0; c < count; ++c) {
    s = PackedUInt::Read(stream_, &sizes[c]);
    if (s.failed()) return s;
    // Each size can be close to 2^30, so the sum of several needs 64 bits for the comparison with
    // the bytes left.
    total += sizes[c];
  }
  if (total > Left(stream_)) return kStatusReadPastEnd;
  return block->Load(sizes, stream_);
}

// ---------------------------------------------------------------------------
// CSegmentSReader

Status CSegmentSReader::Read(CByteStream* stream, u32 start) {
  // All fields are reset before header_expected is tested, so a segment without a header keeps
  // nothing from an earlier part and stays closed.
  Bind(stream, start);
  block.Release();
  block.Clear();
  palette_index = -1;
  width = height = coded_width = coded_height = 0;
  coding_method = 0;
  data_length = 0;
  if (!header_expected) return kStatusOk;
  u8 letter = 0;
  Status s = ReadByte(stream_, &letter);
  if (s.failed()) return s;
  if (letter != 'S') return kStatusBadData;
  u8 kind = 0;
  s = ReadByte(stream_, &kind);
  if (s.failed()) return s;
  // A single-segment part holds one channel: kinds 0 to 3 only.
  if (kind > 3) return kStatusBadData;
  block.kind = kind;
  // Only kind 0 stores channel bytes here: one packed size, then the bytes. The single size serves
  // as a sizes array of one element.
  if (kind == 0) {
    block.count = 1;
    u32 size = 0;
    s = PackedUInt::Read(stream_, &size);
    if (s.failed()) return s;
    if (size > Left(stream_)) return kStatusReadPastEnd;
    s = block.Load(&size, stream_);
    if (s.failed()) return s;
  }
  u32 dw = 0, dh = 0;
  s = ReadIndex(stream_, &palette_index);
  if (s.ok()) s = PackedUInt::Read(stream_, &width);
  if (s.ok()) s = PackedUInt::Read(stream_, &height);
  if (s.ok()) s = PackedUInt::Read(stream_, &dw);
  if (s.ok()) s = PackedUInt::Read(stream_, &dh);
  if (s.ok()) s = ReadMethod(stream_, &coding_method);
  if (s.ok()) s = PackedUInt::Read(stream_, &data_length);
  if (s.ok()) s = ReadChunkList();
  if (s.ok()) s = AllocTables(1);
  if (s.failed()) return s;
  // The file stores the coded size as an excess over the visible one: width 60 with dw 4 gives 64.
  // Both terms are below 2^30, so the sum fits.
  coded_width = width + dw;
  coded_height = height + dh;
  open_ = 1;
  // The position now stands behind the chunk list, which is where the segment's data begin.
  tables_->SetDataStart(stream_, stream_->position);
  return kStatusOk;
}

u64 CSegmentSReader::GetDataSize() { return open() ? data_length : 0; }
u16 CSegmentSReader::GetLayerCount() { return open() ? 1 : 0; }
u64 CSegmentSReader::GetLayerSize(u32 k) { return k == 0 ? GetDataSize() : 0; }

// ---------------------------------------------------------------------------
// CSegmentPReader

CSegmentPReader::~CSegmentPReader() {
  delete view;
  delete own;
}

// The first letter picks the form. 'P' carries its own channel block, palette index and chunk
// list; 'p' takes the image's block; 'q' also takes the standard size. Any other letter is left to
// the segment reader, which accepts only 'S'.
Status CSegmentPReader::Read(CByteStream* stream, u32 start) {
  Bind(stream, start);
  segment.header_expected = false;
  segment.set_delegate(nullptr);
  block.Release();
  block.Clear();
  palette_index = -1;
  width = height = coded_width = coded_height = 0;
  coding_method = 0;
  u8 letter = 0;
  Status s = ReadByte(stream_, &letter);
  if (s.failed()) return s;
  u32 dw = 0, dh = 0;
  if (letter == 'P' || letter == 'p' || letter == 'q') {
    if (letter == 'P') {
      s = ReadChannelDataBlock(&block);
      if (s.ok()) s = ReadIndex(stream_, &palette_index);
    } else {
      block.Assign(image_block_);
    }
    if (s.failed()) return s;
    // One segment for each colour channel of the kind and one for each channel in the block.
    const u32 segments = ColorChannelsOfKind(block.kind) + block.count;
    if (segments > kMaxChannels) return kStatusBadData;
    s = AllocTables(segments);
    if (s.failed()) return s;
    if (letter == 'q') {
      width = coded_width = standard_width;
      height = coded_height = standard_height;
    } else {
      s = PackedUInt::Read(stream_, &width);
      if (s.ok()) s = PackedUInt::Read(stream_, &height);
      if (s.ok()) s = PackedUInt::Read(stream_, &dw);
      if (s.ok()) s = PackedUInt::Read(stream_, &dh);
      coded_width = width + dw;
      coded_height = height + dh;
    }
    if (s.ok()) s = ReadMethod(stream_, &coding_method);
    if (s.ok()) s = tables_->ReadLayerTables(stream_);
    if (s.ok() && letter == 'P') s = ReadChunkList();
    if (s.failed()) return s;
    open_ = 1;
    tables_->SetDataStart(stream_, stream_->position);
    return kStatusOk;
  }
  // No part header: one segment with an 'S' header.
  s = AllocTables(1);
  if (s.failed()) return s;
  // The letter has already been consumed, so the data start goes back to start_ for the segment
  // reader to see its 'S' again.
  tables_->SetDataStart(stream_, std::min(start_, stream_->end));
  segment.set_delegate(delegate_);
  segment.header_expected = true;
  // header_expected has to be set before this call, or SelectChild would return without reading
  // the header.
  s = SelectChild(0, false);
  if (s.failed()) return s;
  if (!segment.open()) return kStatusReadPastEnd;
  block.Assign(segment.block);
  // The segment releases its block on its next Read, so the part needs bytes of its own.
  s = block.MakeOwnCopy();
  if (s.failed()) return s;
  palette_index = segment.palette_index;
  width = segment.width;
  height = segment.height;
  coded_width = segment.coded_width;
  coded_height = segment.coded_height;
  coding_method = segment.coding_method;
  open_ = 1;
  return kStatusOk;
}

Status CSegmentPReader::SelectChild(u32 k, bool) {
  if (tables_ == nullptr || k >= child_count_) return kStatusBadData;
  // Selecting the current child again costs no second parse. A failed parse sets -1 below, so the
  // next call tries again.
  if (static_cast<i32>(k) == current_child_) return kStatusOk;
  if (!segment.header_expected) {
    // Headerless segments are their data alone: nothing to read.
    current_child_ = static_cast<i32>(k);
    return kStatusOk;
  }
  CByteStream* s = nullptr;
  u32 position = 0;
  CMemoryStream* v = nullptr;
  Status st = tables_->GetChildData(k, 0, nullptr, &s, &position, &v);
  if (st.ok()) st = segment.Read(s, position);
  delete v;  // only for several segments, which never carry an 'S' header
  if (st.failed()) {
    current_child_ = -1;
    return st;
  }
  current_child_ = static_cast<i32>(k);
  return kStatusOk;
}

Status CSegmentPReader::ReadChannel(u32 c, CByteStream* sink) {
  if (!open()) return kStatusReadPastEnd;
  if (c >= child_count_) return kStatusBadData;
  if (SingleS()) {
    // The 'S' segment's data: its stored length, as far as present.
    CByteStream* s = segment.stream();
    // Clamped so that s->end - from cannot wrap. With a stored length of 500 and 320 bytes
    // present, 320 are copied.
    const u32 from = std::min(segment.tables()->data_start(), s->end);
    u32 n = std::min(segment.data_length, s->end - from);
    sink->position = 0;
    s->position = from;
    return sink->CopyFrom(s, &n);
  }
  return tables_->CopyChild(c, sink);
}

// An end of 0 stands for the stream's end. For an 'S' segment with data from 100 and length 500,
// end 400 gives 300, end 800 gives 500 and end 50 gives 0.
Status CSegmentPReader::MeasureChannels(u32* sizes, u32 end) {
  if (!open()) return kStatusReadPastEnd;
  if (SingleS()) {
    CByteStream* s = segment.stream();
    const u32 stop = end != 0 ? end : s->end;
    const u32 from = segment.tables()->data_start();
    sizes[0] = std::min(segment.data_length, stop > from ? stop - from : 0);
    return kStatusOk;
  }
  if (child_count_ == 0) return kStatusOk;
  return tables_->MeasureChildren(sizes, end);
}

u64 CSegmentPReader::GetDataSize() {
  if (!open()) return 0;
  // This is the length stored in the header, which can exceed the bytes that are present.
  if (SingleS()) return segment.GetDataSize();
  return tables_->GetDataBytes(0);
}

u16 CSegmentPReader::GetLayerCount() {
  if (!open()) return 0;
  // Layer tables count only from two segments on; otherwise the part is one layer, and
  // GetLayerSize gives all its data as layer 0.
  return child_count_ >= 2 ? tables_->layer_count() : 1;
}

u64 CSegmentPReader::GetLayerSize(u32 k) {
  if (!open()) return 0;
  if (child_count_ >= 2) return tables_->GetLayerBytes(k);
  return k == 0 ? GetDataSize() : 0;
}

}  // namespace vx

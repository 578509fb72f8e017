// The readers of images, the image set and the file.
#include "format/container/container_reader.h"

#include <algorithm>
#include <cstring>

#include "format/container/packed_uint.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

Status ReadByte(CByteStream* s, u8* value) {
  u32 n = 1;
  return s->Read(value, &n);
}

// A position beyond the end counts as nothing left; the plain unsigned subtraction would give a
// huge number.
u32 Left(const CByteStream* s) { return s->position < s->end ? s->end - s->position : 0; }

// These four bytes and then kSignatureTail open the file, eight bytes in all;
// CContainerReader::Read requires both.
constexpr u8 kTypeCode[4] = {'Q', 'R', 'F', 'G'};
constexpr u8 kSignatureTail[4] = {0x0D, 0x0A, 0x89, 0x0A};

// Caps instead of wrapping: 0x100000005 becomes 0xFFFFFFFF, not 5.
u32 Saturate(u64 v) { return static_cast<u32>(std::min<u64>(v, 0xFFFFFFFFu)); }

}  // namespace

// ---------------------------------------------------------------------------
// CSegmentFReader

CSegmentFReader::~CSegmentFReader() {
  FreePartReaders();
  delete[] part_table_;
}

// Must run before part_reader_count_ changes, because that is the number of readers deleted. The
// pointers are nulled, so a second call does nothing and the next Read allocates again; current_
// pointed to one of the readers and goes with them.
void CSegmentFReader::FreePartReaders() {
  if (part_readers_ != nullptr) {
    for (u32 i = 0; i < part_reader_count_; ++i) delete part_readers_[i];
  }
  delete[] part_readers_;
  delete[] held_;
  delete[] order_;
  part_readers_ = nullptr;
  held_ = nullptr;
  order_ = nullptr;
  current_ = nullptr;
}

// All or nothing: when one allocation fails the rest are freed, and part_readers_ stays null. The
// contents of held_ and order_ are set by Read, not here.
Status CSegmentFReader::MakePartReaders() {
  part_readers_ = NewArray<CSegmentPReader*>(part_reader_count_);
  held_ = NewArray<i32>(part_reader_count_);
  order_ = NewArray<u32>(part_reader_count_);
  bool ok = part_readers_ != nullptr && held_ != nullptr && order_ != nullptr;
  for (u32 i = 0; ok && i < part_reader_count_; ++i) {
    part_readers_[i] = New<CSegmentPReader>();
    ok = part_readers_[i] != nullptr;
  }
  if (!ok) {
    FreePartReaders();
    return kStatusOutOfMemory;
  }
  return kStatusOk;
}

// Moves a reader to the front of order_, which runs from the most to the least recently used:
// touching 1 in 2, 0, 1 gives 1, 2, 0. The reader must be in the list, otherwise the search ends
// behind the array; Read fills it with every index once.
void CSegmentFReader::Touch(u32 reader) {
  u32 i = 0;
  while (i < part_reader_count_ && order_[i] != reader) ++i;
  for (; i > 0; --i) order_[i] = order_[i - 1];
  order_[0] = reader;
}

// Drops what belongs to one image. The part readers stay allocated, and Read marks them as empty.
void CSegmentFReader::Reset() {
  CSegmentReader::Reset();
  items.Clear();
  delete[] part_table_;
  part_table_ = nullptr;
  parts_built_ = 0;
}

// The first byte decides between three forms: 'F' or 'f' starts an image header, 'N' an image
// without parts, and any other byte already belongs to the single part of an image without a
// header. The image counts as open only once its header has been read completely.
Status CSegmentFReader::Read(CByteStream* stream, u32 start) {
  Bind(stream, start);
  if (part_readers_ == nullptr) {
    Status s = MakePartReaders();
    if (s.failed()) return s;
  }
  // Nothing of the previous image may survive in the part readers: -1 means that a reader holds no
  // part, and the delegate and flag set for an image without a header are taken back.
  for (u32 i = 0; i < part_reader_count_; ++i) {
    held_[i] = -1;
    order_[i] = i;
    part_readers_[i]->set_delegate(nullptr);
    part_readers_[i]->image_header_absent = false;
    part_readers_[i]->ClearImageBlock();
    part_readers_[i]->standard_width = part_readers_[i]->standard_height = 0;
  }
  current_ = part_readers_[0];
  info.rect.ClearRect();
  info.part_count = 0;
  info.block.Release();
  info.block.Clear();
  info.palette_index = -1;
  // CSegmentIReader::SelectChild sets per_image_value before it calls Read.
  info.per_image_value = per_image_value;
  info.availability = 0.0f;
  block_.Release();
  block_.Clear();
  width_ = height_ = 0;

  u8 letter = 0;
  Status s = ReadByte(stream_, &letter);
  if (s.failed()) return s;
  if (letter == 'F' || letter == 'f') {
    i32 palette = -1;
    u32 left = 0, top = 0, std_w = 0, std_h = 0, parts = 0, v = 0;
    s = ReadChannelDataBlock(&block_);
    // Arrays of kMaxChannels elements are indexed by channel, as in GetChannelSizes, so colour and
    // extra channels together must fit.
    if (s.ok() && ColorChannelsOfKind(block_.kind) + block_.count > kMaxChannels) s = kStatusBadData;
    if (s.ok()) s = PackedUInt::Read(stream_, &v);
    // The stored number is one higher than the index: 0 becomes -1, no palette, and 2 becomes
    // palette 1.
    palette = static_cast<i32>(v) - 1;
    // Only 'f' stores a position; with 'F' left and top stay 0.
    if (s.ok() && letter == 'f') s = PackedUInt::Read(stream_, &left);
    if (s.ok() && letter == 'f') s = PackedUInt::Read(stream_, &top);
    if (s.ok()) s = PackedUInt::Read(stream_, &width_);
    if (s.ok()) s = PackedUInt::Read(stream_, &height_);
    if (s.ok()) s = PackedUInt::Read(stream_, &std_w);
    // A standard width of 0 means that no height follows, so reading one would take the next field
    // instead.
    if (s.ok() && std_w != 0) s = PackedUInt::Read(stream_, &std_h);
    if (s.ok()) s = PackedUInt::Read(stream_, &parts);
    if (s.ok()) s = AllocTables(parts);
    if (s.ok()) s = tables_->ReadLayerTables(stream_);
    if (s.ok()) s = ReadChunkList();
    if (s.failed()) return s;
    open_ = 1;
    // The data of the parts begin right behind the chunk list, where the stream now stands.
    tables_->SetDataStart(stream_, stream_->position);
    for (u32 i = 0; i < part_reader_count_; ++i) {
      part_readers_[i]->SetImageBlock(block_);
      part_readers_[i]->standard_width = std_w;
      part_readers_[i]->standard_height = std_h;
    }
    // Each value is below 2^30, so the sums fit.
    info.rect = Rect(static_cast<i32>(top), static_cast<i32>(left),
                     static_cast<i32>(top + height_), static_cast<i32>(left + width_));
    info.part_count = parts;
    info.block.Assign(block_);
    info.palette_index = palette;
  } else if (letter == 'N') {
    // Such an image may still carry items. Its rectangle stays empty, and with no data to wait for
    // its availability becomes 1.
    s = AllocTables(0);
    if (s.ok()) s = ReadChunkList();
    if (s.failed()) return s;
    open_ = 1;
    tables_->SetDataStart(stream_, stream_->position);
  } else {
    // No image header: the image is its one part.
    s = AllocTables(1);
    if (s.failed()) return s;
    // The byte read as a letter belongs to the part, so its data begin at start_ again, not at the
    // current position.
    tables_->SetDataStart(stream_, std::min(start_, stream_->end));
    for (u32 i = 0; i < part_reader_count_; ++i) {
      part_readers_[i]->set_delegate(this);
      part_readers_[i]->image_header_absent = true;
    }
    s = SelectChild(0, false);
    if (s.failed()) return s;
    // The part reader can return success without being open; the size of the image is then still
    // unknown.
    if (!current_->open()) return kStatusReadPastEnd;
    open_ = 1;
    width_ = current_->width;
    height_ = current_->height;
    info.rect = Rect(0, 0, static_cast<i32>(height_), static_cast<i32>(width_));
    info.part_count = 1;
    info.block.Assign(current_->block);
    // The block came from a part reader; with its own copy, info no longer depends on that reader.
    s = info.block.MakeOwnCopy();
    if (s.failed()) return s;
    info.palette_index = current_->palette_index;
    info.per_image_value = 0;
  }
  // The share of the data that is present: 300 of 1,200 bytes give 0.25. This has to follow the
  // setting of open_, since GetDataSize returns 0 for an image that is not open, which would read
  // as complete.
  const u64 d = GetDataSize();
  info.availability = d == 0 ? 1.0f : static_cast<float>(static_cast<double>(Available()) / static_cast<double>(d));
  return kStatusOk;
}

// The top bit only marks a deflated chunk and is masked off, so 0x70 and 0xF0 are both items. Any
// other tag makes the image bad data.
Status CSegmentFReader::HandleChunk(u8 tag, u32 length, CByteStream* stream) {
  if ((tag & 0x7F) != kChunkItems) return kStatusBadData;
  return items.ReadHeader(tag, length, stream);
}

// Makes part k the current one, either from a reader that already holds it or by reading it into
// the one unused for longest. A head-only request may be served by a whole part, but not the other
// way round.
Status CSegmentFReader::SelectChild(u32 k, bool head_only) {
  // The only part of an image may be selected before the image is open, because Read does so to
  // learn the size of an image without a header.
  if (!open() && child_count_ != 1) return kStatusReadPastEnd;
  if (tables_ == nullptr || k >= child_count_) return kStatusBadData;
  for (u32 i = 0; i < part_reader_count_; ++i) {
    if (held_[i] == static_cast<i32>(k)) {
      current_ = part_readers_[i];
      Touch(i);
      current_child_ = static_cast<i32>(k);
      return kStatusOk;
    }
  }
  // The last place in order_ is the least recently used reader.
  const u32 r = order_[part_reader_count_ - 1];
  CSegmentPReader* reader = part_readers_[r];
  // Marked as empty before anything can fail, so that a failed read does not leave the old part
  // number on a reader whose contents have changed.
  held_[r] = -1;
  current_ = reader;
  current_child_ = -1;
  CByteStream* s = nullptr;
  u32 position = 0;
  CMemoryStream* v = nullptr;
  // A head-only read needs the part header and its layer tables only.
  const u32 limit = head_only ? reader->MaxHeaderSize(std::max<u32>(info.SegmentCount(), 1)) : 0;
  // A limit of 0 asks for the whole part.
  Status st = tables_->GetChildData(k, limit, &reader->own, &s, &position, &v);
  if (st.failed()) return st;
  delete reader->view;
  reader->view = v;
  st = reader->Read(s, position);
  if (st.failed()) return st;
  // A reader filled head only is not recorded as holding the part, otherwise a later request for
  // the channels would find it and lack their bytes. It also keeps its last place, so a walk over
  // many heads reuses this one reader and spares the others.
  if (!head_only) {
    held_[r] = static_cast<i32>(k);
    Touch(r);
    current_child_ = static_cast<i32>(k);
  }
  return kStatusOk;
}

// The position of a part is not stored but follows from the part before it, so the table is built
// in order and only as far as asked. Later calls go on from parts_built_.
Status CSegmentFReader::BuildPartTable(u32 count) {
  count = std::min(count, child_count_);
  if (part_table_ == nullptr) {
    part_table_ = NewArray<PartEntry>(child_count_);
    if (part_table_ == nullptr) return kStatusOutOfMemory;
    parts_built_ = 0;
  }
  for (u32 i = parts_built_; i < count; ++i) {
    Status s = SelectChild(i, true);
    if (s.failed()) return s;
    if (!current_->open()) return kStatusReadPastEnd;
    i64 top = 0, left = 0;
    // Parts run from left to right, and a new row starts once the previous part reaches the
    // image's right edge. In an image 164 wide, parts of 64, 64 and 36 start at 0, 64 and 128; the
    // third ends at 164, so the fourth starts at left 0 below it.
    if (i > 0) {
      const Rect& prev = part_table_[i - 1].rect;
      if (prev.right >= static_cast<i64>(width_)) {
        top = prev.bottom;
      } else {
        top = prev.top;
        left = prev.right;
      }
    }
    // Added in 64 bits, so that a huge part size cannot wrap around and pass the check below.
    const i64 bottom = top + current_->height;
    const i64 right = left + current_->width;
    // Parts tile their image: none may reach outside it.
    if (bottom > static_cast<i64>(height_) || right > static_cast<i64>(width_)) return kStatusBadData;
    part_table_[i].rect = Rect(static_cast<i32>(top), static_cast<i32>(left),
                               static_cast<i32>(bottom), static_cast<i32>(right));
    part_table_[i].coded_width = current_->coded_width;
    part_table_[i].coded_height = current_->coded_height;
    // Counted part by part, so a failure keeps the entries already made and the next call resumes
    // at the part that failed.
    parts_built_ = i + 1;
  }
  return kStatusOk;
}

Status CSegmentFReader::GetPartInfo(u32 j, PartInfo* out) {
  if (!open()) return kStatusReadPastEnd;
  if (j >= child_count_) return kStatusBadData;
  // The table comes first because building it changes the current part; only after the full
  // SelectChild does current_ stand for part j.
  Status s = BuildPartTable(j + 1);
  if (s.ok()) s = SelectChild(j, false);
  if (s.failed()) return s;
  out->rect = part_table_[j].rect;
  out->coded_width = part_table_[j].coded_width;
  out->coded_height = part_table_[j].coded_height;
  out->segment_count = static_cast<u16>(current_->segment_count());
  out->coding_method = current_->coding_method;
  return kStatusOk;
}

Status CSegmentFReader::GetMaxCodedSize(u32* width, u32* height) {
  *width = *height = 0;
  if (!open()) return kStatusReadPastEnd;
  // Needs the head of every part, so a file cut before the last of them gives an error and leaves
  // both results 0.
  Status s = BuildPartTable(child_count_);
  if (s.failed()) return s;
  for (u32 i = 0; i < parts_built_; ++i) {
    *width = std::max(*width, part_table_[i].coded_width);
    *height = std::max(*height, part_table_[i].coded_height);
  }
  return kStatusOk;
}

// Gives the largest size each channel has in any part, not a sum: parts with 120 and 90 bytes give
// 120.
Status CSegmentFReader::GetChannelSizes(u32* sizes) {
  if (!open()) return kStatusReadPastEnd;
  // Without parts the caller's array is left as it was.
  if (child_count_ == 0) return kStatusOk;
  const u32 segments = std::min<u32>(info.SegmentCount(), kMaxChannels);
  for (u32 c = 0; c < segments; ++c) sizes[c] = 0;
  // The bytes of each part present, then each part's channels within them
  // (a part read head only is measured by its tables alone).
  u32* part_bytes = NewArray<u32>(child_count_);
  if (part_bytes == nullptr) return kStatusOutOfMemory;
  // Several parts are read head only, so the bytes present have to be measured here first. A
  // single part is selected whole and measured without this figure.
  Status s = child_count_ > 1 ? tables_->MeasureChildren(part_bytes, 0) : Status(kStatusOk);
  for (u32 j = 0; s.ok() && j < child_count_; ++j) {
    s = SelectChild(j, child_count_ > 1);
    if (s.ok() && !current_->open()) s = kStatusReadPastEnd;
    u32 part_sizes[kMaxChannels] = {};
    if (s.ok()) s = current_->MeasureChannels(part_sizes, child_count_ > 1 ? part_bytes[j] : 0);
    // Leaves the loop instead of returning, so that part_bytes is freed.
    if (s.failed()) break;
    // A part may have a different number of segments than the image announces; only those both
    // have are counted.
    const u32 n = std::min(segments, current_->segment_count());
    for (u32 c = 0; c < n; ++c) sizes[c] = std::max(sizes[c], part_sizes[c]);
  }
  delete[] part_bytes;
  return s;
}

// The old readers are freed while the old count still holds. As their contents are lost, an image
// already bound is read again from its start; before the first Read only the number is kept. A
// count of 0 becomes 1.
Status CSegmentFReader::SetPartReaderCount(u32 n) {
  n = std::clamp<u32>(n, 1, kMaxPartReaders);
  FreePartReaders();
  part_reader_count_ = n;
  if (stream_ == nullptr) return kStatusOk;
  return Read(stream_, start_);
}

// With a single part the figures come from the part's reader, with several from this image's
// tables; the two layer queries below divide the same way. Not being open or failing to read the
// part gives 0, not an error.
u64 CSegmentFReader::GetDataSize() {
  if (!open() || child_count_ == 0) return 0;
  if (child_count_ == 1) {
    if (SelectChild(0, false).failed()) return 0;
    return current_->GetDataSize();
  }
  return tables_->GetDataBytes(1);
}

u16 CSegmentFReader::GetLayerCount() {
  if (!open()) return 0;
  // An image without parts still counts as one layer, and GetLayerSize gives it the bytes
  // available.
  if (child_count_ == 0) return 1;
  if (child_count_ == 1) {
    if (SelectChild(0, false).failed()) return 0;
    return current_->GetLayerCount();
  }
  return tables_->layer_count();
}

u64 CSegmentFReader::GetLayerSize(u32 k) {
  if (!open()) return 0;
  if (child_count_ == 0) return k == 0 ? Available() : 0;
  if (child_count_ == 1) {
    if (SelectChild(0, false).failed()) return 0;
    return current_->GetLayerSize(k);
  }
  return tables_->GetLayerBytes(k);
}

// ---------------------------------------------------------------------------
// CSegmentIReader

CSegmentIReader::~CSegmentIReader() {
  delete[] per_image_values_;
  delete view_;
  delete own_;
}

void CSegmentIReader::Reset() {
  CSegmentReader::Reset();
  delete[] per_image_values_;
  per_image_values_ = nullptr;
}

// Reads the 'I' header of an image set or, when the first byte is another one, treats everything
// from start as one image. The version must be set before the call, as it is copied into the
// header here.
Status CSegmentIReader::Read(CByteStream* stream, u32 start) {
  Bind(stream, start);
  header = ContainerHeader{};
  header.version = version;
  u8 letter = 0;
  Status s = ReadByte(stream_, &letter);
  if (s.failed()) return s;
  if (letter == 'I') {
    u32 width = 0, height = 0, count = 0, value = 0;
    u8 flag = 0;
    s = PackedUInt::Read(stream_, &width);
    if (s.ok()) s = PackedUInt::Read(stream_, &height);
    if (s.ok()) s = PackedUInt::Read(stream_, &count);
    if (s.ok()) s = ReadByte(stream_, &flag);
    if (s.ok()) s = AllocTables(count);
    // The sequence value and the values per image are stored only when the flag is not 0.
    if (s.ok() && flag != 0) {
      s = PackedUInt::Read(stream_, &value);
      // One byte at least per value.
      if (s.ok() && count > Left(stream_)) s = kStatusReadPastEnd;
      if (s.ok()) {
        // The count has been compared with the bytes left, so a false count cannot allocate more
        // than four bytes for each byte still in the stream.
        per_image_values_ = NewArray<u32>(count);
        if (per_image_values_ == nullptr) s = kStatusOutOfMemory;
      }
      for (u32 i = 0; s.ok() && i < count; ++i) s = PackedUInt::Read(stream_, &per_image_values_[i]);
    }
    if (s.ok()) s = tables_->ReadLayerTables(stream_);
    if (s.failed()) return s;
    header.canvas = Rect(0, 0, static_cast<i32>(height), static_cast<i32>(width));
    header.image_count = count;
    header.sequence_flag = flag;
    header.sequence_value = value;
    open_ = 1;
    tables_->SetDataStart(stream_, stream_->position);
    return kStatusOk;
  }
  // No image-set header: the file holds one image.
  s = AllocTables(1);
  if (s.failed()) return s;
  // The byte taken as a letter is the image's own, so its data start again at start_.
  tables_->SetDataStart(stream_, std::min(start_, stream_->end));
  // Possible before open_ is set, because this SelectChild does not ask for it.
  s = SelectChild(0, false);
  if (s.failed()) return s;
  if (!image.open()) return kStatusReadPastEnd;
  header.canvas = image.info.rect;
  header.image_count = 1;
  open_ = 1;
  return kStatusOk;
}

// There is one image reader, so selecting another image replaces everything read from the previous
// one. Selecting the current image again costs nothing.
Status CSegmentIReader::SelectChild(u32 k, bool head_only) {
  if (tables_ == nullptr || k >= child_count_) return kStatusBadData;
  if (static_cast<i32>(k) == current_child_) return kStatusOk;
  // Cleared first, so that after a failure the same image is read anew and not taken as present.
  current_child_ = -1;
  CByteStream* s = nullptr;
  u32 position = 0;
  CMemoryStream* v = nullptr;
  Status st = tables_->GetChildData(k, 0, &own_, &s, &position, &v);
  if (st.failed()) return st;
  // Has to precede image.Read, which copies the value into the image's info.
  image.per_image_value = per_image_values_ != nullptr ? per_image_values_[k] : 0;
  st = image.Read(s, position);
  delete view_;  // the image reader now reads the new view
  view_ = v;
  // Checked only after the views are exchanged, because the image reader is bound to the new one
  // even when its read fails.
  if (st.failed()) return st;
  if (!head_only) current_child_ = static_cast<i32>(k);
  return kStatusOk;
}

// Two or more images are measured by the tables of the set, a single one by its own reader; the
// layer queries below follow the same rule.
u64 CSegmentIReader::GetDataSize() {
  if (!open()) return 0;
  if (child_count_ >= 2) return tables_->GetDataBytes(1);
  if (child_count_ == 0 || SelectChild(0, false).failed()) return 0;
  return image.GetDataSize();
}

u16 CSegmentIReader::GetLayerCount() {
  if (!open()) return 0;
  if (child_count_ >= 2) return tables_->layer_count();
  if (child_count_ == 0 || SelectChild(0, false).failed()) return 0;
  return image.GetLayerCount();
}

u64 CSegmentIReader::GetLayerSize(u32 k) {
  if (!open()) return 0;
  if (child_count_ >= 2) return tables_->GetLayerBytes(k);
  if (child_count_ == 0 || SelectChild(0, false).failed()) return 0;
  return image.GetLayerSize(k);
}

// ---------------------------------------------------------------------------
// CContainerReader

CContainerReader::~CContainerReader() = default;

// Version 0 is what a file without a version chunk reports.
void CContainerReader::Reset() {
  CSegmentReader::Reset();
  version_ = 0;
  palettes_.Clear();
  pair_table_.Clear();
  items_.Clear();
}

// Takes the signature, the head length and the chunk list, then leaves the rest to the image set.
// A wrong signature is bad data, while one cut short returns the stream's status.
Status CContainerReader::Read(CByteStream* stream, u32 start) {
  Bind(stream, start);
  head_length_ = 0;
  u8 sig[4] = {};
  u32 n = 4;
  Status s = stream_->Read(sig, &n);
  if (s.failed()) return s;
  if (std::memcmp(sig, kTypeCode, 4) != 0) return kStatusBadData;
  n = 4;
  s = stream_->Read(sig, &n);
  if (s.failed()) return s;
  if (std::memcmp(sig, kSignatureTail, 4) != 0) return kStatusBadData;
  if (PackedUInt::Read(stream_, &head_length_).failed()) {
    head_length_ = 0;  // too short to read yet: not open, no error
    return kStatusOk;
  }
  s = ReadChunkList();
  if (s.failed()) return s;
  // Set before the image set is read, so that the file's own items stay within reach when the data
  // end in the set's header. SelectImage therefore checks both readers.
  open_ = 1;
  // The version comes from the chunk list and must be passed on before set_.Read copies it into
  // its header.
  set_.version = version_;
  return set_.Read(stream_, stream_->position);
}

// Palettes, pair table and items are only recorded here and read when they are used. The version
// is taken at once, since the image set needs it next. An unknown tag makes the file bad data.
Status CContainerReader::HandleChunk(u8 tag, u32 length, CByteStream* stream) {
  switch (tag & 0x7F) {
    case kChunkPalettes:
      return palettes_.ReadHeader(tag, length, stream);
    case kChunkPairTable:
      return pair_table_.ReadHeader(tag, length, stream);
    case kChunkItems:
      return items_.ReadHeader(tag, length, stream);
    case kChunkVersion: {
      // One PackedUInt: at most 4 bytes of the payload are taken.
      CChunk chunk;
      Status s = chunk.ReadHeader(tag, length, stream);
      CByteStream* payload = nullptr;
      if (s.ok()) s = chunk.GetPayload(&payload, 4);
      u32 v = 0;
      if (s.ok()) s = PackedUInt::Read(payload, &v);
      // Only the low 16 bits are kept.
      if (s.ok()) version_ = static_cast<u16>(v);
      return s;
    }
    default:
      return kStatusBadData;
  }
}

// Layer 0 of the file is its head; from layer 1 on the sizes are those of the image set.
u64 CContainerReader::GetLayerSize(u32 k) {
  if (!open()) return 0;
  return k == 0 ? head_length_ : set_.GetLayerSize(k);
}

u32 CContainerReader::GetRequiredSize() {
  if (!open()) return 0;
  const u64 d = set_.GetDataSize();
  // 0 means that no size can be told yet. Otherwise head and data are added: 120 and 5,000 bytes
  // require 5,120.
  return d == 0 ? 0 : Saturate(d + head_length_);
}

Status CContainerReader::GetHeader(ContainerHeader* header) {
  *header = set_.header;
  return kStatusOk;
}

// Every query about an image goes through here. A set that is not open yet gives the read-past-end
// status, so the caller can tell missing data from an image number that does not exist.
Status CContainerReader::SelectImage(u32 image) {
  if (!open() || !set_.open()) return kStatusReadPastEnd;
  if (image >= set_.image_count()) return kStatusBadData;
  return set_.SelectChild(image, false);
}

Status CContainerReader::GetImageInfo(u32 image, ImageInfo* info) {
  Status s = SelectImage(image);
  if (s.failed()) return s;
  // Copied because selecting another image overwrites set_.image.info.
  return info->CopyFrom(set_.image.info);
}

Status CContainerReader::GetPartInfo(u32 image, u32 part, PartInfo* info) {
  Status s = SelectImage(image);
  if (s.failed()) return s;
  return set_.image.GetPartInfo(part, info);
}

Status CContainerReader::ReadPartChannel(u32 image, u32 part, u32 channel, CByteStream* sink) {
  Status s = SelectImage(image);
  if (s.failed()) return s;
  if (part >= set_.image.part_count()) return kStatusBadData;
  // The whole part is needed here: a head-only read would not bring the channel's bytes.
  s = set_.image.SelectChild(part, false);
  if (s.failed()) return s;
  return set_.image.current_part()->ReadChannel(channel, sink);
}

Status CContainerReader::GetChannelSizes(u32 image, u32* sizes) {
  Status s = SelectImage(image);
  if (s.failed()) return s;
  return set_.image.GetChannelSizes(sizes);
}

Status CContainerReader::GetMaxCodedSize(u32 image, u32* width, u32* height) {
  *width = *height = 0;
  Status s = SelectImage(image);
  if (s.failed()) return s;
  return set_.image.GetMaxCodedSize(width, height);
}

// Success with a null chunk means that there are no items. The chunk stays owned by the reader,
// and one that belongs to an image is replaced when another image is selected.
Status CContainerReader::GetItemChunk(i32 image, CChunk** chunk) {
  *chunk = nullptr;
  if (image < 0) {
    if (items_.present()) *chunk = &items_;
    return kStatusOk;
  }
  Status s = SelectImage(static_cast<u32>(image));
  if (s.failed()) return s;
  if (set_.image.items.present()) *chunk = &set_.image.items;
  return kStatusOk;
}

// Acts on the one image reader, so the number also holds for images selected later. The status is
// that of reading the current image again.
Status CContainerReader::SetPartReaderCount(u32 n) { return set_.image.SetPartReaderCount(n); }

}  // namespace vx

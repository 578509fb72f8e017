// The level writers of the native file and the file writer itself.
#include "format/container/container_writer.h"

#include <algorithm>

#include "format/container/container_chunk.h"
#include "format/container/packed_uint.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// GetHeadSize counts these eight bytes inside its constant 9, so a change of length here has to be
// made there too.
constexpr u8 kSignature[8] = {'Q', 'R', 'F', 'G', 0x0D, 0x0A, 0x89, 0x0A};

// The sink reports in n how many bytes it took. A write that succeeds but takes nothing becomes an
// overflow error, so a full sink can't drop a byte unnoticed.
Status WriteU8(CByteStream* sink, u8 v) {
  u32 n = 1;
  Status s = sink->Write(&v, &n);
  return s.ok() && n != 1 ? Status(kStatusOverflow) : s;
}

// A coordinate the file stores unsigned: 2 when negative.
Status WriteCoordinate(CByteStream* sink, i32 v) {
  if (v < 0) return kStatusOverflow;
  return WritePackedUInt(sink, static_cast<u32>(v));
}

// Shifts the index so that "none" fits an unsigned field: -1 is stored as 0, index 0 as 1, index 4
// as 5.
u32 IndexPlusOne(i32 index) { return index < 0 ? 0 : static_cast<u32>(index) + 1; }

// Width or height from two edges, 0 when they are equal or reversed. The subtraction runs in 64
// bits because a large negative from and a large positive to would overflow i32.
u32 Extent(i32 from, i32 to) {
  return to > from ? static_cast<u32>(static_cast<i64>(to) - from) : 0;
}

// ---------------------------------------------------------------------------

class CSegmentSWriter final : public CChunkWriter {
 public:
  ~CSegmentSWriter() override { delete coded_; }

  // Takes ownership of the stream even when it returns an error, since coded_ is set before the
  // checks and the destructor deletes it. The caller must not delete the stream afterwards. A
  // second call replaces and deletes the earlier stream.
  Status SetData(CByteStream* stream, u16 layer_count, const u32* sizes, u16 leading, u32 flag) {
    delete coded_;
    coded_ = stream;
    data_layer_count_ = 0;
    for (u16 k = 0; k < kMaxLevelLayers; ++k) data_sizes_[k] = 0;
    if (stream == nullptr) return kStatusBadData;
    u64 sum = 0;
    for (u16 k = 0; k < layer_count; ++k) {
      sum += sizes[k];
      // Layers past the last slot are folded into it, and the total is held at 0xFFFFFFFF instead
      // of wrapping. The true sum is kept separately in 64 bits for the check against the stream's
      // length.
      const u16 at = std::min<u16>(k, kMaxLevelLayers - 1);
      data_sizes_[at] = static_cast<u32>(std::min<u64>(static_cast<u64>(data_sizes_[at]) + sizes[k], 0xFFFFFFFFu));
    }
    if (sum > stream->end) return kStatusBadData;
    data_layer_count_ = std::min(layer_count, kMaxLevelLayers);
    if (sum < stream->end) {
      // Bytes beyond the declared layers belong to the last one.
      if (data_layer_count_ == 0) data_layer_count_ = 1;
      // With declared sizes 10 and 20 and a stream of 35 bytes, the slots become 10 and 25. With
      // no declared layers the whole stream counts as one layer, so the slots add up to the
      // stream's length.
      data_sizes_[data_layer_count_ - 1] += static_cast<u32>(stream->end - sum);
    }
    leading_layers_ = leading;
    SetSingleChildFlag(flag);
    return kStatusOk;
  }

  // Called by the part when it writes no head of its own. Both pointers refer to objects held by
  // the levels above, which must outlive this use. The head now depends on them, so a size
  // computed earlier is dropped.
  void MoveDown(const ChannelDataBlock* block, i32 index, const PartInfo* part) {
    block_ = block;
    index_ = index;
    part_ = part;
    InvalidateOwnSize();
  }

  u32 FirstLayerIsHeader() override { return single_child_flag_; }
  u32 HasOwnLayer() override { return single_child_flag_; }

  u16 GetLayerCount() override {
    // Freeze saves the figures because it gives coded_ away or lets the base class fold the level,
    // so after freezing the stored values are the ones to report.
    if (frozen_ != nullptr) return stored_layer_count_;
    return static_cast<u16>(std::min<u32>(data_layer_count_ + HasOwnLayer(), kMaxLevelLayers));
  }

  void GetLayerSizes(u32 out[kMaxLevelLayers]) override {
    if (frozen_ != nullptr) {
      for (u16 k = 0; k < kMaxLevelLayers; ++k) out[k] = stored_layer_sizes_[k];
      return;
    }
    for (u16 k = 0; k < kMaxLevelLayers; ++k) out[k] = 0;
    // An own head takes layer 0 and pushes the data layers up by one: data sizes 10 and 25 become
    // head size, 10, 25. If that shift runs past the last slot, the final two data layers share
    // it.
    const u16 shift = HasOwnLayer() != 0 ? 1 : 0;
    if (shift != 0) GetOwnSize(&out[0]).Ignore();
    for (u16 k = 0; k < data_layer_count_; ++k) {
      const u16 at = std::min<u16>(k + shift, kMaxLevelLayers - 1);
      out[at] += data_sizes_[k];
    }
  }

  Status GetHeadSize(u32* size) override { return GetOwnSize(size); }

  Status GetChildrenSize(u32* size) override {
    *size = coded_ != nullptr ? coded_->end : 0;
    return kStatusOk;
  }

  Status WriteChildren(CByteStream* sink) override {
    if (coded_ == nullptr) return kStatusOk;
    // The copy must start at the first byte wherever an earlier read left the position. A copy
    // that stops short is reported as overflow, because the lengths already written promise the
    // full stream.
    coded_->position = 0;
    u32 n = coded_->end;
    Status s = sink->CopyFrom(coded_, &n);
    return s.ok() && n != coded_->end ? Status(kStatusOverflow) : s;
  }

  Status Freeze() override {
    if (frozen_ != nullptr) return kStatusOk;
    if (single_child_flag_ != 0) return CChunkWriter::Freeze();
    // Without a header the coded stream is the segment.
    if (coded_ == nullptr) return kStatusBadData;
    // The layer figures must be saved before frozen_ is set. From then on GetLayerCount and
    // GetLayerSizes return the stored values, and would hand back the very fields being filled
    // here.
    stored_layer_count_ = GetLayerCount();
    GetLayerSizes(stored_layer_sizes_);
    head_size_ = 0;
    own_size_ = 0;
    frozen_ = coded_;
    // The stream changes owner without being copied. Clearing coded_ keeps the destructor from
    // deleting it through this pointer as well.
    coded_ = nullptr;
    return kStatusOk;
  }

  // Writes the one head that stands for image, part and segment together when each level has a
  // single child. Without the flag the part's head describes the segment, and nothing is written
  // here.
  Status WriteOwn(CByteStream* sink) override {
    if (single_child_flag_ == 0) return kStatusOk;
    if (block_ == nullptr || part_ == nullptr) return kStatusBadData;
    const u32 w = Extent(part_->rect.left, part_->rect.right);
    const u32 h = Extent(part_->rect.top, part_->rect.bottom);
    // The file stores coded extents as the excess over the rectangle, in unsigned fields, so a
    // coded size below the rectangle can't be expressed. Width 250 coded as 256 is written as 250
    // and later 6.
    if (part_->coded_width < w || part_->coded_height < h) return kStatusOverflow;
    Status s = WriteU8(sink, 'S');
    if (s.ok()) s = WriteU8(sink, block_->kind);
    // Kind 0 with one extra channel is a case that yields a single segment: SegmentCount gives 0 +
    // 1. The size must precede the channel bytes so that their end can be found.
    if (s.ok() && block_->count == 1) {
      s = WritePackedUInt(sink, block_->sizes[0]);
      if (s.ok()) s = const_cast<ChannelDataBlock*>(block_)->WriteTo(sink);
    }
    if (s.ok()) s = WritePackedUInt(sink, IndexPlusOne(index_));
    if (s.ok()) s = WritePackedUInt(sink, w);
    if (s.ok()) s = WritePackedUInt(sink, h);
    if (s.ok()) s = WritePackedUInt(sink, part_->coded_width - w);
    if (s.ok()) s = WritePackedUInt(sink, part_->coded_height - h);
    if (s.ok()) s = WritePackedUInt(sink, part_->coding_method);
    if (s.ok()) s = WritePackedUInt(sink, coded_ != nullptr ? coded_->end : 0);
    if (s.ok()) s = WriteChunkList(sink);
    return s;
  }

 private:
  CByteStream* coded_ = nullptr;
  u16 data_layer_count_ = 0;
  u32 data_sizes_[kMaxLevelLayers] = {};
  const ChannelDataBlock* block_ = nullptr;  // moved down, not owned
  i32 index_ = -1;
  const PartInfo* part_ = nullptr;  // moved down, not owned
};

class CSegmentPWriter final : public CChunkWriter {
 public:
  // The flag is nonzero when this part is the only one of the only image. The part then has to
  // carry the image's description too, which is why it receives the image's block. The pointer
  // stays valid as long as the image writer does.
  Status SetPartInfo(const PartInfo& info, u32 flag, const ChannelDataBlock* block) {
    info_ = info;
    block_ = block;
    Status s = SetChildCount(info.segment_count);
    SetSingleChildFlag(flag);
    return s;
  }
  void SetStandardExtents(u32 w, u32 h) {
    standard_width_ = w;
    standard_height_ = h;
    InvalidateOwnSize();
  }
  void SetMovedIndex(i32 index) {
    index_ = index;
    InvalidateOwnSize();
  }
  const PartInfo& info() const { return info_; }

  // A part that is alone at its level and has a single segment writes no head, so it adds no
  // layer. In the other cases its head forms one.
  u32 HasOwnLayer() override { return single_child_flag_ != 0 && child_count_ == 1 ? 0 : 1; }
  CChunkWriter* CreateChild() override { return New<CSegmentSWriter>(); }

  Status GetHeadSize(u32* size) override {
    if (frozen_ != nullptr) {
      *size = head_size_;
      return kStatusOk;
    }
    Status s = GetOwnSize(size);
    // An own size of 0 means the head moved down into the segment, so the segment's head is the
    // one that counts for the levels above.
    if (s.ok() && *size == 0 && child_count_ == 1) return children_[0]->GetHeadSize(size);
    return s;
  }

  Status WriteOwn(CByteStream* sink) override {
    const u32 w = Extent(info_.rect.left, info_.rect.right);
    const u32 h = Extent(info_.rect.top, info_.rect.bottom);
    if (info_.coded_width < w || info_.coded_height < h) return kStatusOverflow;
    if (single_child_flag_ != 0 && child_count_ == 1) {
      Status s = MoveContentDown(children_[0]);
      // The segment gets everything its 'S' head needs: the image's block, the palette index and
      // this part's extents. Returning without writing a byte is what makes the own size 0.
      if (s.ok()) static_cast<CSegmentSWriter*>(children_[0])->MoveDown(block_, index_, &info_);
      return s;
    }
    Status s = kStatusOk;
    if (single_child_flag_ != 0) {
      if (block_ == nullptr) return kStatusBadData;
      s = WriteU8(sink, 'P');
      if (s.ok()) s = WriteChannelDataBlock(sink, *block_);
      if (s.ok()) s = WritePackedUInt(sink, IndexPlusOne(index_));
    } else if (w == standard_width_ && h == standard_height_ && info_.coded_width == w &&
               info_.coded_height == h) {
      // The short form leaves out all four extents, which the image's head holds once. With
      // standard extents 256 by 256, a part of that size coded at that size gets 'q', while an
      // edge part 100 wide gets 'p' and its own numbers.
      s = WriteU8(sink, 'q');
      if (s.ok()) s = WritePackedUInt(sink, info_.coding_method);
      if (s.ok()) s = WriteLayerTables(sink);
      return s;
    } else {
      s = WriteU8(sink, 'p');
    }
    if (s.ok()) s = WritePackedUInt(sink, w);
    if (s.ok()) s = WritePackedUInt(sink, h);
    if (s.ok()) s = WritePackedUInt(sink, info_.coded_width - w);
    if (s.ok()) s = WritePackedUInt(sink, info_.coded_height - h);
    if (s.ok()) s = WritePackedUInt(sink, info_.coding_method);
    if (s.ok()) s = WriteLayerTables(sink);
    // Items are added to the file or to an image, so a part has chunks to write only when its
    // image folded into it, which requires the flag.
    if (s.ok() && single_child_flag_ != 0) s = WriteChunkList(sink);
    return s;
  }

 private:
  PartInfo info_;
  const ChannelDataBlock* block_ = nullptr;  // the image's, not owned
  i32 index_ = -1;
  u32 standard_width_ = 0, standard_height_ = 0;
};

class CSegmentFWriter final : public CChunkWriter {
 public:
  // The block is copied in full, so the caller may drop its record after the call. The child count
  // comes from part_count, so this must run before SetPartInfo can reach any part of the image.
  Status SetImageInfo(const ImageInfo& info, u32 flag) {
    rect_ = info.rect;
    palette_index_ = info.palette_index;
    per_image_value_ = info.per_image_value;
    block_.Assign(info.block);
    Status s = block_.MakeOwnCopy();
    if (s.ok()) s = SetChildCount(info.part_count);
    if (info.part_count == 0) leading_layers_ = 1;
    SetSingleChildFlag(flag);
    return s;
  }

  // The first part's extents when they equal its coded extents, else 0 and 0, for
  // every part.
  void UpdateStandardExtents() {
    // The first part decides for the whole image. A pair of 0 and 0 tells that there is no common
    // size; the head then writes a single 0 and omits the height. Parts whose size differs from
    // the pair use the long form.
    u32 w = 0, h = 0;
    if (child_count_ > 0) {
      const PartInfo& p = part(0)->info();
      w = Extent(p.rect.left, p.rect.right);
      h = Extent(p.rect.top, p.rect.bottom);
      if (w != p.coded_width || h != p.coded_height) w = h = 0;
    }
    standard_width_ = w;
    standard_height_ = h;
    for (u32 i = 0; i < child_count_; ++i) part(i)->SetStandardExtents(w, h);
    InvalidateOwnSize();
  }

  CSegmentPWriter* part(u32 j) const { return static_cast<CSegmentPWriter*>(child(j)); }
  const ChannelDataBlock* block() const { return &block_; }
  const Rect& rect() const { return rect_; }
  u32 per_image_value() const { return per_image_value_; }

  u32 HasOwnLayer() override { return child_count_ == 0 ? 1 : 0; }
  CChunkWriter* CreateChild() override { return New<CSegmentPWriter>(); }

  Status WriteOwn(CByteStream* sink) override {
    if (child_count_ == 0) {
      leading_layers_ = 1;
      Status s = WriteU8(sink, 'N');
      if (s.ok()) s = WriteChunkList(sink);
      return s;
    }
    // One image with one part needs no 'F' head. The palette index goes to the part, which either
    // writes it in a 'P' head or passes it on to its only segment.
    if (single_child_flag_ != 0 && child_count_ == 1) {
      Status s = MoveContentDown(children_[0]);
      if (s.ok()) part(0)->SetMovedIndex(palette_index_);
      return s;
    }
    // 'f' is an image among several and stores its position on the canvas. 'F' is a lone image,
    // for which only width and height are written.
    const bool in_set = single_child_flag_ == 0;
    Status s = WriteU8(sink, in_set ? 'f' : 'F');
    if (s.ok()) s = WriteChannelDataBlock(sink, block_);
    if (s.ok()) s = WritePackedUInt(sink, IndexPlusOne(palette_index_));
    if (s.ok() && in_set) s = WriteCoordinate(sink, rect_.left);
    if (s.ok() && in_set) s = WriteCoordinate(sink, rect_.top);
    if (s.ok()) s = WritePackedUInt(sink, Extent(rect_.left, rect_.right));
    if (s.ok()) s = WritePackedUInt(sink, Extent(rect_.top, rect_.bottom));
    if (s.ok()) s = WritePackedUInt(sink, standard_width_);
    if (s.ok() && standard_width_ != 0) s = WritePackedUInt(sink, standard_height_);
    if (s.ok()) s = WritePackedUInt(sink, child_count_);
    if (s.ok()) s = WriteLayerTables(sink);
    if (s.ok()) s = WriteChunkList(sink);
    return s;
  }

 private:
  Rect rect_;
  i32 palette_index_ = -1;
  u32 per_image_value_ = 0;
  ChannelDataBlock block_;  // the image's own copy
  u32 standard_width_ = 0, standard_height_ = 0;
};

class CSegmentIWriter final : public CChunkWriter {
 public:
  Status SetHeader(const ContainerHeader& header) {
    header_ = header;
    Status s = SetChildCount(header.image_count);
    // The flag tells an image that it is alone. It starts the folding: one image, one part and one
    // segment end up in a single 'S' head, and the first level with several children stops it.
    for (u32 i = 0; i < child_count_; ++i) children_[i]->SetSingleChildFlag(child_count_ == 1 ? 1 : 0);
    return s;
  }
  CSegmentFWriter* image(u32 k) const { return static_cast<CSegmentFWriter*>(child(k)); }

  CChunkWriter* CreateChild() override { return New<CSegmentFWriter>(); }

  // The union of the images' rectangles.
  Rect UnionRect() const {
    Rect u;
    for (u32 i = 0; i < child_count_; ++i) {
      const Rect& r = image(i)->rect();
      // Empty rectangles are skipped so that they don't stretch the union. Top-left-bottom-right
      // rectangles 0, 0, 100, 100 and 50, 50, 200, 150 give 0, 0, 200, 150.
      if (u.IsEmpty()) {
        u = r;
      } else if (!r.IsEmpty()) {
        u.top = std::min(u.top, r.top);
        u.left = std::min(u.left, r.left);
        u.bottom = std::max(u.bottom, r.bottom);
        u.right = std::max(u.right, r.right);
      }
    }
    return u;
  }

  Status WriteOwn(CByteStream* sink) override {
    // With fewer than two images there is no 'I' head, as a lone image describes itself.
    if (child_count_ < 2) return kStatusOk;
    const Rect u = UnionRect();
    const bool sequence = header_.sequence_flag != 0;
    Status s = WriteU8(sink, 'I');
    // The canvas is written as its right and bottom edges, counted from the origin, and comes from
    // the image rectangles instead of header_.canvas. So the image rectangles must be set before
    // this runs.
    if (s.ok()) s = WriteCoordinate(sink, u.right);
    if (s.ok()) s = WriteCoordinate(sink, u.bottom);
    if (s.ok()) s = WritePackedUInt(sink, child_count_);
    if (s.ok()) s = WriteU8(sink, sequence ? 1 : 0);
    if (s.ok() && sequence) {
      s = WritePackedUInt(sink, header_.sequence_value);
      for (u32 i = 0; s.ok() && i < child_count_; ++i) s = WritePackedUInt(sink, image(i)->per_image_value());
    }
    if (s.ok()) s = WriteLayerTables(sink);
    return s;
  }

 private:
  ContainerHeader header_;
};

}  // namespace

// ---------------------------------------------------------------------------
// CContainerWriter

CContainerWriter::~CContainerWriter() {
  for (u32 i = 0; i < palette_count_; ++i) delete palettes_[i];
  delete[] palettes_;
  delete head_;
}

CChunkWriter* CContainerWriter::CreateChild() { return New<CSegmentIWriter>(); }

// Must be called before the image, part and segment setters: it creates the set at child 0, and
// they return kStatusBadData while that is missing.
Status CContainerWriter::SetHeader(const ContainerHeader& header) {
  CMemoryStream* version = New<CMemoryStream>();
  if (version == nullptr) return kStatusOutOfMemory;
  // The version is cut to 16 bits, and a packed value of 16384 or more takes four bytes, so four
  // are enough for the largest one.
  Status s = version->Allocate(4);
  if (s.ok()) s = WritePackedUInt(version, header.version & 0xFFFF);
  if (s.failed()) {
    delete version;
    return s;
  }
  s = AddChunk(kChunkVersion, version);
  if (s.ok()) s = SetChildCount(1);
  if (s.ok()) s = static_cast<CSegmentIWriter*>(children_[0])->SetHeader(header);
  return s;
}

Status CContainerWriter::SetImageInfo(u32 k, const ImageInfo& info) {
  auto* set = static_cast<CSegmentIWriter*>(child(0));
  if (set == nullptr || set->frozen() || k > set->child_count()) return kStatusBadData;
  // An index equal to the count appends one image, so images beyond the announced number can be
  // added in order. A larger index would leave a gap and is refused above.
  if (k == set->child_count()) {
    Status s = set->AddChild();
    if (s.failed()) return s;
  }
  return set->image(k)->SetImageInfo(info, set->child_count() == 1 ? 1 : 0);
}

Status CContainerWriter::SetPartInfo(u32 k, u32 j, const PartInfo& info) {
  auto* set = static_cast<CSegmentIWriter*>(child(0));
  if (set == nullptr || k >= set->child_count()) return kStatusBadData;
  CSegmentFWriter* image = set->image(k);
  if (image->frozen() || j >= image->child_count()) return kStatusBadData;
  const u32 flag = image->single_child_flag() != 0 && image->child_count() == 1 ? 1 : 0;
  Status s = image->part(j)->SetPartInfo(info, flag, image->block());
  // Runs for every part set, as a change to part 0 alters the common extents and with them the
  // head form of its siblings.
  image->UpdateStandardExtents();
  return s;
}

Status CContainerWriter::SetSegmentData(u32 k, u32 j, u32 seg, CByteStream* stream, u16 layer_count,
                                        const u32* sizes, u16 leading_layers) {
  auto* set = static_cast<CSegmentIWriter*>(child(0));
  CSegmentFWriter* image = set != nullptr && k < set->child_count() ? set->image(k) : nullptr;
  CSegmentPWriter* part = image != nullptr && !image->frozen() ? image->part(j) : nullptr;
  if (part == nullptr || part->frozen() || seg >= part->child_count()) {
    delete stream;
    return kStatusBadData;
  }
  // The segment writes its own head only if the part is alone all the way up and has one segment.
  // A lone part with three segments passes 0 here and writes a 'P' head itself.
  const u32 flag = part->single_child_flag() != 0 && part->child_count() == 1 ? 1 : 0;
  return static_cast<CSegmentSWriter*>(part->child(seg))
      ->SetData(stream, layer_count, sizes, leading_layers, flag);
}

Status CContainerWriter::SetPartData(u32 k, u32 j, CByteStream* const* streams, const u16* layer_counts,
                                     const u32* const* sizes, u16 leading_layers, u16 stream_count) {
  auto* set = static_cast<CSegmentIWriter*>(child(0));
  CSegmentFWriter* image = set != nullptr && k < set->child_count() ? set->image(k) : nullptr;
  CSegmentPWriter* part = image != nullptr ? image->part(j) : nullptr;
  const u32 n = part != nullptr ? part->child_count() : 0;
  const u32 given = stream_count == kAllSegments ? n : stream_count;
  Status first = part == nullptr ? Status(kStatusBadData) : Status(kStatusOk);
  for (u32 s = 0; s < given; ++s) {
    // Streams beyond the part's segment count have no place to go. They are deleted because the
    // caller has given them up.
    if (s >= n) {
      delete streams[s];
      continue;
    }
    Status r = SetSegmentData(k, j, s, streams[s], layer_counts[s], sizes[s], leading_layers);
    // The first error is kept and the loop goes on, so that the later streams are still handed
    // over or deleted.
    if (first.ok()) first = r;
  }
  return first;
}

// Takes the palette, also on failure. The index returned is zero-based in order of adding; image
// heads store it plus one.
Status CContainerWriter::AddPalette(Palette* palette, u32* index) {
  if (!WritablePalette(*palette)) {
    delete palette;
    return kStatusBadData;
  }
  Palette** grown = NewArray<Palette*>(palette_count_ + 1);
  if (grown == nullptr) {
    delete palette;
    return kStatusOutOfMemory;
  }
  for (u32 i = 0; i < palette_count_; ++i) grown[i] = palettes_[i];
  grown[palette_count_] = palette;
  delete[] palettes_;
  palettes_ = grown;
  *index = palette_count_++;
  InvalidateOwnSize();
  return kStatusOk;
}

Status CContainerWriter::AddItem(i32 image, u32 key, CByteStream* stream) {
  // A negative image number addresses the file as a whole; otherwise the item goes to that image,
  // which must not be frozen yet.
  if (image < 0) return AppendItem(key, stream);
  auto* set = static_cast<CSegmentIWriter*>(child(0));
  if (set == nullptr || static_cast<u32>(image) >= set->child_count() || set->image(image)->frozen()) {
    delete stream;
    return kStatusBadData;
  }
  return set->image(static_cast<u32>(image))->AppendItem(key, stream);
}

Status CContainerWriter::SetPairTable(CPairList* list) {
  if (list == nullptr) return kStatusBadData;
  CCountingSink counter;
  // The first pass only counts bytes, so the payload can be allocated at its exact size before the
  // second pass writes it. The list is deleted after both passes, whether or not they succeeded.
  Status s = SerializePairTable(&counter, *list);
  CPagedMemoryStream* payload = nullptr;
  if (s.ok()) {
    payload = New<CPagedMemoryStream>();
    if (payload == nullptr) s = kStatusOutOfMemory;
  }
  if (s.ok()) s = payload->Allocate(counter.end);
  if (s.ok()) s = SerializePairTable(payload, *list);
  delete list;
  if (s.failed()) {
    delete payload;
    return s;
  }
  return AddChunk(kChunkPairTable, payload);
}

Status CContainerWriter::AddPalettesChunk() {
  if (palette_count_ == 0) return kStatusOk;
  CCountingSink counter;
  Status s = SerializePalettes(&counter, palettes_, palette_count_);
  if (s.failed()) return s;
  CPagedMemoryStream* payload = New<CPagedMemoryStream>();
  if (payload == nullptr) return kStatusOutOfMemory;
  s = payload->Allocate(counter.end);
  if (s.ok()) s = SerializePalettes(payload, palettes_, palette_count_);
  if (s.failed()) {
    delete payload;
    return s;
  }
  // The palettes are released only after their bytes are in the payload, so a failed attempt
  // leaves the list as it was. Emptying it makes a repeated call a no-op.
  for (u32 i = 0; i < palette_count_; ++i) delete palettes_[i];
  delete[] palettes_;
  palettes_ = nullptr;
  palette_count_ = 0;
  return AddChunk(kChunkPalettes, payload);
}

Status CContainerWriter::GetHeadSize(u32* size) {
  if (child_count_ == 0) return kStatusBadData;
  u32 set_head = 0;
  Status s = children_[0]->GetHeadSize(&set_head);
  if (s.failed()) return s;
  CCountingSink counter;
  s = WriteChunkList(&counter);
  if (s.failed()) return s;
  // Signature, length field, file chunks and the set's head are all covered. The 9 is eight
  // signature bytes plus one byte for the length field.
  const u64 t = static_cast<u64>(set_head) + counter.end + 9;
  // The length counts its own field, which takes 1, 2 or 4 bytes. If set head and chunks come to
  // 118 bytes, t is 127 and fits one byte. At 119, t is 128, the field needs two bytes and the
  // head becomes 129.
  const u64 head = t < 128 ? t : t + 1 < 16384 ? t + 1 : t + 3;
  if (head > PackedUInt::kMax) return kStatusOverflow;
  *size = static_cast<u32>(head);
  return kStatusOk;
}

Status CContainerWriter::WriteOwn(CByteStream* sink) {
  // The palettes must become a chunk before GetHeadSize runs, or the length written below would
  // not include them.
  Status s = AddPalettesChunk();
  u32 head = 0;
  if (s.ok()) s = GetHeadSize(&head);
  if (s.failed()) return s;
  u32 n = sizeof(kSignature);
  s = sink->Write(kSignature, &n);
  if (s.ok() && n != sizeof(kSignature)) s = kStatusOverflow;
  if (s.ok()) s = WritePackedUInt(sink, head);
  if (s.ok()) s = WriteChunkList(sink);
  return s;
}

Status CContainerWriter::BuildHead() {
  // A head already built is reused unchanged, so all palettes and items have to be added before
  // the first read.
  if (head_ != nullptr) return kStatusOk;
  u32 own = 0;
  Status s = GetOwnSize(&own);
  if (s.failed()) return s;
  CPagedMemoryStream* head = New<CPagedMemoryStream>();
  if (head == nullptr) return kStatusOutOfMemory;
  s = head->Allocate(own);
  if (s.ok()) s = WriteOwn(head);
  // The size was worked out before writing. A mismatch means the two passes disagreed, and the
  // head is rejected.
  if (s.ok() && head->end != own) s = kStatusBadData;
  if (s.failed()) {
    delete head;
    return s;
  }
  head_ = head;
  return kStatusOk;
}

// The file is the head followed by the frozen set, and this copies any window of it without
// joining the two. On return count holds the bytes actually copied, including after a failed copy.
Status CContainerWriter::ReadOutput(CByteStream* sink, u32* count, u32 offset) {
  const u32 want = *count;
  *count = 0;
  if (frozen_ != nullptr) {
    frozen_->position = std::min(offset, frozen_->end);
    u32 n = want;
    Status s = sink->CopyFrom(frozen_, &n);
    *count = n;
    return s;
  }
  if (child_count_ == 0) return kStatusBadData;
  Status s = BuildHead();
  CByteStream* blob = nullptr;
  if (s.ok()) s = children_[0]->GetFrozenStream(&blob);
  if (s.failed()) return s;
  const u32 own = head_->end;
  u32 copied = 0;
  if (offset < own) {
    head_->position = offset;
    // For a 50-byte head, offset 40 and 30 bytes wanted, this takes 10 bytes. The part below then
    // starts at byte 0 of the set and takes the other 20.
    u32 n = std::min(want, own - offset);
    s = sink->CopyFrom(head_, &n);
    copied = n;
    if (s.failed()) {
      *count = copied;
      return s;
    }
  }
  const u64 at = static_cast<u64>(offset) + copied;
  // The set follows only when the head was copied to its end. After a short head copy, at is still
  // below own, and going on would leave a hole in the output.
  if (copied < want && at >= own) {
    blob->position = static_cast<u32>(std::min<u64>(at - own, blob->end));
    u32 n = want - copied;
    s = sink->CopyFrom(blob, &n);
    copied += n;
  }
  *count = copied;
  return s;
}

}  // namespace vx

// The decoder's data sources and its queries of the file.
#include "engine/decode/decoder.h"

#include <cstring>

#include "engine/api/error_map.h"
#include "engine/decode/region_resolver.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// Open (0) and "not enough bytes yet" (3) are both fine for a source.
CodecError OpenResult(Status s) {
  // With too few bytes the result is kCodecOk although the container is still closed, so
  // ReportData and NeedHead test IsOpen for themselves.
  return s.code() == kStatusOk || s.code() == kStatusReadPastEnd ? kCodecOk : MapErrorCode(s);
}

}  // namespace

// The order matters: the session is reset first because its workers may still use the container,
// then the container lets go of the stream, and only then is the stream freed.
CDecoder::~CDecoder() {
  session_.Reset().Ignore();
  container_.DetachSource();
  delete source_;
  source_ = nullptr;
  delete[] scratch_;
  scratch_ = nullptr;
}

// Runs before the source or its contents change, so no worker reads bytes that are being replaced.
// k_ and the composed frame are left alone; callers that need them reset do it themselves.
void CDecoder::EndDecode() {
  session_.Reset().Ignore();
  set_up_ = 0;
}

void CDecoder::ReplaceSource(CByteStream* stream) {
  container_.DetachSource();
  delete source_;
  source_ = stream;
  if (session_.IsOpen() == 0) session_.Attach(&container_).Ignore();
  k_ = 0;
  frame_.Reset();
  frame_ready_ = 0;
  // With the count at zero CheckImage rejects every index, so GetFileInfo has to run on the new
  // source before the per-image queries work.
  image_count_ = 0;
  sequence_ = 0;
}

// For an open container with a head of 200 bytes and 1000 required, 150 available gives
// kDataNeedMore, 600 gives kDataDecodable and 1000 gives kDataComplete.
void CDecoder::ReportData(MemoryInputParams* params, u32 available) {
  const u32 head = container_.GetHeadLength();
  params->head_length = head;
  if (container_.IsOpen() == 0) {
    params->data_status = head != 0 ? kDataNeedMore : kDataHeadUnknown;
    return;
  }
  const u32 required = container_.GetRequiredSize();
  // Zero has to be caught before the comparison, or it would count as complete with any number of
  // bytes.
  if (required == 0) {
    params->data_status = kDataNeedMore;
  } else if (required > available) {
    params->data_status = available < head ? kDataNeedMore : kDataDecodable;
  } else {
    params->data_status = kDataComplete;
  }
}

CodecError CDecoder::OpenMemory(MemoryInputParams* params) {
  if (params->data == nullptr) return kCodecErrNullPointer;
  params->data_status = 0;
  params->head_length = 0;
  EndDecode();
  // The new stream exists before the old one goes: a failure changes nothing.
  CMemoryStream* stream = New<CMemoryStream>(const_cast<void*>(params->data), params->byte_count);
  if (stream == nullptr) return kCodecErrOutOfMemory;
  ReplaceSource(stream);
  const CodecError e = OpenResult(container_.Open(source_));
  if (e != kCodecOk) return e;
  ReportData(params, params->byte_count);
  return kCodecOk;
}

// The stream is still empty when it is opened. OpenResult accepts a read past the end, and
// AppendData supplies the bytes later.
CodecError CDecoder::StartIncrementalInput() {
  EndDecode();
  CPagedMemoryStream* stream = New<CPagedMemoryStream>();
  if (stream == nullptr) return kCodecErrOutOfMemory;
  ReplaceSource(stream);
  return OpenResult(container_.Open(source_));
}

CodecError CDecoder::AppendData(MemoryInputParams* params) {
  if (params->data == nullptr) return kCodecErrNullPointer;
  // The capacity is the mark of an incremental source: it has to equal the paged stream's maximum,
  // otherwise the append is refused before the running decode is touched.
  if (source_ == nullptr || source_->Capacity() != CPagedMemoryStream::kMaxSize) return kCodecErrNoHead;
  EndDecode();
  const Status s = container_.Append(source_, params->data, params->byte_count);
  if (s.failed()) return MapErrorCode(s);
  // A fresh reader, and a composite made from fewer bytes is made again.
  container_.DetachSource();
  // Unlike ReplaceSource, this keeps image_count_ and sequence_, so image indexes accepted before
  // the append are still accepted after it.
  k_ = 0;
  frame_ready_ = 0;
  const CodecError e = OpenResult(container_.Open(source_));
  if (e != kCodecOk) return e;
  // Judged on the total held in the stream, since params->byte_count is only this piece: after
  // pieces of 300 and 200 bytes the status is worked out from 500.
  ReportData(params, source_->end);
  return kCodecOk;
}

CodecError CDecoder::NeedHead() {
  return source_ != nullptr && container_.IsOpen() != 0 ? kCodecOk : kCodecErrNoHead;
}

CodecError CDecoder::CheckImage(u32 index) const {
  return index < image_count_ ? kCodecOk : kCodecErrBadImageIndex;
}

// Unlike CheckImage this also accepts -1, the value GetFileInfo passes for the file's item count,
// and it does so even while image_count_ is zero.
CodecError CDecoder::CheckItemImage(i32 image) const {
  return image == -1 || (image >= 0 && static_cast<u32>(image) < image_count_) ? kCodecOk
                                                                               : kCodecErrBadImageIndex;
}

CodecError CDecoder::GetFileInfo(FileInfoParams* params) {
  CodecError e = NeedHead();
  if (e != kCodecOk) return e;
  ContainerHeader header;
  Status s = container_.GetHeader(&header);
  u32 items = 0;
  if (s.ok()) s = container_.GetItemCount(-1, &items);
  if (s.failed()) return MapErrorCode(s);
  params->image_count = header.image_count;
  params->palette_count = container_.GetPaletteCount();
  params->sequence_flag = header.sequence_flag;
  params->sequence_value = header.sequence_value;
  params->item_count = items;
  image_count_ = header.image_count;
  sequence_ = header.sequence_flag != 0 ? 1 : 0;
  return kCodecOk;
}

CodecError CDecoder::GetImageDescription(ImageDescription* params) {
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckImage(params->image_index);
  if (e != kCodecOk) return e;
  const u32 index = params->image_index;
  ImageInfo info;
  // In a sequence the rectangle comes from image 0 and is kept in rect; info is then read again
  // for the requested image, which supplies the format, channel count, palette index and sequence
  // value.
  Status s = container_.GetImageInfo(sequence_ != 0 ? 0 : index, &info);
  if (s.failed()) return MapErrorCode(s);
  const Rect rect = info.rect;
  if (sequence_ != 0) {
    s = container_.GetImageInfo(index, &info);
    if (s.failed()) return MapErrorCode(s);
  }
  const CodecError code = PixelFormatCodeOfMode(ColorModeOfKind(info.block.kind));
  if (code < 0) return code;
  u32 items = 0;
  s = container_.GetItemCount(static_cast<i32>(index), &items);
  if (s.failed()) return MapErrorCode(s);

  // The stored rectangle reduced to what the bytes present support, centred
  // in it.
  OriginSize available;
  if (container_.HasPairTable() != 0 && !rect.IsEmpty()) {
    CRegionResolver resolver;
    s = resolver.Attach(&container_);
    resolver.output = Rect(0, 0, rect.Height(), rect.Width());
    resolver.image = index;
    Rect source, target;
    if (s.ok()) s = resolver.Resolve(&source, &target);
    if (s.failed()) return MapErrorCode(s);
    // The unused margin is split evenly: a stored rectangle at left 10 and 100 wide, with a source
    // 80 wide, gives x = 10 + (100 - 80) / 2 = 20.
    available = OriginSize{rect.left + (rect.Width() - source.Width()) / 2,
                           rect.top + (rect.Height() - source.Height()) / 2, source.Width(), source.Height()};
  }
  params->x = rect.left;
  params->y = rect.top;
  params->width = rect.Width();
  params->height = rect.Height();
  params->available_x = available.x;
  params->available_y = available.y;
  params->available_width = available.width;
  params->available_height = available.height;
  params->pixel_format = static_cast<u32>(code);
  params->extra_channels = info.block.count;
  params->palette_index = info.palette_index;
  params->sequence_value = info.per_image_value;
  params->item_count = items;
  return kCodecOk;
}

CodecError CDecoder::CheckOutputSize(OutputSizeQuery* params) {
  params->bytes_needed = 0;
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckImage(params->image_index);
  if (e != kCodecOk) return e;
  // Without a pair table the answer is success with bytes_needed zero. This comes before the size
  // test, so even a width of 0 passes here.
  if (container_.HasPairTable() == 0) return kCodecOk;
  if (params->width < 1 || params->height < 1) return kCodecErrEmptySize;
  CRegionResolver resolver;
  Status s = resolver.Attach(&container_);
  resolver.output = Rect(0, 0, params->height, params->width);
  resolver.image = params->image_index;
  u32 bytes = 0;
  if (s.ok()) s = resolver.CheckSize(&bytes);
  if (s.failed()) return MapErrorCode(s);
  params->bytes_needed = bytes;
  return kCodecOk;
}

CodecError CDecoder::GetPaletteSize(PaletteSizeParams* params) {
  const CodecError e = NeedHead();
  if (e != kCodecOk) return e;
  Palette palette;
  const Status s = container_.ReadPalette(params->palette, &palette);
  if (s.failed()) return MapErrorCode(s);
  params->entry_count = palette.count;
  return kCodecOk;
}

CodecError CDecoder::ReadPalette(ReadPaletteParams* params) {
  CodecError e = NeedHead();
  if (e != kCodecOk) return e;
  if (params->data == nullptr) return kCodecErrNullPointer;
  Palette palette;
  const Status s = container_.ReadPalette(params->palette, &palette);
  if (s.failed()) return MapErrorCode(s);
  e = PaletteToApi(&palette, params->data, params->layout);
  if (e != kCodecOk) return e;
  params->special_index = palette.special_index;
  return kCodecOk;
}

CodecError CDecoder::GetChannelSizes(ChannelSizesParams* params) {
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckImage(params->image_index);
  if (e != kCodecOk) return e;
  if (params->sizes == nullptr) return kCodecErrNullPointer;
  ImageInfo info;
  const Status s = container_.GetImageInfo(params->image_index, &info);
  if (s.failed()) return MapErrorCode(s);
  // The caller's array needs room for info.block.count entries, but no more than kMaxChannels;
  // entries past that are not touched.
  for (u32 c = 0; c < info.block.count && c < kMaxChannels; ++c) params->sizes[c] = info.block.sizes[c];
  return kCodecOk;
}

CodecError CDecoder::ReadRawChannels(RawChannelsParams* params) {
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckImage(params->image_index);
  if (e != kCodecOk) return e;
  if (params->buffers == nullptr) return kCodecErrNullPointer;
  ImageInfo info;
  Status s = container_.GetImageInfo(params->image_index, &info);
  if (s.failed()) return MapErrorCode(s);
  const u32 count = info.block.count < kMaxChannels ? info.block.count : kMaxChannels;
  // Tested for the whole set of channels before any copying, so a missing buffer leaves the others
  // unwritten. A channel of size zero may have a null buffer.
  for (u32 c = 0; c < count; ++c)
    if (params->buffers[c] == nullptr && info.block.sizes[c] != 0) return kCodecErrNullPointer;
  u32 total = 0;
  if (!info.block.Total(&total)) return kCodecErrBadData;
  CMemoryStream all;
  s = all.Allocate(total);
  if (s.failed()) return kCodecErrOutOfMemory;
  s = info.block.WriteTo(&all);
  if (s.failed()) return MapErrorCode(s);
  const u8* at = all.data();
  for (u32 c = 0; c < count; ++c) {
    // The channels lie back to back in order, so sizes 100, 0 and 50 are read from offsets 0, 100
    // and 100. The size test keeps a permitted null buffer away from memcpy.
    if (info.block.sizes[c] != 0) std::memcpy(params->buffers[c], at, info.block.sizes[c]);
    at += info.block.sizes[c];
  }
  return kCodecOk;
}

CodecError CDecoder::CountKeyedItems(CountKeyedItemsParams* params) {
  params->count = 0;
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckItemImage(params->image_index);
  if (e != kCodecOk) return e;
  u32 count = 0;
  const Status s = container_.CountItemsWithKey(params->image_index, params->key, &count);
  if (s.failed()) return MapErrorCode(s);
  params->count = count;
  return kCodecOk;
}

CodecError CDecoder::FindKeyedItems(FindKeyedItemsParams* params) {
  if (params->indexes == nullptr) return kCodecErrNullPointer;
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckItemImage(params->image_index);
  if (e != kCodecOk) return e;
  u32 count = 0;
  Status s = container_.CountItemsWithKey(params->image_index, params->key, &count);
  // No capacity is passed in: indexes must have room for as many entries as CountKeyedItems
  // reports for the same image and key. With no match the array is left untouched.
  if (s.ok() && count != 0) s = container_.GetItemIndexes(params->image_index, params->key, params->indexes, count);
  return MapErrorCode(s);
}

CodecError CDecoder::GetItemInfo(ItemInfoParams* params) {
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckItemImage(params->image_index);
  if (e != kCodecOk) return e;
  u32 key = 0, size = 0;
  const Status s = container_.GetItemInfo(params->image_index, params->item_index, &key, &size);
  if (s.failed()) return MapErrorCode(s);
  params->key = key;
  params->byte_count = size;
  return kCodecOk;
}

CodecError CDecoder::ReadItem(ReadItemParams* params) {
  if (params->buffer == nullptr) return kCodecErrNullPointer;
  CodecError e = NeedHead();
  if (e == kCodecOk) e = CheckItemImage(params->image_index);
  if (e != kCodecOk) return e;
  u32 key = 0, size = 0;
  Status s = container_.GetItemInfo(params->image_index, params->item_index, &key, &size);
  if (s.failed()) return MapErrorCode(s);
  // The sink is as large as the item itself, so the caller's buffer must hold at least the
  // byte_count that GetItemInfo gives for this item.
  CMemoryStream sink(params->buffer, size);
  // end marks how many bytes the stream holds; at zero, the item is written from the front of the
  // buffer.
  sink.end = 0;
  s = container_.ReadItem(params->image_index, params->item_index, &sink);
  return MapErrorCode(s);
}

}  // namespace vx

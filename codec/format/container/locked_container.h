// The codec engine's access to native files: the container reader and the
// container writer, each behind a lock of count 1 so that worker threads use
// them one at a time. The reader side also parses the payloads of the
// file-level chunks: palettes, metadata items and the pair table.
#pragma once

#include "format/container/container_reader.h"
#include "format/container/container_records.h"
#include "format/container/container_writer.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/palette.h"
#include "imagemodel/system.h"
#include "imagemodel/types.h"

namespace vx {

// 0 when the stream starts with the file signature; 4 as soon as a byte
// present differs from it; 3 when fewer than 8 bytes are present and all of
// them agree. Takes no lock.
Status CheckFileMagic(CByteStream* stream);

class CLockedContainer {
 public:
  CLockedContainer();
  ~CLockedContainer();
  CLockedContainer(const CLockedContainer&) = delete;
  CLockedContainer& operator=(const CLockedContainer&) = delete;

  // Reads the file's head; may be called again on the same or a longer
  // stream. The stream's bytes must outlive the container.
  Status Open(CByteStream* stream);
  // Forgets the stream (before its owner frees it): the reader is deleted
  // and the container is no longer open.
  void DetachSource();
  // Writes the bytes at the stream's end under the lock, the read position
  // kept; the caller opens the stream again to read what arrived.
  Status Append(CByteStream* stream, const void* data, u32 count);
  u32 IsOpen();
  Status GetHeader(ContainerHeader* header);
  u32 GetHeadLength();
  u32 GetRequiredSize();
  u32 GetAvailableBytes();
  // The record owns a copy of the image's channel bytes. 4 for an index past
  // the image count or a palette index past the palette table.
  Status GetImageInfo(u32 image, ImageInfo* info);
  Status GetPartInfo(u32 image, u32 part, PartInfo* info);
  Status ReadPartData(u32 image, u32 part, u32 channel, CByteStream* sink);
  // sizes: room for the image's segment count (at most 24).
  Status GetChannelSizes(u32 image, u32* sizes);
  Status GetMaxCodedSize(u32 image, u32* width, u32* height);
  Status SetPartReaderCount(u32 n);

  // 0 when the table is absent, cannot be read or is too short for the
  // count it declares; GetImageInfo and ReadPalette apply the same count.
  u32 GetPaletteCount();
  // 4 without a table or for k past the count; 3 when the table ends first.
  // A special index at or past the palette's entries is read as none.
  Status ReadPalette(u32 k, Palette* palette);

  // image -1: the file's items. Indexes past the count answer 4.
  Status GetItemCount(i32 image, u32* count);
  Status CountItemsWithKey(i32 image, u32 key, u32* count);
  // At most capacity indexes into the caller's array; 2 when more items
  // match (the first capacity are given).
  Status GetItemIndexes(i32 image, u32 key, u32* indexes, u32 capacity);
  Status GetItemInfo(i32 image, u32 index, u32* key, u32* size);
  // 3 when fewer bytes than the item's length could be copied.
  Status ReadItem(i32 image, u32 index, CByteStream* sink);

  u32 HasPairTable();
  Status ReadPairTable(CPairList* list);

 private:
  using Lock = CSemaphoreLock;
  Status ItemPayload(i32 image, CByteStream** payload, u32* count);
  Status SeekItem(CByteStream* payload, u32 count, u32 index, u32* key, u32* length);

  CContainerReader* reader_ = nullptr;
  CSemaphore semaphore_;
};

class CLockedWriter {
 public:
  CLockedWriter();
  ~CLockedWriter();
  CLockedWriter(const CLockedWriter&) = delete;
  CLockedWriter& operator=(const CLockedWriter&) = delete;

  void Reset();
  // 0, or 1 when the writer or the lock cannot be made.
  Status Create();
  u32 GetPaletteCount();
  Status SetHeader(const ContainerHeader& header);
  Status SetImageInfo(u32 k, const ImageInfo& info);
  Status SetPartInfo(u32 k, u32 j, const PartInfo& info);
  // Takes stream_count streams in every case (see CContainerWriter).
  Status SetPartData(u32 k, u32 j, CByteStream* const* streams, const u16* layer_counts,
                     const u32* const* sizes, u16 leading_layers,
                     u16 stream_count = CContainerWriter::kAllSegments);
  Status AddPalette(Palette* palette, u32* index);
  Status AddItem(i32 image, u32 key, CByteStream* stream);
  Status SetPairTable(CPairList* list);
  Status GetSize(u32* size);
  Status GetLayerCount(u16* count);
  float GetLayerFraction(u16 k);
  // The read cursor back to the file's start.
  void Rewind();
  // Up to *count bytes from the read cursor into the sink (from its start);
  // *count gives the bytes copied.
  Status ReadOutput(CByteStream* sink, u32* count);

 private:
  using Lock = CSemaphoreLock;
  void ResetLocked();

  CContainerWriter* writer_ = nullptr;
  u32 total_size_ = 0;
  u32 cursor_ = 0;
  CSemaphore semaphore_;
};

}  // namespace vx

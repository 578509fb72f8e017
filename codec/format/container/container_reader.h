// The native file reader: one reader per level (file, image set, image, part,
// segment), each holding the reader of the next level and reading it when
// first asked. The stream may hold only a prefix of the file; every count,
// size and offset found in it is bounded by the bytes present.
#pragma once

#include "format/container/child_tables.h"
#include "format/container/container_chunk.h"
#include "format/container/container_records.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/channel_data_block.h"
#include "imagemodel/types.h"

namespace vx {

// Most part readers an image keeps at once.
inline constexpr u32 kMaxPartReaders = 64;

class CSegmentReader {
 public:
  CSegmentReader() = default;
  virtual ~CSegmentReader();
  CSegmentReader(const CSegmentReader&) = delete;
  CSegmentReader& operator=(const CSegmentReader&) = delete;

  virtual u32 MaxHeaderSize(u32 segments) const;
  virtual Status Read(CByteStream* stream, u32 start);
  virtual Status HandleChunk(u8 tag, u32 length, CByteStream* stream);
  virtual u64 GetDataSize();
  virtual u16 GetLayerCount();
  virtual u64 GetLayerSize(u32 k);
  virtual Status AllocTables(u32 n);
  virtual Status SelectChild(u32 k, bool head_only);
  virtual Status ReadChunkList();
  virtual void Reset();
  // Reads a serialised description block into block: 4 for a kind above 6
  // or more than 24 extra channels, 3 when its bytes are not all present.
  virtual Status ReadChannelDataBlock(ChannelDataBlock* block);

  bool open() const { return open_ != 0; }
  u32 start() const { return start_; }
  CByteStream* stream() const { return stream_; }
  CChildTables* tables() const { return tables_; }
  void set_delegate(CSegmentReader* d) { delegate_ = d; }

 protected:
  void Bind(CByteStream* stream, u32 start);
  // Stream end less the level's start.
  u32 Available() const;

  CByteStream* stream_ = nullptr;  // not owned
  u32 start_ = 0;
  u32 child_count_ = 0;
  i32 current_child_ = -1;
  CChildTables* tables_ = nullptr;
  CSegmentReader* delegate_ = nullptr;  // receives this level's chunks
  u32 open_ = 0;
};

class CSegmentSReader final : public CSegmentReader {
 public:
  u32 MaxHeaderSize(u32) const override { return 0; }
  Status Read(CByteStream* stream, u32 start) override;
  u64 GetDataSize() override;
  u16 GetLayerCount() override;
  u64 GetLayerSize(u32 k) override;

  ChannelDataBlock block;
  bool header_expected = false;
  i32 palette_index = -1;
  u32 width = 0, height = 0, coded_width = 0, coded_height = 0;
  u16 coding_method = 0;
  u32 data_length = 0;
};

class CSegmentPReader final : public CSegmentReader {
 public:
  ~CSegmentPReader() override;
  // Bytes that hold a part header with its layer tables (16 layers at most
  // of 4-byte values per segment, and the header's fields).
  u32 MaxHeaderSize(u32 segments) const override { return 160 * segments + 64; }
  Status Read(CByteStream* stream, u32 start) override;
  u64 GetDataSize() override;
  u16 GetLayerCount() override;
  u64 GetLayerSize(u32 k) override;
  Status SelectChild(u32 k, bool head_only) override;

  // Channel c's coded bytes into the sink; 4 for a channel past the count.
  Status ReadChannel(u32 c, CByteStream* sink);
  // Bytes of each channel present up to end (0: all).
  Status MeasureChannels(u32* sizes, u32 end);
  u32 segment_count() const { return child_count_; }
  // Points the reader at the description the image hands down.
  void SetImageBlock(const ChannelDataBlock& image_block) { image_block_.Assign(image_block); }
  void ClearImageBlock() {
    image_block_.Release();
    image_block_.Clear();
  }

  CSegmentSReader segment;
  bool image_header_absent = false;
  ChannelDataBlock block;  // the part's description ('P', 'S') or the image's
  i32 palette_index = -1;
  u32 width = 0, height = 0, coded_width = 0, coded_height = 0;
  u16 coding_method = 0;
  u32 standard_width = 0, standard_height = 0;
  // This part's bytes: extracted into own, or a view into the image's
  // demultiplexed block.
  CMemoryStream* own = nullptr;  // owned
  CMemoryStream* view = nullptr;

 private:
  bool SingleS() const { return child_count_ == 1 && segment.header_expected; }
  ChannelDataBlock image_block_;
};

class CSegmentFReader final : public CSegmentReader {
 public:
  ~CSegmentFReader() override;
  Status Read(CByteStream* stream, u32 start) override;
  Status HandleChunk(u8 tag, u32 length, CByteStream* stream) override;
  u64 GetDataSize() override;
  u16 GetLayerCount() override;
  u64 GetLayerSize(u32 k) override;
  Status SelectChild(u32 k, bool head_only) override;
  void Reset() override;

  Status GetPartInfo(u32 j, PartInfo* info);
  Status GetChannelSizes(u32* sizes);
  Status GetMaxCodedSize(u32* width, u32* height);
  // The current part (after SelectChild).
  CSegmentPReader* current_part() const { return current_; }
  // Keeps n part readers (1 .. kMaxPartReaders) and reads the image again.
  Status SetPartReaderCount(u32 n);
  u32 part_count() const { return child_count_; }

  ImageInfo info;
  CChunk items;
  u32 per_image_value = 0;

 private:
  Status MakePartReaders();
  void FreePartReaders();
  Status BuildPartTable(u32 count);
  void Touch(u32 reader);

  CSegmentPReader* current_ = nullptr;
  CSegmentPReader** part_readers_ = nullptr;
  i32* held_ = nullptr;   // the part each reader holds, -1 none
  u32* order_ = nullptr;  // readers, most recently used first
  u32 part_reader_count_ = 1;
  ChannelDataBlock block_;
  u32 width_ = 0, height_ = 0;
  struct PartEntry {
    Rect rect;
    u32 coded_width, coded_height;
  };
  PartEntry* part_table_ = nullptr;
  u32 parts_built_ = 0;
};

class CSegmentIReader final : public CSegmentReader {
 public:
  ~CSegmentIReader() override;
  Status Read(CByteStream* stream, u32 start) override;
  u64 GetDataSize() override;
  u16 GetLayerCount() override;
  u64 GetLayerSize(u32 k) override;
  Status SelectChild(u32 k, bool head_only) override;
  void Reset() override;

  u32 image_count() const { return child_count_; }

  CSegmentFReader image;
  ContainerHeader header;
  u16 version = 0;

 private:
  u32* per_image_values_ = nullptr;
  CMemoryStream* own_ = nullptr;   // the current image's bytes, extracted (owned)
  CMemoryStream* view_ = nullptr;  // or a view into the demultiplexed block
};

class CContainerReader final : public CSegmentReader {
 public:
  ~CContainerReader() override;
  u32 MaxHeaderSize(u32) const override { return 12; }
  Status Read(CByteStream* stream, u32 start) override;
  Status HandleChunk(u8 tag, u32 length, CByteStream* stream) override;
  u64 GetLayerSize(u32 k) override;
  void Reset() override;

  // 0 when not open; else the data size of the image set plus the head
  // length (0 when that size is 0), saturated at 2^32 - 1.
  u32 GetRequiredSize();
  Status GetHeader(ContainerHeader* header);
  // Each image and part operation answers 4 for an index past its count.
  Status GetImageInfo(u32 image, ImageInfo* info);
  Status GetPartInfo(u32 image, u32 part, PartInfo* info);
  Status ReadPartChannel(u32 image, u32 part, u32 channel, CByteStream* sink);
  // sizes: one entry per segment of the image's parts (at most 24).
  Status GetChannelSizes(u32 image, u32* sizes);
  Status GetMaxCodedSize(u32 image, u32* width, u32* height);
  // image -1: the file's items; null when there are none.
  Status GetItemChunk(i32 image, CChunk** chunk);
  Status SetPartReaderCount(u32 n);

  u32 head_length() const { return head_length_; }
  u16 version() const { return version_; }
  CChunk* palettes() { return &palettes_; }
  CChunk* pair_table() { return &pair_table_; }

 private:
  Status SelectImage(u32 image);

  CSegmentIReader set_;
  u32 head_length_ = 0;
  u16 version_ = 0;
  CChunk palettes_;
  CChunk pair_table_;
  CChunk items_;
};

}  // namespace vx

// The native file writer: builds a file in memory from the encoder's
// descriptions and coded streams, level by level (file, image set, image,
// part, segment), and serialises it on request.
#pragma once

#include "format/container/chunk_writer.h"
#include "format/container/container_records.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx {

inline constexpr u16 kFormatVersion = 10;

class CContainerWriter final : public CChunkWriter {
 public:
  CContainerWriter() = default;
  ~CContainerWriter() override;

  // Chunk 64 with the version, one image-set writer with image_count images.
  Status SetHeader(const ContainerHeader& header);
  // k equal to the image count appends an image; 4 for a larger k.
  Status SetImageInfo(u32 k, const ImageInfo& info);
  Status SetPartInfo(u32 k, u32 j, const PartInfo& info);
  // Takes the stream (also on failure). Sizes must not sum to more than the
  // stream holds (4); bytes beyond their sum join the last layer.
  Status SetSegmentData(u32 k, u32 j, u32 s, CByteStream* stream, u16 layer_count,
                        const u32* sizes, u16 leading_layers);
  // One stream per segment of the part, in order. stream_count streams are
  // taken in every case (kAllSegments: as many as the part has segments):
  // those beyond the part's segments, or all of them when the image or the
  // part is unknown (4), are deleted.
  static constexpr u16 kAllSegments = 0xFFFF;
  Status SetPartData(u32 k, u32 j, CByteStream* const* streams, const u16* layer_counts,
                     const u32* const* sizes, u16 leading_layers, u16 stream_count = kAllSegments);
  // Takes the palette (also on failure); its index in the file's table
  // comes out. 4 for a palette without 1 to 256 entries or with a special
  // index (other than none, 0xFFFF) at or past its entries.
  Status AddPalette(Palette* palette, u32* index);
  u32 palette_count() const { return palette_count_; }
  // image -1: the file's items. Takes the stream.
  Status AddItem(i32 image, u32 key, CByteStream* stream);
  // Serialises the list as chunk 80 and frees it in every case.
  Status SetPairTable(CPairList* list);
  // count bytes of the file from offset into the sink; count gives the
  // number copied.
  Status ReadOutput(CByteStream* sink, u32* count, u32 offset);

  Status WriteOwn(CByteStream* sink) override;
  Status GetHeadSize(u32* size) override;
  CChunkWriter* CreateChild() override;

 private:
  Status AddPalettesChunk();
  Status BuildHead();

  Palette** palettes_ = nullptr;
  u32 palette_count_ = 0;
  CPagedMemoryStream* head_ = nullptr;
};

}  // namespace vx

/*
 * Holds the state that coding stages share: rectangles, channel counts, and the streams and
 * layer-size arrays of the tile in work. MakeStreams supplies one stream per channel, and
 * WritePart passes them to the writer and clears them for the next tile. SetFormat must run before
 * both, since it sets the channel count they go by.
 */
#include "engine/encode/pipeline_stage.h"

#include "imagemodel/alloc.h"

namespace vx {

u16 StageColourChannels(ColorMode mode) {
  switch (mode) {
    case 6: case 7: case 8: case 12: case 13:
      return 1;
    case 9: case 10: case 14: case 15: case 16: case 19:
      return 3;
    case 11: case 17: case 18:
      return 4;
    default:
      return 0;
  }
}

CPipelineStage::~CPipelineStage() {
  DeleteStreams();
  FreeLayerSizes();
}

void CPipelineStage::SetRects(const Rect& source, const Rect& stored) {
  source_rect_ = source;
  stored_rect_ = stored;
  scaling_ = source.Width() != stored.Width() || source.Height() != stored.Height() ? 1 : 0;
}

void CPipelineStage::SetFormat(ColorMode mode, u16 extra_count, u32 palette_index, Palette* palette) {
  color_mode_ = mode;
  extra_count_ = extra_count;
  palette_index_ = palette_index;
  palette_ = palette;
  // A mode above 19 leaves the previous colour channel count in place; the modes up to 19 that
  // have no case get 0.
  if (mode <= 19) colour_channels_ = StageColourChannels(mode);
  // Summed in 32 bits so that the clamp sees the true total: 4 + 65535 is 65539 here, but would
  // wrap to 3 in a u16.
  const u32 total = static_cast<u32>(colour_channels_) + extra_count;
  channels_ = static_cast<u16>(total > kMaxChannels ? kMaxChannels : total);
}

// Clears the pointers without deleting, for streams that now belong to the writer; DeleteStreams
// would free them a second time.
void CPipelineStage::ForgetStreams() {
  for (CByteStream*& s : streams_) s = nullptr;
}

void CPipelineStage::ForgetLayerSizes() {
  for (u16 c = 0; c < kMaxChannels; ++c) {
    layer_counts_[c] = 0;
    layer_sizes_[c] = nullptr;
  }
}

void CPipelineStage::DeleteStreams() {
  for (CByteStream*& s : streams_) {
    delete s;
    s = nullptr;
  }
}

void CPipelineStage::FreeLayerSizes() {
  for (u16 c = 0; c < kMaxChannels; ++c) {
    delete[] layer_sizes_[c];
    layer_sizes_[c] = nullptr;
    layer_counts_[c] = 0;
  }
}

Status CPipelineStage::MakeStreams() {
  DeleteStreams();
  for (u16 c = 0; c < channels_; ++c) {
    streams_[c] = New<CPagedMemoryStream>();
    // Streams made before the failure stay held until the next MakeStreams or the destructor frees
    // them.
    if (streams_[c] == nullptr) return kStatusOutOfMemory;
  }
  return kStatusOk;
}

Status CPipelineStage::WritePart(const Rect& tile, u32 coded_width, u32 coded_height, u16 coding,
                                 u16 leading) {
  PartInfo info;
  info.rect = tile;
  info.coded_width = coded_width;
  info.coded_height = coded_height;
  info.segment_count = channels_;
  info.coding_method = coding;
  if (Status s = writer_->SetPartInfo(image_index_, tile_index_, info); s.failed()) return s;
  const Status s = writer_->SetPartData(image_index_, tile_index_, streams_, layer_counts_,
                                        layer_sizes_, leading, channels_);
  ForgetStreams();
  FreeLayerSizes();
  return s;
}

}  // namespace vx

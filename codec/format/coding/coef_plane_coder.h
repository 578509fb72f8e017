// The coefficient bit-plane coder: codes each channel of a wavelet-transformed
// block into one byte stream ordered by bit planes (most significant first),
// so that every prefix decodes to a coarser approximation; each plane is one
// quality layer. Coefficients are weighted by band; a sorting pass codes the
// newly significant coefficients as quadtree addresses with their signs, a
// refinement pass one more bit of the earlier ones. In the lossless method
// the planes below the lowest main plane are coded as one more layer
// (run/level pairs below four levels, 2 x 2 blocks from four levels).
#pragma once

#include "format/coding/channel_coder.h"
#include "format/coding/entropy_coder.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

class CCoefPlaneCoder final : public CChannelCoder {
 public:
  static constexpr u32 kLossless = 0;
  static constexpr u32 kVisuallyLossless = 1;
  // Largest header plane a stream may give (decoding refuses more).
  static constexpr u32 kMaxTopPlane = 30;
  // Largest block (cells) the coder takes.
  static constexpr u32 kMaxCells = 1u << 26;

  CCoefPlaneCoder();
  ~CCoefPlaneCoder() override;

  // Capacity: views later coded have width x height at most this product.
  void SetSize(u32 width, u32 height) override;
  // 0, or 1 when memory runs out (or the capacity exceeds kMaxCells).
  Status Allocate() override;
  void Free() override;

  // view: transformed coefficients (signed 16-bit), streams: one empty stream
  // per channel. 0, a stream status (1, 2), or 4 for a view the coder cannot
  // take (no wavelet level, larger than the capacity, samples not 2 bytes,
  // more than 24 channels, a lowest plane the method cannot use) or before
  // Allocate.
  Status Encode(const ImageView& view, CByteStream* const* streams) override;
  // Decodes streams (each read from its start) into the view's channels. A
  // channel whose data end early is decoded as far as they go (channel status
  // 3) and does not stop the others; other failures (4 bad data, 60 a code
  // that matches nothing) are returned at once after the channel has been
  // written as far as it was decoded. Every sample of the view is written.
  Status Decode(CByteStream* const* streams, const ImageView& view) override;

  // 0 lossless (default), 1 visually lossless (no low planes); any other
  // value codes as lossless.
  void SetCodingMethod(u32 method) { method_ = method; }
  u32 coding_method() const { return method_; }
  // Lowest main plane of a channel (default 3; 2 for an alpha channel). The
  // encoder and the decoder of a channel must use the same value. Lossless
  // coding takes 1 to 3 below four levels and 2 or 3 from four levels.
  void SetLowestPlane(u16 channel, u32 plane) {
    if (channel < kMaxChannels) lowest_plane_[channel] = plane;
  }
  u32 lowest_plane(u16 channel) const {
    return channel < kMaxChannels ? lowest_plane_[channel] : 0;
  }
  // Outcome of each channel of the last Decode: 0 complete, 3 its data ended
  // before its last plane (a prefix, or a stream without low planes), else the
  // failure.
  u32 channel_status(u16 channel) const {
    return channel < kMaxChannels ? channel_status_[channel] : 0;
  }

  // Table design: counts every tree-address symbol written (81 x 238).
  void SetSymbolCounter(u64* counts);

 private:
  struct Cell {
    u16 magnitude;
    u8 sign;
    u8 shift;
    u32 dmax;  // descendant maximum; while decoding, 1 once in the list
  };
  static_assert(sizeof(Cell) == 8);

  u32 Weighted(const Cell& c) const { return static_cast<u32>(c.magnitude) << c.shift; }
  u32 CellAt(u32 row, u32 col) const { return row * width_ + col; }
  u32 ItemCell(const TreeItem& item) const {
    return CellAt((item.y << item.depth) + MortonRow(item.address),
                  (item.x << item.depth) + MortonColumn(item.address));
  }

  Status PrepareBlock(const ImageView& view, bool decoding);
  bool LowestPlaneUsable(u32 plane) const;
  void BuildLevelMap();
  void AddLayer(u16 channel, u32 bytes);

  Status EncodeCoefPlanes(const ImageView& view, u16 channel, CByteStream* stream);
  Status DecodeCoefPlanes(CByteStream* stream, const ImageView& view, u16 channel);
  void ComputeDescendantMax();
  void FindTopPlanes(u32* top_ll, u32* top_d);
  Status EncodeLowBand(u32 top_ll, u32 top_d);
  Status DecodeLowBand(u32* top_ll, u32* top_d);
  Status EncodeSortingPass();
  Status EncodeNode(u32 cell, const TreeItem& item);
  Status DecodeSortingPass();
  u32 ContextValue(const TreeItem& item) const;
  Status AppendSignificant(u32 cell);
  void ReconstructCutPlane(u32 plane, u32 refined);
  void WriteCells(const ImageView& view, u16 channel) const;

  // Low planes (low_plane_coding.cpp).
  Status EncodeLowPlanesRunLevel(u32 q);
  Status DecodeLowPlanesRunLevel(u32 q);
  // Calls visit(cell) for each cell of the run-level group of bands w x h
  // under threshold 2, in coding order: the diagonal band, then (where the
  // level above exists) the lower and the right band; stops at the first
  // failing status.
  template <typename Visit>
  Status ForEachRunLevelCell(u32 w, u32 h, Visit visit);
  Status EncodeRunLevelGroup(u32 w, u32 h);
  Status DecodeRunLevelGroup(u32 w, u32 h);
  Status EncodeLowPlanesBlocks(u32 mp);
  Status DecodeLowPlanesBlocks(u32 mp);

  u32 capacity_width_ = 0;
  u32 capacity_height_ = 0;
  u32 width_ = 0;
  u32 height_ = 0;
  u32 map_width_ = 0;
  u32 map_height_ = 0;
  u32 levels_ = 0;
  u32 low_width_ = 0;
  u32 low_height_ = 0;
  Cell* cells_ = nullptr;
  u32* list_ = nullptr;  // cell indices
  u32 earlier_ = 0;
  u32 added_ = 0;
  u32 list_capacity_ = 0;
  u8* root_flags_ = nullptr;
  u32* root_x_ = nullptr;
  u32* root_y_ = nullptr;
  u32 root_capacity_ = 0;
  u32 root_count_ = 0;
  u32 threshold_ = 0;   // T = 2^p
  u32 threshold2_ = 0;  // 2T
  CEntropyCoder* coder_ = nullptr;
  u32 context_ = 0;
  u32 lowest_plane_[kMaxChannels];
  u32 child_offsets_[4] = {};
  u32 method_ = kLossless;
  u32 channel_status_[kMaxChannels] = {};
  u64* symbol_counts_ = nullptr;
};

}  // namespace vx

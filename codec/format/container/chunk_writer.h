// The base of the native file writer's levels: a level owns its children, a
// list of tagged chunks and a list of metadata items, measures its serialised
// size without writing it, freezes itself into one stream, and writes its
// children directly (one) or interleaved by quality layer (several).
#pragma once

#include "format/container/layer_interleaver.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/channel_data_block.h"
#include "imagemodel/pair_list.h"
#include "imagemodel/palette.h"
#include "imagemodel/types.h"

namespace vx {

inline constexpr u16 kMaxLevelLayers = ChannelLayerRecord::kMaxLayers;

class CChunkWriter {
 public:
  CChunkWriter() = default;
  virtual ~CChunkWriter();
  CChunkWriter(const CChunkWriter&) = delete;
  CChunkWriter& operator=(const CChunkWriter&) = delete;

  // Stores the flag and hands each child 1 when it is set and there is
  // exactly one child, else 0.
  virtual void SetSingleChildFlag(u32 flag);
  virtual u32 FirstLayerIsHeader() { return 1; }
  virtual u32 HasOwnLayer() { return 0; }
  // At most 16 layers: what lies beyond is folded into the last.
  virtual u16 GetLayerCount();
  u32 GetLayerSize(u16 k);
  virtual void GetLayerSizes(u32 out[kMaxLevelLayers]);
  // Bytes of layers first .. k over those of first .. L - 1 (first = 1 when
  // the first layer holds headers); 0 when there are none.
  float GetLayerFraction(u16 k);
  virtual Status GetHeadSize(u32* size);
  Status GetOwnSize(u32* size);
  virtual Status GetChildrenSize(u32* size);
  virtual Status Freeze();
  virtual Status WriteOwn(CByteStream* sink) = 0;
  virtual Status WriteChildren(CByteStream* sink);
  virtual Status LayoutChildren();
  virtual CChunkWriter* CreateChild() { return nullptr; }
  // Layers kept in place when the parent normalises its children's layers.
  virtual u16 LeadingLayers();

  // Both take the stream; on failure it is deleted and 1 returned.
  Status AddChunk(u8 tag, CByteStream* payload);
  Status AppendItem(u32 key, CByteStream* payload);
  Status SetChildCount(u32 n);
  Status AddChild();
  Status GetTotalSize(u32* size);
  Status WriteTo(CByteStream* sink);
  Status GetFrozenStream(CByteStream** stream);
  Status WriteChunkList(CByteStream* sink);
  Status PackItems();
  Status WriteItemList(CByteStream* sink);
  Status WriteLayerTables(CByteStream* sink);
  // Elision: the items packed, then every chunk pushed to the front of the
  // child's list.
  Status MoveContentDown(CChunkWriter* child);

  u32 child_count() const { return child_count_; }
  CChunkWriter* child(u32 i) const { return i < child_count_ ? children_[i] : nullptr; }
  bool frozen() const { return frozen_ != nullptr; }
  u32 single_child_flag() const { return single_child_flag_; }

 protected:
  struct ChunkRecord {
    u8 tag;
    CByteStream* payload;
    CByteStream* deflated;  // cached deflated form, or null
    ChunkRecord* next;
  };
  struct ItemRecord {
    u32 key;
    CByteStream* payload;
    ItemRecord* next;
  };

  // Per-layer sums of the children (one child: its layers).
  u16 ChildLayers(u32 out[kMaxLevelLayers]);
  void FreeChildren();
  void FreeLists();
  void InvalidateOwnSize() { own_size_valid_ = false; }

  u32 child_count_ = 0;
  CChunkWriter** children_ = nullptr;
  u32 single_child_flag_ = 0;
  u32 chunk_count_ = 0;
  ChunkRecord* chunks_ = nullptr;
  u32 item_count_ = 0;
  ItemRecord* items_ = nullptr;
  u16 stored_layer_count_ = 0;
  u32 stored_layer_sizes_[kMaxLevelLayers] = {};
  u16 leading_layers_ = 0;
  u32 own_size_ = 0;
  bool own_size_valid_ = false;
  u32 head_size_ = 0;  // kept when frozen
  CByteStream* frozen_ = nullptr;
  CLayerInterleaver* interleaver_ = nullptr;
};

// One chunk: deflated when that makes it smaller (the deflated form is
// cached in *deflated), else stored; an empty payload is always stored.
Status WriteChunk(CByteStream* sink, u8 tag, CByteStream* payload, CByteStream** deflated);
Status WriteItem(CByteStream* sink, u32 key, CByteStream* payload);
// Kind, count, sizes and the channels' bytes. 4 for more than 24 channels.
Status WriteChannelDataBlock(CByteStream* sink, const ChannelDataBlock& block);
Status WritePackedUInt(CByteStream* sink, u32 value);
// 1 to 256 entries, and a special index that is none (0xFFFF) or one of them.
bool WritablePalette(const Palette& palette);
// 4 for a palette that is not writable.
Status SerializePalettes(CByteStream* sink, Palette* const* palettes, u32 count);
// 4 for fewer than two pairs or a top pair whose value is not 65,535.
Status SerializePairTable(CByteStream* sink, const CPairList& list);

}  // namespace vx

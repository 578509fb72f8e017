// Ordering of several children's bytes by quality layer: the writer
// multiplexes the children's streams into round-robin chunks, layer by layer;
// the reader demultiplexes them again, extracts one child or measures how many
// bytes of each child lie within a prefix of the stored data.
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

// A stream that stores nothing and only counts what is written to it.
class CCountingSink final : public CByteStream {
 public:
  CCountingSink() = default;
  ~CCountingSink() override = default;

  u32 Capacity() const override;
  Status Allocate(u32 size) override;
  void Reset() override;
  Status Read(void* buffer, u32* count) override;
  Status Write(const void* buffer, u32* count) override;
  Status ReplaceFrom(CByteStream* other, u32* count) override;
  Status AssignFrom(CByteStream* other) override;
  Status CopyFrom(CByteStream* other, u32* count) override;
};

struct ChannelLayerRecord {
  static constexpr u16 kMaxLayers = 16;
  struct Layer {
    u32 bytes_left = 0;  // bytes of the channel still to move in the layer
    u32 chunk = 0;       // bytes the channel moves per turn in the layer
  };
  u16 layer_count = 0;
  Layer layers[kMaxLayers] = {};
  CByteStream* stream = nullptr;  // not owned
};

class CLayerInterleaver {
 public:
  // Most layers a normalised (written) layout has.
  static constexpr u16 kMaxCommonLayers = 9;

  // channel_count children; layer_count as stored (reading) or 0 (writing).
  explicit CLayerInterleaver(u32 channel_count, u16 layer_count = 0);
  ~CLayerInterleaver();
  CLayerInterleaver(const CLayerInterleaver&) = delete;
  CLayerInterleaver& operator=(const CLayerInterleaver&) = delete;

  u32 channel_count() const { return channel_count_; }
  u16 layer_count() const { return layer_count_; }

  // Records: one per channel, each with the interleaver's layer count (at
  // most 16). 0, or 1 when out of memory (no records are kept then).
  Status AllocateRecords();
  void FreeRecords();
  bool has_records() const { return records_ != nullptr; }

  // Channel stream, layer count (folded to 16 when above) and bytes per layer.
  void SetRecord(u32 channel, CByteStream* stream, u16 layer_count,
                 const u32* sizes);
  void SetBytesArray(u32 channel, const u32* bytes);
  void SetChunkArray(u32 channel, const u32* chunks);
  u32 GetBytes(u32 channel, u16 layer) const;
  u32 GetChunk(u32 channel, u16 layer) const;
  // Sum over the channels of the bytes left in the layer (saturated at u32).
  u32 LayerTotal(u16 layer) const;
  void GetLayerSizes(u32 out[ChannelLayerRecord::kMaxLayers]) const;
  void RewindChannels();

  // Writing. NormalizeLayers gives every record the common layer count (at
  // most 9; layers below keep stay in place) and sets the chunk sizes.
  void NormalizeLayers(u16 keep);
  // Moves every channel's bytes into the sink in layer order, leaving the
  // records as they are. 3 when a channel
  // stream holds fewer bytes than its record declares.
  Status WriteInterleaved(CByteStream* sink);

  // Reading, from the source's position to its end. Every operation consumes
  // the bytes-left entries: bind the records again before the next one.
  // A stored layer in which a channel has bytes left but no chunk size ends
  // the data there. Data ending early is not an error.
  void SetSource(CByteStream* source) { source_ = source; }
  Status ReadInterleaved(CByteStream* const sinks[]);
  // One channel's bytes into the sink (from its start); limit 0 = no limit.
  Status ReadChannel(u32 channel, CByteStream* sink, u32 limit);
  // For the first window bytes of the stored data, the bytes of each channel.
  Status MeasureChannels(u32 window, u32 counts[]);
  // The largest per-channel count over all the remaining data.
  Status MeasureMaxChannel(u32* max);
  // Channels first .. first + count - 1 (at most kGroup) into their sinks in
  // one pass, each sink a block with room for the channel's bytes present
  // (from MeasureChannels); the source must be one block. Neighbouring
  // channels share the cache lines of the stored data, so reading them
  // together reads the data once.
  static constexpr u32 kGroup = 16;
  Status ReadChannels(u32 first, u32 count, CMemoryStream* const* sinks);
  // Every channel's bytes back to back into out, channel c at starts[c]
  // (starts from MeasureChannels over the same data); the fast form of
  // ReadInterleaved for a reader that keeps all children.
  Status ReadAllInto(u8* out, const u32* starts);

 private:
  template <typename Visitor>
  void Walk(u64 end, Visitor& visitor);

  u32 channel_count_;
  u16 layer_count_;
  ChannelLayerRecord* records_ = nullptr;
  u32* active_ = nullptr;  // work list of the walk, channel_count_ entries
  // Write cursor.
  u16 current_layer_ = 0;
  u64 to_move_ = 0;
  bool in_progress_ = false;
  CByteStream* source_ = nullptr;  // not owned
};

}  // namespace vx

// The layer tables of one level of a native file being read, and the means
// to reach that level's children: directly when there is one, demultiplexed
// from the interleaved data when there are several.
#pragma once

#include "format/container/layer_interleaver.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

class CChildTables {
 public:
  explicit CChildTables(u32 child_count) : child_count_(child_count) {}
  ~CChildTables();
  CChildTables(const CChildTables&) = delete;
  CChildTables& operator=(const CChildTables&) = delete;

  // Reads L and the tables. 4 for L above 16, L = 0 with two or more
  // children, or a chunk size of 0 for bytes of a layer; 3 when the data end
  // first (also when the tables could not fit in the bytes left); 1 when out
  // of memory.
  Status ReadLayerTables(CByteStream* stream);
  // Where the children's data start.
  void SetDataStart(CByteStream* stream, u32 position);

  // A stream holding child k's bytes, as far as present (at most limit when
  // it is not 0), read from *position. One child: the level's stream from
  // the data start. Several: extracted into own (reused when large enough);
  // with many children (or no own stream) all of them are demultiplexed once
  // into a block kept by the tables and *view is a view into it, the
  // caller's to free.
  // A full read of child k also extracts the next few children in the same
  // pass; their streams wait in the tables and are handed over (swapped with
  // the caller's own stream) when asked for.
  Status GetChildData(u32 k, u32 limit, CMemoryStream** own, CByteStream** stream, u32* position,
                      CMemoryStream** view);
  // Child k's bytes into the sink (from its start).
  Status CopyChild(u32 k, CByteStream* sink);
  // Bytes of each child within the data up to end (0: the stream's end).
  Status MeasureChildren(u32* sizes, u32 end);

  // Sum over the children of the byte counts of layer k / of layers
  // first .. L - 1 (64-bit).
  u64 GetLayerBytes(u32 k) const;
  u64 GetDataBytes(u32 first) const;
  // The declared total of child k.
  u64 ChildBytes(u32 k) const;

  u32 child_count() const { return child_count_; }
  u16 layer_count() const { return layer_count_; }
  CByteStream* stream() const { return stream_; }
  u32 data_start() const { return data_start_; }

 private:
  Status BindInterleaver();
  Status BuildCache();
  Status MeasureOnce();
  Status ExtractGroup(u32 k);
  u32 Entries() const { return layer_count_ == 0 ? 1 : layer_count_; }
  // The single child's declared size; unbounded when no tables were read.
  u64 Declared() const { return bytes_ == nullptr ? ~u64{0} : ChildBytes(0); }

  u32 child_count_;
  CByteStream* stream_ = nullptr;  // not owned
  u32 data_start_ = 0;
  u16 layer_count_ = 0;            // L as read
  u32* chunks_ = nullptr;          // child_count x Entries()
  u32* bytes_ = nullptr;           // child_count x Entries()
  CLayerInterleaver* interleaver_ = nullptr;
  CMemoryStream* cache_ = nullptr;  // all children back to back: a view of block_
  u8* block_ = nullptr;
  u32* starts_ = nullptr;           // child_count + 1 offsets into the cache
  u32* counts_ = nullptr;           // bytes of each child present, measured once
  // Children extracted ahead: ahead_[i] holds child ahead_first_ + i when
  // ready_[i] is set.
  CMemoryStream* ahead_[CLayerInterleaver::kGroup] = {};
  bool ready_[CLayerInterleaver::kGroup] = {};
  u32 ahead_first_ = 0;
};

// Most bytes a group of children extracted together may hold.
inline constexpr u32 kGroupBytes = 16u << 20;

// Above this many children a level demultiplexes all of them at once.
inline constexpr u32 kExtractedChildren = 256;

}  // namespace vx

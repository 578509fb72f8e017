// The coded data of one image or part: kind, channels, per-channel byte
// sizes and the stream that holds the channels back to back.
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/types.h"

namespace vx {

// A block owns its stream (a CMemoryStream, owns 1) or shares another
// block's (owns 0). Not copyable: share with Assign.
struct ChannelDataBlock {
  ImageKind kind = 0;
  u8 count = 0;                 // channels, at most kMaxChannels
  u32 sizes[kMaxChannels] = {};  // bytes of each channel's coded data
  u32 owns = 0;
  CByteStream* stream = nullptr;

  ChannelDataBlock() = default;
  // A block of the given kind and count, owns 0, no stream; the sizes are
  // left for the caller. Both are named: an image kind and a colour mode are
  // both small integers, and a constructor could not tell them apart.
  static ChannelDataBlock OfKind(ImageKind kind, u8 count) { return ChannelDataBlock(kind, count); }
  // The kind from KindOfColorMode.
  static ChannelDataBlock OfColorMode(ColorMode mode, u8 count) {
    return ChannelDataBlock(KindOfColorMode(mode), count);
  }
  ChannelDataBlock(const ChannelDataBlock&) = delete;
  ChannelDataBlock& operator=(const ChannelDataBlock&) = delete;
  ~ChannelDataBlock() { Release(); }

  // Kind, count and owns 0, stream null, releasing nothing.
  void Clear();
  // Deletes an owned stream; a shared one is left alone.
  void Release();
  // Copies kind, count and sizes, releases an owned stream, then shares the
  // other's stream.
  void Assign(const ChannelDataBlock& other);
  // 1 when kinds, counts or any of the count sizes differ.
  u32 Differs(const ChannelDataBlock& other) const;
  void GetSizes(u32* out) const;
  // Sum of the count sizes; false when it overflows 32 bits.
  bool Total(u32* total) const;
  // Appends all channels' bytes (from the stream's start) to target at its
  // position. 3 when the block's stream holds fewer bytes than its sizes
  // (or it has none while the sizes are not 0), 4 for a null target or a
  // count above kMaxChannels, 2 when the sizes overflow; else the target's.
  Status WriteTo(CByteStream* target);
  // Takes count sizes and copies their total from source's position into a
  // stream of its own. 1 out of memory, 2 sizes overflow, 4 bad count or
  // null source, else the stream statuses; on failure the block keeps its
  // sizes and stream.
  Status Load(const u32* sizes, CByteStream* source);
  // Replaces a shared stream by an owned copy (0 with no stream).
  Status MakeOwnCopy();

 private:
  ChannelDataBlock(ImageKind k, u8 n) : kind(k), count(n) {}
};

}  // namespace vx

// One tagged chunk of a native file as the reader finds it: recorded where it
// lies, its payload taken (and inflated, when deflated) only on first use.
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

inline constexpr u8 kChunkDeflated = 0x80;
inline constexpr u8 kChunkPalettes = 49;
inline constexpr u8 kChunkVersion = 64;
inline constexpr u8 kChunkPairTable = 80;
inline constexpr u8 kChunkItems = 112;

// Largest ratio of inflated to deflated bytes that zlib can reach: a raw size
// beyond it is refused before anything is inflated.
inline constexpr u32 kMaxInflateRatio = 1032;

class CChunk {
 public:
  CChunk() = default;
  ~CChunk() { Clear(); }
  CChunk(const CChunk&) = delete;
  CChunk& operator=(const CChunk&) = delete;

  // Records a chunk whose payload starts at the stream's position and holds
  // length bytes. A deflated chunk's raw size is read here: 4 when the length
  // cannot hold its field or the raw size is beyond what the data can
  // inflate to; 3 when the data end inside the field.
  Status ReadHeader(u8 tag, u32 length, CByteStream* stream);
  // A stream holding exactly the payload (as far as present), position 0,
  // owned by the chunk and valid until the next ReadHeader or Clear. A
  // deflated payload is inflated once, into pages that grow as bytes come
  // out (never more than the raw size). With a limit only the first `limit`
  // bytes are taken, and they remain the chunk's payload. A chunk whose
  // stored bytes are all present must give its whole payload, its zlib
  // stream ending with its trailer: else 4; one cut by the end of the data
  // gives what its bytes hold.
  Status GetPayload(CByteStream** payload, u32 limit = 0xFFFFFFFF);
  void Clear();

  bool present() const { return raw_size != 0; }
  // After GetPayload: the data ended inside the chunk's stored bytes, so
  // the payload may hold fewer bytes than the chunk announces.
  bool truncated() const { return payload_ != nullptr && cut_; }

  u8 tag = 0;
  u32 data_length = 0;  // stored bytes (after the raw size field when deflated)
  u32 raw_size = 0;     // payload bytes; 0 for a chunk not found
  u32 data_offset = 0;  // position of the stored bytes in the stream
  CByteStream* stream = nullptr;  // not owned

 private:
  CByteStream* payload_ = nullptr;  // owned: a view, a copy or the inflated bytes
  bool cut_ = false;
};

}  // namespace vx

// Deflate and inflate of whole zlib streams (RFC 1950) from one byte stream
// into another.
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

// zlib result to codec status: Z_OK 0, Z_MEM_ERROR 1, Z_BUF_ERROR 2, else 4.
Status MapZlibStatus(int zlib_result);

// The codec's allocation callbacks for zlib (zero-filled, null when memory
// runs out; the opaque word is unused).
void* ZlibAlloc(void* opaque, unsigned items, unsigned size);
void ZlibFree(void* opaque, void* address);

class CStreamCoder {
 public:
  virtual ~CStreamCoder() = default;
  virtual u32 Prepare() = 0;
  virtual void Release() = 0;
  // The bytes from the source's position to its end, transcoded and appended
  // to the sink; the source ends just after the bytes consumed.
  virtual Status Compress(CByteStream* source, CByteStream* sink) = 0;
  virtual Status Decompress(CByteStream* source, CByteStream* sink) = 0;
};

// Default level, 15-bit window with zlib header and trailer, memory level 8,
// default strategy. Holds no state between calls.
class CZlibStreamCoder final : public CStreamCoder {
 public:
  u32 Prepare() override { return 0; }
  void Release() override {}
  Status Compress(CByteStream* source, CByteStream* sink) override;
  // A stream cut short yields what it holds and succeeds; damaged data 4.
  Status Decompress(CByteStream* source, CByteStream* sink) override;
  // Decompress reading at most input_limit bytes of the source and writing
  // at most output_limit bytes (2 when the stream holds more). *stream_end,
  // when given, tells whether the zlib stream ended (trailer checked) rather
  // than the input running out first.
  static Status DecompressBounded(CByteStream* source, u32 input_limit, CByteStream* sink,
                                  u32 output_limit, bool* stream_end = nullptr);
  // The first `count` bytes the stream inflates to (fewer when it holds or
  // the input gives fewer), appended to the sink; nothing beyond them is
  // decoded. *stream_end as above.
  static Status DecompressPrefix(CByteStream* source, u32 input_limit, CByteStream* sink,
                                 u32 count, bool* stream_end = nullptr);

 private:
  static Status Inflate(CByteStream* source, u32 input_limit, CByteStream* sink,
                        u32 output_limit, bool prefix, bool* stream_end);
};

}  // namespace vx

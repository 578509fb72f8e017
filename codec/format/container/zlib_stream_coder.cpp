/*
 * Streams bytes between two CByteStreams through zlib, using 32 KiB buffers, so memory use does
 * not grow with the data. Compress and Inflate run the same loop: refill when zlib has no input
 * left, call zlib, write what it produced, then decide from its result code. The public
 * decompression methods differ only in the limits and the prefix flag they hand to Inflate. Once
 * zlib is initialised, each exit must end the z_stream, and input read ahead but not consumed is
 * given back to the source.
 */
#include "format/container/zlib_stream_coder.h"

#include <zlib.h>

#include <algorithm>

#include "imagemodel/alloc.h"

namespace vx {

namespace {

constexpr u32 kBufferSize = 32768;

// Input and output buffers of one call, freed on every path.
struct Buffers {
  u8* in = nullptr;
  u8* out = nullptr;
  bool Allocate(u32 in_size) {
    in = NewArray<u8>(in_size);
    out = NewArray<u8>(kBufferSize);
    return in != nullptr && out != nullptr;
  }
  // Also covers a half-failed Allocate, since deleting a null pointer does nothing.
  ~Buffers() {
    delete[] in;
    delete[] out;
  }
};

void InitStream(z_stream* z) {
  *z = z_stream{};
  z->zalloc = ZlibAlloc;
  z->zfree = ZlibFree;
  z->opaque = nullptr;
}

// Reads up to `want` bytes of the source into buf.
Status Fill(CByteStream* source, u8* buf, u32 want, u32* got) {
  // Read takes the wanted count in n and leaves the count read there.
  u32 n = want;
  Status s = source->Read(buf, &n);
  *got = n;
  return s;
}

// Moves the source back by the bytes read but not consumed.
void GiveBack(CByteStream* source, u32 unconsumed) {
  // Clamped first, so a position beyond the end is not used as the starting point for stepping
  // back.
  const u32 pos = std::min(source->position, source->end);
  source->position = pos >= unconsumed ? pos - unconsumed : 0;
}

}  // namespace

Status MapZlibStatus(int zlib_result) {
  switch (zlib_result) {
    case Z_OK:
      return kStatusOk;
    case Z_MEM_ERROR:
      return kStatusOutOfMemory;
    case Z_BUF_ERROR:
      return kStatusOverflow;
    // Z_STREAM_END lands here too, so callers must handle it before mapping.
    default:
      return kStatusBadData;
  }
}

void* ZlibAlloc(void*, unsigned items, unsigned size) {
  std::size_t bytes = 0;
  // Refuses a product that does not fit; zlib takes null as out of memory.
  if (!ByteSize(items, size, &bytes)) return nullptr;
  return NewArray<u8>(bytes);
}

void ZlibFree(void*, void* address) { delete[] static_cast<u8*>(address); }

Status CZlibStreamCoder::Compress(CByteStream* source, CByteStream* sink) {
  u32 remaining = source->position < source->end ? source->end - source->position : 0;
  if (remaining == 0) return kStatusOk;
  Buffers buf;
  // remaining only shrinks, so later fills cannot exceed this size.
  if (!buf.Allocate(std::min(remaining, kBufferSize))) return kStatusOutOfMemory;
  z_stream z;
  InitStream(&z);
  int r = deflateInit2(&z, Z_DEFAULT_COMPRESSION, Z_DEFLATED, 15, 8, Z_DEFAULT_STRATEGY);
  if (r != Z_OK) return MapZlibStatus(r);
  Status status = kStatusOk;
  for (;;) {
    if (z.avail_in == 0 && remaining != 0) {
      u32 got = 0;
      status = Fill(source, buf.in, std::min(remaining, kBufferSize), &got);
      if (status.failed()) break;
      remaining -= got;
      z.next_in = buf.in;
      z.avail_in = got;
    }
    z.next_out = buf.out;
    z.avail_out = kBufferSize;
    // Finish only once all input is consumed. For 40000 bytes, the fills of 32768 and 7232 both go
    // in with Z_NO_FLUSH; Z_FINISH follows when both are used up.
    const int flush = remaining == 0 && z.avail_in == 0 ? Z_FINISH : Z_NO_FLUSH;
    r = deflate(&z, flush);
    u32 produced = kBufferSize - z.avail_out;
    if (produced != 0) {
      status = sink->Write(buf.out, &produced);
      if (status.failed()) break;
    }
    if (r == Z_STREAM_END) {
      status = MapZlibStatus(deflateEnd(&z));
      return status;
    }
    // Z_BUF_ERROR only means no progress was possible this time; the next pass brings a fresh
    // output buffer and perhaps more input.
    if (r != Z_OK && r != Z_BUF_ERROR) {
      status = MapZlibStatus(r);
      break;
    }
  }
  GiveBack(source, z.avail_in);
  deflateEnd(&z);
  return status;
}

Status CZlibStreamCoder::Decompress(CByteStream* source, CByteStream* sink) {
  return DecompressBounded(source, 0xFFFFFFFFu, sink, 0xFFFFFFFFu);
}

Status CZlibStreamCoder::DecompressBounded(CByteStream* source, u32 input_limit,
                                           CByteStream* sink, u32 output_limit,
                                           bool* stream_end) {
  return Inflate(source, input_limit, sink, output_limit, false, stream_end);
}

Status CZlibStreamCoder::DecompressPrefix(CByteStream* source, u32 input_limit,
                                          CByteStream* sink, u32 count, bool* stream_end) {
  return Inflate(source, input_limit, sink, count, true, stream_end);
}

Status CZlibStreamCoder::Inflate(CByteStream* source, u32 input_limit, CByteStream* sink,
                                 u32 output_limit, bool prefix, bool* stream_end) {
  if (stream_end != nullptr) *stream_end = false;
  u32 remaining = source->position < source->end ? source->end - source->position : 0;
  remaining = std::min(remaining, input_limit);
  // A zero limit without prefix still runs, so that a stream holding data is reported as overflow.
  if (remaining == 0 || (prefix && output_limit == 0)) return kStatusOk;
  Buffers buf;
  if (!buf.Allocate(std::min(remaining, kBufferSize))) return kStatusOutOfMemory;
  z_stream z;
  InitStream(&z);
  int r = inflateInit2(&z, 15);
  if (r != Z_OK) return MapZlibStatus(r);
  Status status = kStatusOk;
  u32 written = 0;
  for (;;) {
    if (z.avail_in == 0 && remaining != 0) {
      u32 got = 0;
      status = Fill(source, buf.in, std::min(remaining, kBufferSize), &got);
      if (status.failed()) break;
      remaining -= got;
      z.next_in = buf.in;
      z.avail_in = got;
    }
    // A prefix asks zlib for no more than the bytes still wanted.
    const u32 room = prefix ? std::min(kBufferSize, output_limit - written) : kBufferSize;
    z.next_out = buf.out;
    z.avail_out = room;
    r = inflate(&z, Z_SYNC_FLUSH);
    u32 produced = room - z.avail_out;
    // Subtracting cannot wrap, because written never passes output_limit. With a limit of 5000 and
    // a first chunk of 32768, nothing of that chunk is written. A prefix never gets here, as room
    // is already capped.
    if (produced > output_limit - written) {
      status = kStatusOverflow;
      break;
    }
    if (produced != 0) {
      written += produced;
      status = sink->Write(buf.out, &produced);
      if (status.failed()) break;
    }
    if (r == Z_STREAM_END && stream_end != nullptr) *stream_end = true;
    // A full prefix stops here on Z_OK, leaving *stream_end false.
    if (r == Z_OK && !(prefix && written == output_limit)) continue;
    // Z_BUF_ERROR with all input used means the stream was cut short, which counts as success. Any
    // other Z_BUF_ERROR becomes an overflow status below.
    if (r == Z_OK || r == Z_STREAM_END ||
        (r == Z_BUF_ERROR && z.avail_in == 0 && remaining == 0)) {
      // Bytes following the zlib trailer stay unread for the next reader.
      GiveBack(source, z.avail_in);
      return MapZlibStatus(inflateEnd(&z));
    }
    status = MapZlibStatus(r);
    break;
  }
  GiveBack(source, z.avail_in);
  inflateEnd(&z);
  return status;
}

}  // namespace vx

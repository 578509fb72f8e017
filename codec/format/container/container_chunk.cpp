#include "format/container/container_chunk.h"

#include <algorithm>

#include "format/container/packed_uint.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/alloc.h"

namespace vx {

void CChunk::Clear() {
  delete payload_;
  payload_ = nullptr;
  tag = 0;
  data_length = 0;
  raw_size = 0;
  data_offset = 0;
  stream = nullptr;
}

Status CChunk::ReadHeader(u8 chunk_tag, u32 length, CByteStream* source) {
  Clear();
  tag = chunk_tag;
  stream = source;
  data_length = length;
  raw_size = length;
  if ((chunk_tag & kChunkDeflated) != 0) {
    const u32 before = source->position;
    u32 raw = 0;
    Status s = PackedUInt::Read(source, &raw);
    if (s.failed()) {
      Clear();
      return s;
    }
    const u32 width = source->position - before;
    if (length < width) {
      Clear();
      return kStatusBadData;
    }
    data_length = length - width;
    if (static_cast<u64>(raw) > static_cast<u64>(data_length) * kMaxInflateRatio) {
      Clear();
      return kStatusBadData;
    }
    raw_size = raw;
  }
  data_offset = source->position;
  return kStatusOk;
}

Status CChunk::GetPayload(CByteStream** payload) {
  *payload = nullptr;
  if (stream == nullptr) return kStatusBadData;
  if (payload_ != nullptr) {
    payload_->position = 0;
    *payload = payload_;
    return kStatusOk;
  }
  const u32 offset = std::min(data_offset, stream->end);
  const u32 present = std::min(data_length, stream->end - offset);
  if ((tag & kChunkDeflated) == 0) {
    if (auto* m = dynamic_cast<CMemoryStream*>(stream)) {
      payload_ = New<CMemoryStream>(m->data() + offset, present);
      if (payload_ == nullptr) return kStatusOutOfMemory;
    } else {
      payload_ = New<CMemoryStream>();
      if (payload_ == nullptr) return kStatusOutOfMemory;
      Status s = payload_->Allocate(present);
      if (s.ok()) {
        stream->position = offset;
        u32 n = present;
        s = payload_->CopyFrom(stream, &n);
      }
      if (s.failed()) {
        delete payload_;
        payload_ = nullptr;
        return s;
      }
    }
  } else {
    payload_ = New<CMemoryStream>();
    if (payload_ == nullptr) return kStatusOutOfMemory;
    // The stored bytes present cannot inflate to more than this, whatever
    // the raw size announces.
    const u64 most = static_cast<u64>(present) * kMaxInflateRatio + 1024;
    Status s = payload_->Allocate(static_cast<u32>(std::min<u64>(raw_size, most)));
    if (s.ok()) {
      stream->position = offset;
      s = CZlibStreamCoder::DecompressBounded(stream, present, payload_, raw_size);
    }
    if (s.failed()) {
      delete payload_;
      payload_ = nullptr;
      return s;
    }
  }
  payload_->position = 0;
  *payload = payload_;
  return kStatusOk;
}

}  // namespace vx

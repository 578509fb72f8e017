/*
 * Reads a tagged chunk in two steps: the header call takes in the sizes and notes where the
 * payload starts, and GetPayload later copies or inflates the bytes on demand and keeps the
 * result. The source stream is borrowed and must outlive that second step. Data that end inside
 * the payload are no error by themselves: what is present is used and the chunk is marked as cut.
 */
#include "format/container/container_chunk.h"

#include <algorithm>

#include "format/container/packed_uint.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/alloc.h"

namespace vx {

void CChunk::Clear() {
  delete payload_;
  payload_ = nullptr;
  cut_ = false;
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
    // The length covers the raw size field too: a length of 602 with a 2-byte field leaves 600
    // bytes of data.
    const u32 width = source->position - before;
    if (length < width) {
      Clear();
      return kStatusBadData;
    }
    data_length = length - width;
    // Rejects an implausible raw size from the header alone, before anything is inflated.
    if (static_cast<u64>(raw) > static_cast<u64>(data_length) * kMaxInflateRatio) {
      Clear();
      return kStatusBadData;
    }
    raw_size = raw;
  }
  data_offset = source->position;
  return kStatusOk;
}

Status CChunk::GetPayload(CByteStream** payload, u32 limit) {
  *payload = nullptr;
  if (stream == nullptr) return kStatusBadData;
  // Later calls get the payload made by the first successful one, whatever limit they pass, until
  // Clear drops it.
  if (payload_ != nullptr) {
    payload_->position = 0;
    *payload = payload_;
    return kStatusOk;
  }
  // Both values are clamped to the stream: offset 90 and length 30 in a stream of 100 bytes give
  // 10 present and a cut chunk.
  const u32 offset = std::min(data_offset, stream->end);
  const u32 present = std::min(data_length, stream->end - offset);
  const bool cut = present < data_length;
  Status s = kStatusOk;
  if ((tag & kChunkDeflated) == 0) {
    const u32 take = std::min(present, limit);
    if (auto* m = dynamic_cast<CMemoryStream*>(stream)) {
      payload_ = New<CMemoryStream>(m->data() + offset, take);
      if (payload_ == nullptr) return kStatusOutOfMemory;
    } else {
      auto* copy = New<CMemoryStream>();
      if (copy == nullptr) return kStatusOutOfMemory;
      payload_ = copy;
      s = copy->Allocate(take);
      if (s.ok()) {
        stream->position = offset;
        u32 n = take;
        s = copy->CopyFrom(stream, &n);
      }
    }
  } else {
    // Pages that grow with the bytes inflated: a raw size that the data do
    // not bear out costs nothing.
    payload_ = New<CPagedMemoryStream>();
    if (payload_ == nullptr) return kStatusOutOfMemory;
    stream->position = offset;
    bool ended = false;
    const u32 want = std::min(raw_size, limit);
    s = want == raw_size
            ? CZlibStreamCoder::DecompressBounded(stream, present, payload_, raw_size, &ended)
            : CZlibStreamCoder::DecompressPrefix(stream, present, payload_, want, &ended);
    // All stored bytes present: the stream must give every byte wanted and,
    // for a whole payload, end there.
    if (s.ok() && !cut && (payload_->end != want || (want == raw_size && !ended)))
      s = kStatusBadData;
  }
  if (s.failed()) {
    delete payload_;
    payload_ = nullptr;
    return s;
  }
  cut_ = cut;
  payload_->position = 0;
  *payload = payload_;
  return kStatusOk;
}

}  // namespace vx

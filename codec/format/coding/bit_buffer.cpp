/*
 * Moves bits between a byte stream and an accumulator whose top bit is the next one. PutBits and
 * GetBits work on the accumulator until it is full or short, and then Flush or Refill moves whole
 * bytes. Bind comes first and Finish last, since only Finish writes a partial byte or gives back
 * unused look-ahead.
 */
#include "format/coding/bit_buffer.h"

namespace vx {

void BitBuffer::Bind(CByteStream* stream, bool writing) {
  stream_ = stream;
  writing_ = writing;
  acc_ = 0;
  count_ = 0;
}

Status BitBuffer::Flush() {
  const u32 bytes = count_ / 8;
  if (bytes == 0) return kStatusOk;
  if (stream_ == nullptr) return kStatusOverflow;
  u8 out[4];
  for (u32 i = 0; i < bytes; ++i) out[i] = static_cast<u8>(acc_ >> (24 - 8 * i));
  u32 n = bytes;
  const Status s = stream_->Write(out, &n);
  if (s.failed()) return s;
  if (n != bytes) return kStatusOverflow;
  // A 32-bit shift is undefined, hence the case of 4 bytes. With 29 bits held, 3 bytes go out and
  // 5 bits stay.
  acc_ = bytes == 4 ? 0 : acc_ << (8 * bytes);
  count_ = static_cast<u16>(count_ - 8 * bytes);
  return kStatusOk;
}

bool BitBuffer::Refill(u32 need) {
  if (stream_ == nullptr) return false;
  // Only whole free bytes are filled; the bytes read are those present, so
  // the look-ahead never marks the stream as read past its end.
  const u32 want = 4 - (count_ + 7u) / 8;
  const u32 left = stream_->position < stream_->end ? stream_->end - stream_->position : 0;
  u32 n = want < left ? want : left;
  if (n != 0) {
    u8 in[4];
    if (stream_->Read(in, &n).failed() && n == 0) return count_ >= need;
    for (u32 i = 0; i < n; ++i) {
      acc_ |= static_cast<u32>(in[i]) << (24 - count_);
      count_ = static_cast<u16>(count_ + 8);
    }
  }
  return count_ >= need;
}

Status BitBuffer::Finish() {
  if (stream_ == nullptr) return kStatusOk;
  Status s = kStatusOk;
  if (writing_) {
    if (count_ % 8 != 0) count_ = static_cast<u16>(count_ + (8 - count_ % 8));
    s = Flush();
  } else {
    // After 3 bits of a 4-byte refill, 29 bits are held and the position goes back 3 bytes.
    const u32 back = count_ / 8;
    stream_->position = stream_->position > back ? stream_->position - back : 0;
    if (stream_->position > stream_->end) stream_->position = stream_->end;
  }
  const Status stream_status = stream_->status;
  stream_ = nullptr;
  acc_ = 0;
  count_ = 0;
  if (s.failed()) return s;
  return stream_status;
}

u32 BitBuffer::WrittenBytes() const {
  const u64 pos = stream_ != nullptr ? stream_->position : 0;
  return static_cast<u32>((pos * 8 + count_ + 7) / 8);
}

}  // namespace vx

// The bit-level reader and writer of the coefficient coder: one 32-bit
// accumulator over a byte stream, most significant bit first.
#pragma once

#include "imagemodel/byte_stream.h"
#include "imagemodel/types.h"

namespace vx {

class BitBuffer {
 public:
  BitBuffer() = default;
  BitBuffer(const BitBuffer&) = delete;
  BitBuffer& operator=(const BitBuffer&) = delete;

  // Binds a stream (not owned) for writing or reading and empties the
  // accumulator. Writing appends at the stream's position; reading starts
  // there.
  void Bind(CByteStream* stream, bool writing);
  // Writing: completes the last byte with zero bits and writes every byte
  // held. Reading: moves the stream's position back over the whole bytes read
  // ahead but not used. Returns the stream's status and unbinds.
  Status Finish();
  bool bound() const { return stream_ != nullptr; }
  bool writing() const { return writing_; }

  // Appends the low n bits of value (n at most 25); the stream's status.
  Status PutBits(u32 n, u32 value) {
    if (n > kFree - count_) {
      const Status s = Flush();
      if (s.failed()) return s;
    }
    if (n != 0) {
      acc_ |= (value & ((1u << n) - 1)) << (32 - count_ - n);
      count_ = static_cast<u16>(count_ + n);
    }
    return kStatusOk;
  }
  Status PutBit(u32 value) { return PutBits(1, value != 0 ? 1u : 0u); }

  // Reads n bits (at most 25). When the data end first nothing is consumed
  // and 3 is returned.
  Status GetBits(u32 n, u32* value) {
    if (count_ < n && !Refill(n)) return kStatusReadPastEnd;
    *value = n == 0 ? 0 : acc_ >> (32 - n);
    Consume(n);
    return kStatusOk;
  }
  Status GetBit(u32* bit) { return GetBits(1, bit); }

  // True when at least n bits (at most 25) are held after a refill.
  bool Ensure(u32 n) { return count_ >= n || Refill(n); }
  // The next n bits (1 to 25, at most those held), not consumed.
  u32 Peek(u32 n) const { return acc_ >> (32 - n); }
  void Consume(u32 n) {
    acc_ = n >= 32 ? 0 : acc_ << n;
    count_ = static_cast<u16>(count_ - n);
  }
  u32 held_bits() const { return count_; }
  // Reading: true when fewer than 8 bits are left and all of them are 0,
  // that is, only the zero bits completing the last byte.
  bool OnlyPaddingLeft() const {
    const u32 left = stream_ != nullptr && stream_->position < stream_->end
                         ? stream_->end - stream_->position
                         : 0;
    if (left != 0 || count_ >= 8) return false;
    return count_ == 0 || (acc_ >> (32 - count_)) == 0;
  }

  // Bytes written so far, the last partial byte counted whole.
  u32 WrittenBytes() const;

 private:
  static constexpr u32 kFree = 32;

  Status Flush();
  // Reads up to the whole free bytes of the accumulator; true when at least
  // `need` bits are held afterwards.
  bool Refill(u32 need);

  u32 acc_ = 0;
  u16 count_ = 0;
  bool writing_ = false;
  CByteStream* stream_ = nullptr;
};

}  // namespace vx

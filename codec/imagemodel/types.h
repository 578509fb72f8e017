// Basic integer types, the codec's status type and checked size arithmetic.
#pragma once

#include <cstddef>
#include <cstdint>

namespace vx {

using u8 = std::uint8_t;
using u16 = std::uint16_t;
using u32 = std::uint32_t;
using u64 = std::uint64_t;
using i8 = std::int8_t;
using i16 = std::int16_t;
using i32 = std::int32_t;
using i64 = std::int64_t;

// A status number: 0 success, 1 out of memory, 2 overflow or truncated data,
// 3 read past the end, 4 bad signature or marker, further codes per module.
// The type is [[nodiscard]] so that no status is dropped silently.
class [[nodiscard]] Status {
 public:
  constexpr Status() = default;
  constexpr Status(u32 code) : code_(code) {}  // NOLINT: implicit by design

  constexpr u32 code() const { return code_; }
  constexpr bool ok() const { return code_ == 0; }
  constexpr bool failed() const { return code_ != 0; }
  constexpr operator u32() const { return code_; }  // NOLINT

  // Explicitly discards a status whose outcome does not matter.
  constexpr void Ignore() const {}

 private:
  u32 code_ = 0;
};

inline constexpr u32 kStatusOk = 0;
inline constexpr u32 kStatusOutOfMemory = 1;
inline constexpr u32 kStatusOverflow = 2;
inline constexpr u32 kStatusReadPastEnd = 3;
inline constexpr u32 kStatusBadData = 4;

// Most planes or channels anything in the codec holds.
inline constexpr u32 kMaxChannels = 24;

// Checked arithmetic for sizes computed from counts (32-bit size_t on the
// Windows build). Each returns false on overflow and leaves *out unchanged.
template <typename T>
constexpr bool CheckedMul(T a, T b, T* out) {
  T r{};
  if (__builtin_mul_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

template <typename T>
constexpr bool CheckedAdd(T a, T b, T* out) {
  T r{};
  if (__builtin_add_overflow(a, b, &r)) return false;
  *out = r;
  return true;
}

// Byte size of count elements of elem bytes, or false when it does not fit in
// size_t.
constexpr bool ByteSize(u64 count, u64 elem, std::size_t* out) {
  u64 bytes = 0;
  if (!CheckedMul(count, elem, &bytes)) return false;
  if (bytes > static_cast<u64>(SIZE_MAX)) return false;
  *out = static_cast<std::size_t>(bytes);
  return true;
}

}  // namespace vx

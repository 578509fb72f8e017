// GUIDs written once as text ("xxxxxxxx-xxxx-xxxx-xxxx-xxxxxxxxxxxx") and
// turned into their binary form at compile time, so the IDL compiler and the
// code can share one header of text macros.
#pragma once

#include <cstdint>

namespace vx::com {

struct GuidParts {
  uint32_t data1 = 0;
  uint16_t data2 = 0;
  uint16_t data3 = 0;
  uint8_t data4[8] = {};
};

namespace detail {

constexpr int HexDigit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

constexpr uint32_t HexRun(const char* s, int count) {
  uint32_t v = 0;
  for (int i = 0; i < count; ++i) {
    const int d = HexDigit(s[i]);
    // A bad digit makes the constant expression ill-formed.
    if (d < 0) throw "bad hex digit in GUID text";
    v = (v << 4) | static_cast<uint32_t>(d);
  }
  return v;
}

}  // namespace detail

// Parses the 36-character text form without braces.
constexpr GuidParts ParseGuidText(const char (&s)[37]) {
  if (s[8] != '-' || s[13] != '-' || s[18] != '-' || s[23] != '-') throw "bad GUID text";
  GuidParts g;
  g.data1 = detail::HexRun(s, 8);
  g.data2 = static_cast<uint16_t>(detail::HexRun(s + 9, 4));
  g.data3 = static_cast<uint16_t>(detail::HexRun(s + 14, 4));
  g.data4[0] = static_cast<uint8_t>(detail::HexRun(s + 19, 2));
  g.data4[1] = static_cast<uint8_t>(detail::HexRun(s + 21, 2));
  for (int i = 0; i < 6; ++i) g.data4[2 + i] = static_cast<uint8_t>(detail::HexRun(s + 24 + 2 * i, 2));
  return g;
}

}  // namespace vx::com

#ifdef _WIN32
#include <guiddef.h>

namespace vx::com {

constexpr GUID ToGuid(const GuidParts& p) {
  return GUID{p.data1, p.data2, p.data3,
              {p.data4[0], p.data4[1], p.data4[2], p.data4[3], p.data4[4], p.data4[5], p.data4[6],
               p.data4[7]}};
}

}  // namespace vx::com
#endif

/*
 * Copies a module's PiPL resource into a map of raw property bytes and decodes them when a caller
 * asks. ReadPiPL fills the map and gives up at the first malformed entry. The accessors read an
 * entry as text, number, codes or mode mask, and answer a missing or too short one with an empty
 * or zero value. CheckFormatPiPL builds on that: a missing property fails its test just as a wrong
 * one does.
 */
#include "pipl.h"

#include <cstring>

namespace {

uint32_t Load32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}

}  // namespace

const std::vector<uint8_t>& PiPL::Get(const std::string& key) const {
  static const std::vector<uint8_t> kNone;
  auto it = properties.find(key);
  return it == properties.end() ? kNone : it->second;
}

std::string PiPL::Text(const std::string& key) const {
  const auto& d = Get(key);
  // The first byte counts the characters after it, so bytes 3 'a' 'b' 'c' pass with size 4; cut to
  // three bytes they give empty text.
  if (d.empty() || d[0] + 1u > d.size()) return {};
  return std::string(d.begin() + 1, d.begin() + 1 + d[0]);
}

uint32_t PiPL::Int32(const std::string& key) const {
  const auto& d = Get(key);
  return d.size() >= 4 ? Load32(d.data()) : 0;
}

std::vector<std::string> PiPL::FourCCs(const std::string& key) const {
  const auto& d = Get(key);
  std::vector<std::string> out;
  for (size_t i = 0; i + 4 <= d.size(); i += 4) out.emplace_back(d.begin() + i, d.begin() + i + 4);
  return out;
}

bool PiPL::SupportsMode(int m) const {
  const auto& d = Get("mode");
  if (d.size() < 2 || m < 0 || m > 15) return false;
  // The mask is stored high byte first, and mode 0 is its top bit. Bytes 0x60 0x00 allow modes 1
  // and 2 but not 3 (0x1000).
  unsigned mask = (unsigned{d[0]} << 8) | d[1];
  return (mask & (0x8000u >> m)) != 0;
}

bool ReadPiPL(HMODULE module, PiPL* out, std::string* error) {
  HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(16000), "PiPL");
  HGLOBAL g = r ? LoadResource(module, r) : nullptr;
  const auto* p = g ? static_cast<const uint8_t*>(LockResource(g)) : nullptr;
  if (!p) {
    *error = "no PiPL resource 16000";
    return false;
  }
  size_t size = SizeofResource(module, r);
  if (size < 8 || Load32(p) != 0) {
    *error = "PiPL header";
    return false;
  }
  uint32_t count = Load32(p + 4);
  size_t pos = 8;
  for (uint32_t i = 0; i < count; ++i) {
    if (size - pos < 16) {
      *error = "PiPL property " + std::to_string(i) + " truncated";
      return false;
    }
    std::string vendor(reinterpret_cast<const char*>(p + pos), 4);
    std::string key(reinterpret_cast<const char*>(p + pos + 4), 4);
    uint32_t length = Load32(p + pos + 12);
    // Values are padded to four bytes: a length of 5 occupies 8, so pos moves on by 24. The stored
    // copy leaves the padding out.
    size_t padded = (size_t{length} + 3) & ~size_t{3};
    if (vendor != "8BIM" || padded > size - pos - 16) {
      *error = "PiPL property " + key + " bad";
      return false;
    }
    out->properties[key].assign(p + pos + 16, p + pos + 16 + length);
    pos += 16 + padded;
  }
  if (pos != size) {
    *error = "PiPL has " + std::to_string(size - pos) + " bytes after its properties";
    return false;
  }
  return true;
}

bool CheckFormatPiPL(const PiPL& pipl, std::string* error) {
  auto fail = [&](const std::string& why) {
    *error = why;
    return false;
  };
  if (pipl.FourCCs("kind") != std::vector<std::string>{"8BIF"}) return fail("kind is not 8BIF");
  if (pipl.Int32("vers") != 0x00010000) return fail("vers");
  if (pipl.Text("name").empty()) return fail("no name");
  const auto& entry = pipl.Get("wx86");
  // TestHost::Load builds a string from these bytes without a length, so the terminator must lie
  // inside them.
  if (entry.empty() || std::memchr(entry.data(), 0, entry.size()) == nullptr)
    return fail("wx86 is not a zero-terminated name");
  if (!pipl.Has("mode")) return fail("no mode");
  if (pipl.Get("fmTC").size() != 8) return fail("fmTC");
  if (pipl.Get("fmtf").size() < 2) return fail("fmtf");
  if (pipl.Get("mxsz").size() != 4) return fail("mxsz");
  if (pipl.Get("mxch").size() != 24) return fail("mxch");
  return true;
}

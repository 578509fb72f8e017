/*
 * Parses the resource in a single forward pass over little-endian words, length-prefixed texts and
 * four-byte codes. Reader holds the position and a failure flag that stays set, so single reads go
 * unchecked and the flag is tested in the loops and at the end. Results are appended to the
 * caller's struct, which has to start out empty and may be partly filled after a failure.
 */
#include "aete.h"

namespace {

struct Reader {
  const uint8_t* p;
  const uint8_t* end;
  bool ok = true;

  uint8_t U8() {
    // The comma expression sets the flag and returns 0; p stays where it was.
    if (end - p < 1) return ok = false, 0;
    return *p++;
  }
  uint16_t U16() {
    if (end - p < 2) return ok = false, 0;
    uint16_t v = static_cast<uint16_t>(p[0] | (p[1] << 8));
    p += 2;
    return v;
  }
  std::string Code() {
    if (end - p < 4) return ok = false, std::string();
    std::string s(reinterpret_cast<const char*>(p), 4);
    p += 4;
    return s;
  }
  std::string Text() {
    uint8_t n = U8();
    // A length byte of 5 needs 5 more bytes; with fewer left, the text is empty and the flag is
    // set.
    if (!ok || end - p < n) return ok = false, std::string();
    std::string s(reinterpret_cast<const char*>(p), n);
    p += n;
    return s;
  }
};

}  // namespace

bool ReadAete(HMODULE module, Aete* out, std::string* error) {
  HRSRC r = FindResourceA(module, MAKEINTRESOURCEA(16000), "AETE");
  HGLOBAL g = r ? LoadResource(module, r) : nullptr;
  const auto* p = g ? static_cast<const uint8_t*>(LockResource(g)) : nullptr;
  if (!p) {
    *error = "no AETE resource 16000";
    return false;
  }
  Reader in{p, p + SizeofResource(module, r)};
  if (in.U8() != 1 || in.U8() != 0) {
    *error = "AETE version";
    return false;
  }
  in.U16();
  in.U16();
  if (in.U16() != 1) {
    *error = "AETE must hold one suite";
    return false;
  }
  out->suiteName = in.Text();
  out->suiteDescription = in.Text();
  out->suiteId = in.Code();
  out->level = in.U16();
  out->version = in.U16();
  if (in.U16() != 0 || in.U16() != 1) {
    *error = "AETE suite must hold no events and one class";
    return false;
  }
  out->className = in.Text();
  out->classId = in.Code();
  out->classDescription = in.Text();
  // Testing the flag stops a count of up to 65535 from adding empty entries after the data run
  // out.
  for (uint16_t n = in.U16(); n > 0 && in.ok; --n) {
    Aete::Property prop;
    prop.name = in.Text();
    prop.key = in.Code();
    prop.type = in.Code();
    // Read only to move past it, since each field is found by where the one before it ends.
    in.Text();
    prop.flags = in.U16();
    out->properties.push_back(prop);
  }
  in.U16();  // elements
  in.U16();  // comparisons
  for (uint16_t n = in.U16(); n > 0 && in.ok; --n) {
    Aete::Enumeration e;
    e.id = in.Code();
    for (uint16_t k = in.U16(); k > 0 && in.ok; --k) {
      Aete::Enumerator item;
      item.name = in.Text();
      item.value = in.Code();
      in.Text();
      e.items.push_back(item);
    }
    out->enumerations.push_back(e);
  }
  if (!in.ok) {
    *error = "AETE truncated";
    return false;
  }
  return true;
}

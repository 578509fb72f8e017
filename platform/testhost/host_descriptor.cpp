/*
 * Implements the descriptor suites of a test host and the Descriptor type behind them. A writer
 * token collects items through the Put procedures, and closing it serialises them into a new
 * handle. A reader token parses such a handle into its own copy, which GetKey walks while the Get
 * procedures return the value of the item it stands on. The same items convert to and from a short
 * text form. One counter covers the open tokens of both kinds.
 */
#include "host_descriptor.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/hostapi/win_handle.h"

struct HostReadDescriptorRecord {
  Descriptor d;
  size_t next = 0;  // index of the item getKey yields next
  // Points into d.items, which must not change while the token is open. Null before the first
  // GetKey and after the last item.
  const DescriptorItem* current = nullptr;
};
struct HostWriteDescriptorRecord {
  Descriptor d;
};

namespace {

int g_openTokens = 0;
constexpr int16_t kWrongType = -1708;
constexpr int16_t kNoCurrentItem = -1701;

void Put32(std::vector<uint8_t>& out, uint32_t v) {
  // Lowest byte first: 0x01020304 is stored as 04 03 02 01.
  for (int s = 0; s < 32; s += 8) out.push_back(static_cast<uint8_t>(v >> s));
}
bool Get32(const uint8_t*& p, const uint8_t* end, uint32_t* v) {
  if (end - p < 4) return false;
  *v = uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
  p += 4;
  return true;
}

// ok is written only on failure, so several calls can share one flag that starts out true.
uint32_t ParseFourCC(const std::string& s, bool* ok) {
  if (s.size() != 4) {
    *ok = false;
    return 0;
  }
  return FourCC(s[0], s[1], s[2], s[3]);
}

std::string Number(double v) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.10g", v);
  return buf;
}

HostHandle BytesHandle(const std::vector<uint8_t>& bytes) {
  HostHandle h = WinHandleNew(static_cast<int32_t>(bytes.size()));
  // The handle's first word is the data's address, and the emulation keeps the data locked, so no
  // lock call is needed.
  if (h && !bytes.empty()) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

std::vector<uint8_t> HandleBytes(HostHandle h) {
  if (!h) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  return std::vector<uint8_t>(p, p + WinHandleGetSize(h));
}

// Reader procedures.
const DescriptorItem* Current(HostReadToken t, uint32_t type, int16_t* err) {
  // Shared check of the typed getters: there must be a current item and its type must match
  // exactly. err is set on each path, so a getter can return it as it is, and the getter writes
  // its output only when the item is found.
  if (!t || !t->current) {
    *err = kNoCurrentItem;
    return nullptr;
  }
  if (t->current->type != type) {
    *err = kWrongType;
    return nullptr;
  }
  *err = 0;
  return t->current;
}

HostReadToken VX_HOSTCALL OpenRead(HostHandle descriptor, const uint32_t*) {
  // The key list is ignored; the reader yields the items in stored order.
  if (!descriptor) return nullptr;
  auto* t = new HostReadDescriptorRecord;
  if (!DescriptorFromHandle(descriptor, &t->d)) {
    delete t;
    return nullptr;
  }
  ++g_openTokens;
  return t;
}
int16_t VX_HOSTCALL CloseRead(HostReadToken t) {
  if (!t) return 0;
  delete t;
  --g_openTokens;
  return 0;
}
uint8_t VX_HOSTCALL GetKey(HostReadToken t, uint32_t* key, uint32_t* type, int32_t* flags) {
  if (!t || t->next >= t->d.items.size()) {
    // Past the end there is no current item, so a getter called then fails with kNoCurrentItem
    // instead of repeating the last value. With two items the calls return 1, 1 and 0.
    if (t) t->current = nullptr;
    return 0;
  }
  t->current = &t->d.items[t->next++];
  *key = t->current->key;
  *type = t->current->type;
  if (flags) *flags = 0;
  return 1;
}
int16_t VX_HOSTCALL GetInteger(HostReadToken t, int32_t* v) {
  int16_t e;
  if (auto* i = Current(t, kTypeInteger, &e)) *v = i->integer;
  return e;
}
int16_t VX_HOSTCALL GetFloat(HostReadToken t, double* v) {
  int16_t e;
  if (auto* i = Current(t, kTypeFloat, &e)) *v = i->number;
  return e;
}
int16_t VX_HOSTCALL GetUnitFloat(HostReadToken t, uint32_t* unit, double* v) {
  int16_t e;
  if (auto* i = Current(t, kTypeUnitFloat, &e)) {
    *unit = i->unit;
    *v = i->number;
  }
  return e;
}
int16_t VX_HOSTCALL GetBoolean(HostReadToken t, uint8_t* v) {
  int16_t e;
  if (auto* i = Current(t, kTypeBoolean, &e)) *v = i->integer != 0;
  return e;
}
int16_t VX_HOSTCALL GetText(HostReadToken t, HostHandle* h) {
  int16_t e;
  // Each call makes a new handle that the token does not keep, so it outlives the token and the
  // caller has to dispose of it.
  if (auto* i = Current(t, kTypeText, &e)) *h = BytesHandle(i->bytes);
  return e;
}
int16_t VX_HOSTCALL GetAlias(HostReadToken t, HostHandle* h) {
  int16_t e;
  if (auto* i = Current(t, kTypeAlias, &e)) *h = BytesHandle(i->bytes);
  return e;
}
int16_t VX_HOSTCALL GetEnumerated(HostReadToken t, uint32_t* v) {
  int16_t e;
  if (auto* i = Current(t, kTypeEnumerated, &e)) *v = i->enumValue;
  return e;
}
int16_t VX_HOSTCALL GetClass(HostReadToken t, uint32_t* v) {
  int16_t e;
  if (auto* i = Current(t, FourCC("type"), &e)) *v = static_cast<uint32_t>(i->integer);
  return e;
}
int16_t VX_HOSTCALL GetSimpleReference(HostReadToken, void*) { return kWrongType; }
int16_t VX_HOSTCALL GetObject(HostReadToken, uint32_t*, HostHandle*) { return kWrongType; }
int16_t VX_HOSTCALL GetCount(HostReadToken t, uint32_t* v) {
  int16_t e;
  if (auto* i = Current(t, FourCC("long"), &e)) *v = static_cast<uint32_t>(i->integer);
  return e;
}
int16_t VX_HOSTCALL GetString(HostReadToken t, uint8_t* s) {
  int16_t e;
  if (auto* i = Current(t, FourCC("TEXT"), &e)) {
    // The length has to fit one byte: 300 bytes are cut to 255, so s needs room for up to 256.
    size_t n = i->bytes.size() > 255 ? 255 : i->bytes.size();
    s[0] = static_cast<uint8_t>(n);
    std::memcpy(s + 1, i->bytes.data(), n);
  }
  return e;
}
int16_t VX_HOSTCALL GetPinnedInteger(HostReadToken t, int32_t lo, int32_t hi, int32_t* v) {
  int16_t e = GetInteger(t, v);
  // Out-of-range values are moved to the nearer bound and still return 0: with bounds 0 and 100,
  // 150 gives 100.
  if (e == 0) *v = *v < lo ? lo : *v > hi ? hi : *v;
  return e;
}
int16_t VX_HOSTCALL GetPinnedFloat(HostReadToken t, const double* lo, const double* hi, double* v) {
  int16_t e = GetFloat(t, v);
  if (e == 0) *v = *v < *lo ? *lo : *v > *hi ? *hi : *v;
  return e;
}
int16_t VX_HOSTCALL GetPinnedUnitFloat(HostReadToken t, const double* lo, const double* hi,
                                       uint32_t* unit, double* v) {
  int16_t e = GetUnitFloat(t, unit, v);
  if (e == 0) *v = *v < *lo ? *lo : *v > *hi ? *hi : *v;
  return e;
}

// Writer procedures.
DescriptorItem& Add(HostWriteToken t, uint32_t key, uint32_t type) {
  // The returned reference is valid only until the next Add, which may move the vector's storage.
  // Keys are not checked for duplicates; a repeated key makes a second item, and Find returns the
  // first.
  t->d.items.emplace_back();
  t->d.items.back().key = key;
  t->d.items.back().type = type;
  return t->d.items.back();
}
HostWriteToken VX_HOSTCALL OpenWrite() {
  ++g_openTokens;
  return new HostWriteDescriptorRecord;
}
int16_t VX_HOSTCALL CloseWrite(HostWriteToken t, HostHandle* out) {
  if (!t) return -1;
  *out = NewDescriptorHandle(t->d);
  delete t;
  --g_openTokens;
  return 0;
}
int16_t VX_HOSTCALL PutInteger(HostWriteToken t, uint32_t key, int32_t v) {
  Add(t, key, kTypeInteger).integer = v;
  return 0;
}
int16_t VX_HOSTCALL PutFloat(HostWriteToken t, uint32_t key, const double* v) {
  Add(t, key, kTypeFloat).number = *v;
  return 0;
}
int16_t VX_HOSTCALL PutUnitFloat(HostWriteToken t, uint32_t key, uint32_t unit, const double* v) {
  DescriptorItem& i = Add(t, key, kTypeUnitFloat);
  i.unit = unit;
  i.number = *v;
  return 0;
}
int16_t VX_HOSTCALL PutBoolean(HostWriteToken t, uint32_t key, uint8_t v) {
  Add(t, key, kTypeBoolean).integer = v;
  return 0;
}
int16_t VX_HOSTCALL PutText(HostWriteToken t, uint32_t key, HostHandle h) {
  // The bytes are copied, so the handle stays the caller's. A null handle stores an empty text.
  Add(t, key, kTypeText).bytes = HandleBytes(h);
  return 0;
}
int16_t VX_HOSTCALL PutAlias(HostWriteToken t, uint32_t key, HostHandle h) {
  Add(t, key, kTypeAlias).bytes = HandleBytes(h);
  return 0;
}
int16_t VX_HOSTCALL PutEnumerated(HostWriteToken t, uint32_t key, uint32_t type, uint32_t v) {
  DescriptorItem& i = Add(t, key, kTypeEnumerated);
  i.enumType = type;
  i.enumValue = v;
  return 0;
}
int16_t VX_HOSTCALL PutClass(HostWriteToken t, uint32_t key, uint32_t type) {
  Add(t, key, FourCC("type")).integer = static_cast<int32_t>(type);
  return 0;
}
int16_t VX_HOSTCALL PutSimpleReference(HostWriteToken, uint32_t, const void*) { return kWrongType; }
int16_t VX_HOSTCALL PutObject(HostWriteToken, uint32_t, uint32_t, HostHandle) { return kWrongType; }
int16_t VX_HOSTCALL PutCount(HostWriteToken t, uint32_t key, uint32_t v) {
  Add(t, key, FourCC("long")).integer = static_cast<int32_t>(v);
  return 0;
}
int16_t VX_HOSTCALL PutString(HostWriteToken t, uint32_t key, const uint8_t* s) {
  Add(t, key, FourCC("TEXT")).bytes.assign(s + 1, s + 1 + s[0]);
  return 0;
}
int16_t VX_HOSTCALL PutScopedClass(HostWriteToken t, uint32_t key, uint32_t type) {
  return PutClass(t, key, type);
}
int16_t VX_HOSTCALL PutScopedObject(HostWriteToken, uint32_t, uint32_t, HostHandle) {
  return kWrongType;
}

}  // namespace

std::string FourCCText(uint32_t code) {
  std::string s(4, ' ');
  // The highest byte comes first: 0x41424344 gives ABCD.
  for (int i = 0; i < 4; ++i) s[i] = static_cast<char>(code >> (24 - 8 * i));
  return s;
}

const DescriptorItem* Descriptor::Find(uint32_t key) const {
  for (const auto& i : items)
    if (i.key == key) return &i;
  return nullptr;
}

// Writes items as key=value joined by semicolons, such as abcd=12.5px;efgh=int:3. Types without a
// text form show only their type code, and FromText rejects those, as it does units written with a
// question mark.
std::string Descriptor::ToText() const {
  std::string out;
  for (const auto& i : items) {
    if (!out.empty()) out += ';';
    out += FourCCText(i.key) + '=';
    if (i.type == kTypeUnitFloat) {
      out += Number(i.number);
      if (i.unit == kUnitPixels)
        out += "px";
      else if (i.unit == kUnitPercent)
        out += "%";
      else if (i.unit == kUnitDensity)
        out += "ppi";
      else
        out += "?" + FourCCText(i.unit);
    } else if (i.type == kTypeEnumerated) {
      out += "enum:" + FourCCText(i.enumType) + ':' + FourCCText(i.enumValue);
    } else if (i.type == kTypeAlias) {
      out += "alias:";
      // c_str ends the text at the first zero byte, which drops the terminator that FromText adds.
      out += std::string(i.bytes.begin(), i.bytes.end()).c_str();
    } else if (i.type == kTypeInteger) {
      out += "int:" + std::to_string(i.integer);
    } else {
      out += "type:" + FourCCText(i.type);
    }
  }
  return out;
}

bool Descriptor::FromText(const std::string& text, Descriptor* out, std::string* error) {
  // Emptied first and filled as items parse, so after a failure it holds the items before the bad
  // one.
  out->items.clear();
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(';', pos);
    if (end == std::string::npos) end = text.size();
    std::string item = text.substr(pos, end - pos);
    // After the last item this is one past the text's size, which ends the loop. Empty items, such
    // as between two semicolons, are skipped.
    pos = end + 1;
    if (item.empty()) continue;
    bool ok = true;
    // Four key characters, the equals sign and at least one value character make 6.
    if (item.size() < 6 || item[4] != '=') {
      *error = "bad descriptor item '" + item + "'";
      return false;
    }
    DescriptorItem d;
    d.key = ParseFourCC(item.substr(0, 4), &ok);
    std::string v = item.substr(5);
    // Prefix 5, type 4, colon 1 and value 4 make 14, with the colon at index 9. A value that
    // starts with enum: but has another shape falls through to the number branch and fails there.
    if (v.rfind("enum:", 0) == 0 && v.size() == 14 && v[9] == ':') {
      d.type = kTypeEnumerated;
      d.enumType = ParseFourCC(v.substr(5, 4), &ok);
      d.enumValue = ParseFourCC(v.substr(10, 4), &ok);
    } else if (v.rfind("alias:", 0) == 0) {
      d.type = kTypeAlias;
      d.bytes.assign(v.begin() + 6, v.end());
      d.bytes.push_back(0);
    } else if (v.rfind("int:", 0) == 0) {
      d.type = kTypeInteger;
      d.integer = std::atoi(v.c_str() + 4);
    } else {
      char* rest = nullptr;
      d.type = kTypeUnitFloat;
      // strtod leaves rest at the first character it cannot use: 12.5px gives 12.5 and the unit
      // px. If rest equals the start there was no number. A number with no unit is refused too.
      d.number = std::strtod(v.c_str(), &rest);
      std::string unit = rest ? rest : "";
      if (rest == v.c_str()) ok = false;
      if (unit == "px")
        d.unit = kUnitPixels;
      else if (unit == "%")
        d.unit = kUnitPercent;
      else if (unit == "ppi")
        d.unit = kUnitDensity;
      else
        ok = false;
    }
    if (!ok) {
      *error = "bad descriptor item '" + item + "'";
      return false;
    }
    out->items.push_back(d);
  }
  return true;
}

std::vector<uint8_t> Descriptor::Serialise() const {
  std::vector<uint8_t> out;
  // A count, then for each item nine 32-bit words and its raw bytes. An empty descriptor takes 4
  // bytes; one item with 3 bytes takes 4 + 36 + 3 = 43. Deserialise reads the fields in this same
  // order, so the two must change together.
  Put32(out, static_cast<uint32_t>(items.size()));
  for (const auto& i : items) {
    Put32(out, i.key);
    Put32(out, i.type);
    Put32(out, i.unit);
    uint64_t bits;
    // Copies the bit pattern, so numbers survive exactly, while the text form keeps ten
    // significant digits.
    std::memcpy(&bits, &i.number, 8);
    Put32(out, static_cast<uint32_t>(bits));
    Put32(out, static_cast<uint32_t>(bits >> 32));
    Put32(out, i.enumType);
    Put32(out, i.enumValue);
    Put32(out, static_cast<uint32_t>(i.integer));
    Put32(out, static_cast<uint32_t>(i.bytes.size()));
    out.insert(out.end(), i.bytes.begin(), i.bytes.end());
  }
  return out;
}

bool Descriptor::Deserialise(const uint8_t* p, size_t size, Descriptor* out) {
  const uint8_t* end = p + size;
  uint32_t n;
  out->items.clear();
  if (!Get32(p, end, &n)) return false;
  // A count larger than the data hold fails at the first missing word; bytes after the last
  // counted item are ignored.
  for (uint32_t k = 0; k < n; ++k) {
    DescriptorItem i;
    uint32_t lo, hi, integer, len;
    // The byte count is compared with what is left before p + len is formed. On failure out keeps
    // the items already read.
    if (!Get32(p, end, &i.key) || !Get32(p, end, &i.type) || !Get32(p, end, &i.unit) ||
        !Get32(p, end, &lo) || !Get32(p, end, &hi) || !Get32(p, end, &i.enumType) ||
        !Get32(p, end, &i.enumValue) || !Get32(p, end, &integer) || !Get32(p, end, &len) ||
        static_cast<size_t>(end - p) < len)
      return false;
    uint64_t bits = (uint64_t{hi} << 32) | lo;
    std::memcpy(&i.number, &bits, 8);
    i.integer = static_cast<int32_t>(integer);
    i.bytes.assign(p, p + len);
    p += len;
    out->items.push_back(std::move(i));
  }
  return true;
}

HostHandle NewDescriptorHandle(const Descriptor& d) { return BytesHandle(d.Serialise()); }

bool DescriptorFromHandle(HostHandle h, Descriptor* out) {
  if (!h) return false;
  // The size comes from the emulation's record, so h has to be a handle made by WinHandleNew.
  return Descriptor::Deserialise(reinterpret_cast<const uint8_t*>(*h),
                                 static_cast<size_t>(WinHandleGetSize(h)), out);
}

int OpenDescriptorTokens() { return g_openTokens; }

ReadDescriptorProcs* HostReadDescriptorSuite() {
  // Filled by position, so the order must match the struct. GetText and GetAlias have the same
  // signature, and the compiler would not notice them swapped.
  static ReadDescriptorProcs procs{kReadDescriptorProcsVersion, kReadDescriptorProcsCount,
                                   OpenRead, CloseRead, GetKey, GetInteger, GetFloat, GetUnitFloat,
                                   GetBoolean, GetText, GetAlias, GetEnumerated, GetClass,
                                   GetSimpleReference, GetObject, GetCount, GetString,
                                   GetPinnedInteger, GetPinnedFloat, GetPinnedUnitFloat};
  return &procs;
}

WriteDescriptorProcs* HostWriteDescriptorSuite() {
  static WriteDescriptorProcs procs{kWriteDescriptorProcsVersion, kWriteDescriptorProcsCount,
                                    OpenWrite, CloseWrite, PutInteger, PutFloat, PutUnitFloat,
                                    PutBoolean, PutText, PutAlias, PutEnumerated, PutClass,
                                    PutSimpleReference, PutObject, PutCount, PutString,
                                    PutScopedClass, PutScopedObject};
  return &procs;
}

/*
 * Turns numbers into field texts and back, and edits names held as std::string or with a length
 * prefix. The number streams use the classic locale, so decimal points and digit grouping do not
 * follow the process's locale. ReplaceExtension and ReplacePlaceholders are chains of the smaller
 * helpers and inherit their handling of short or empty input.
 */
#include "TextUtil.h"

#include <algorithm>
#include <cctype>
#include <cmath>
#include <cstring>
#include <limits>
#include <locale>
#include <sstream>

#include "SizingModel.h"

std::string DoubleToText(double x) {
  if (!std::isfinite(x)) return {};
  // log10 of a finite positive double lies within -324 and 309.
  int precision = x <= 0 ? 4 : static_cast<int>(std::trunc(std::log10(x) + 4));
  // Values just under 0.001 already land here: 1 / 1024 gives -3.01 + 4 = 0.99, truncated to 0,
  // and is written with 6 digits.
  if (precision < 1) precision = 6;
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out.precision(precision);
  out << x;
  return out.str();
}

double TextToDouble(const std::string& text) {
  std::istringstream in(text);
  in.imbue(std::locale::classic());
  double value = 0;
  // An overflowing number such as 1e999 sets the stream's fail bit as well, so it gives NaN rather
  // than the largest double.
  if (!(in >> value)) return std::numeric_limits<double>::quiet_NaN();
  return value;
}

std::string IntToText(int32_t value) {
  std::ostringstream out;
  out.imbue(std::locale::classic());
  out << value;
  return out.str();
}

std::string ValueWithUnitText(int32_t bytes, const std::function<std::string(int id)>& unit_name) {
  // A double, because ChooseSizeUnit rescales it in place: 1536 becomes 1.5.
  double count = bytes;
  int unit = sizeunit::kBytes;
  ChooseSizeUnit(&count, &unit);
  const int id = unit == sizeunit::kMegabytes ? 7018 : unit == sizeunit::kKilobytes ? 7017 : 7016;
  return DoubleToText(count) + " " + unit_name(id);
}

void CToPString(const char* text, PString out) {
  // The null test must come before strlen. 255 is the most the length byte can hold.
  const size_t n = text ? std::min<size_t>(std::strlen(text), 255) : 0;
  out[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(out + 1, text, n);
}

void StdToPString(const std::string& text, PString out) {
  const size_t n = std::min<size_t>(text.size(), 255);
  out[0] = static_cast<uint8_t>(n);
  if (n) std::memcpy(out + 1, text.data(), n);
}

bool MatchSuffixPattern(const PString text, const PString pattern, bool case_sensitive) {
  const int tn = text[0], pn = pattern[0];
  if (tn < pn) return false;
  for (int i = 0; i < pn; ++i) {
    // Index 0 holds the length, so characters run from 1 to tn and both indices walk back from the
    // last one. As i < pn <= tn, neither reaches the length byte. Unsigned bytes also keep toupper
    // defined above 127.
    const uint8_t p = pattern[pn - i], t = text[tn - i];
    if (p == '*') continue;
    if (case_sensitive ? p != t : std::toupper(p) != std::toupper(t)) return false;
  }
  return true;
}

std::string TrimString(const std::string& text) {
  const size_t last = text.find_last_not_of(' ');
  return last == std::string::npos ? std::string() : text.substr(0, last + 1);
}

std::string StripExtension(const std::string& text) {
  const size_t dot = text.rfind('.');
  return dot == std::string::npos ? text : text.substr(0, dot);
}

std::string TruncateString(const std::string& text, int n) {
  // Compared as signed 64-bit values, so a negative n is smaller than any length instead of
  // turning into a huge unsigned number.
  if (static_cast<int64_t>(text.size()) <= n) return text;
  return n > 1 ? text.substr(0, static_cast<size_t>(n - 1)) : std::string();
}

std::string ReplaceExtension(const std::string& name, const std::string& extension, int limit) {
  const int64_t room = int64_t{limit} - static_cast<int64_t>(extension.size());
  // A name that has to be cut ends one character short of the room. When the extension alone
  // exceeds the limit, the result is the whole extension and longer than the limit.
  return TruncateString(StripExtension(name), room < 0 ? 0 : static_cast<int>(room)) + extension;
}

void ReplaceSubstring(std::string& text, const std::string& search, const std::string& replacement) {
  const size_t at = text.find(search);
  if (at != std::string::npos) text.replace(at, search.size(), replacement);
}

std::string ReplacePlaceholders(const std::string& text, const std::string& a, const std::string& b,
                                const std::string& c, const std::string& d) {
  std::string out = text;
  // Each step searches the result of the one before, so a "^2" brought in by a can be replaced by
  // b.
  ReplaceSubstring(out, "^1", a);
  ReplaceSubstring(out, "^2", b);
  ReplaceSubstring(out, "^3", c);
  ReplaceSubstring(out, "^4", d);
  return out;
}

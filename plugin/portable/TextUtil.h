// Conversions between numbers and text, and small string helpers of the
// open-options dialog. Portable: no Windows calls.
#pragma once

#include <cstdint>
#include <functional>
#include <string>

// A length-prefixed string: one length byte (0 to 255), then the characters.
using PString = uint8_t[256];

// The text a number field shows: empty for a value that is not finite,
// otherwise %g with precision p = 4 for x <= 0, p = trunc(log10(x) + 4) for
// x > 0, and 6 when that p is below 1. So values of 1 and more keep three
// digits after the point, without trailing zeros.
std::string DoubleToText(double x);

// The number at the start of the text (leading white space skipped, reading
// stops at the first character that is not part of it); NaN when there is
// none or it is out of range.
double TextToDouble(const std::string& text);

std::string IntToText(int32_t value);

// The byte count in Bytes, K or M (ChooseSizeUnit), a space and the unit's
// name, which unit_name gives for the string ids 7016 (bytes), 7017 (K) and
// 7018 (M).
std::string ValueWithUnitText(int32_t bytes, const std::function<std::string(int id)>& unit_name);

// Length-prefixed copies, cut at 255 characters. A null text is empty.
void CToPString(const char* text, PString out);
void StdToPString(const std::string& text, PString out);

// True when the text ends with the pattern, "*" matching any one character;
// without case_sensitive both sides are compared in upper case. An empty
// pattern matches every text; a text shorter than the pattern matches none.
bool MatchSuffixPattern(const PString text, const PString pattern, bool case_sensitive);

// A copy without trailing spaces; empty for an empty text or spaces alone.
std::string TrimString(const std::string& text);
// A copy without the last "." and what follows it.
std::string StripExtension(const std::string& text);
// A copy; when longer than n characters, its first n - 1 characters.
std::string TruncateString(const std::string& text, int n);
// StripExtension, cut to limit - extension length (TruncateString), then the extension.
std::string ReplaceExtension(const std::string& name, const std::string& extension, int limit);
// Replaces the first occurrence of search (an empty search matches at the start).
void ReplaceSubstring(std::string& text, const std::string& search, const std::string& replacement);
// The first "^1", then "^2", "^3" and "^4" each replaced by its text.
std::string ReplacePlaceholders(const std::string& text, const std::string& a, const std::string& b,
                                const std::string& c, const std::string& d);

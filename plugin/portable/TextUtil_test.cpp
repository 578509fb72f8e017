/*
 * Pins down the number formatting, the parsing of field texts and the string helpers, mostly with
 * literal inputs and results. Tables cover the numeric conversions; the string tests reuse their
 * variables, so each step there also depends on what the previous one stored.
 */
#include "TextUtil.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace {

constexpr double kNaN = std::numeric_limits<double>::quiet_NaN();
constexpr double kInf = std::numeric_limits<double>::infinity();

// Takes the length from byte 0 and the characters from byte 1, since these strings carry no
// terminator.
std::string P(const PString s) { return std::string(reinterpret_cast<const char*>(s + 1), s[0]); }

// 0.3333333 has log10 -0.48, so trunc(3.52) = 3 digits; 118.11023622 gets trunc(6.07) = 6, and the
// trailing zero of 118.110 is dropped. Negative numbers have a fixed 4 digits, which is why -12345
// turns to exponent form.
TEST(DoubleToText, PrecisionFollowsTheMagnitude) {
  const struct {
    double x;
    const char* text;
  } cases[] = {
      {kNaN, ""},     {kInf, ""},         {-kInf, ""},      {72.0, "72"},        {0.3333333, "0.333"},
      {123.4, "123.4"}, {2.54, "2.54"},   {0.5, "0.5"},     {0, "0"},            {-2.5, "-2.5"},
      {118.11023622, "118.11"}, {1.0 / 1024, "0.000976562"}, {0.001, "0.001"}, {123456.0, "123456"},
      {-12345.0, "-1.234e+04"}, {std::numeric_limits<double>::denorm_min(), "4.94066e-324"},
  };
  for (const auto& c : cases) EXPECT_EQ(DoubleToText(c.x), c.text) << c.x;
  // The largest numbers are written in full (precision up to 312 digits).
  EXPECT_EQ(DoubleToText(std::numeric_limits<double>::max()).size(), 309u);
}

TEST(TextToDouble, ReadsTheLeadingNumber) {
  const struct {
    const char* text;
    double value;
  } cases[] = {
      {"12.5cm", 12.5}, {"  72", 72},  {"-3", -3},  {"1e3", 1000}, {"50%", 50},
      {"", kNaN},       {"cm", kNaN},  {"-", kNaN}, {" ", kNaN},   {"1e999", kNaN},
      {"inf", kNaN},    {"nan", kNaN},
  };
  for (const auto& c : cases) {
    const double v = TextToDouble(c.text);
    // NaN differs from itself, so the cases that expect it need isnan instead of EXPECT_EQ.
    if (std::isnan(c.value))
      EXPECT_TRUE(std::isnan(v)) << '"' << c.text << "\" gave " << v;
    else
      EXPECT_EQ(v, c.value) << c.text;
  }
  // Every text the fields show reads back as the value shown.
  for (double x : {72.0, 0.333, 118.11, 1e-7, 32767.0})
    EXPECT_EQ(DoubleToText(TextToDouble(DoubleToText(x))), DoubleToText(x));
}

TEST(TextUtil, LengthPrefixedStrings) {
  PString p;
  // Longer than the 255 characters a length byte can count, so both copies must cut it.
  const std::string long_text(300, 'x');
  CToPString(long_text.c_str(), p);
  EXPECT_EQ(p[0], 255);
  EXPECT_EQ(P(p), long_text.substr(0, 255));
  // The buffer still holds the long text, so a length of 0 shows that null really resets it.
  CToPString(nullptr, p);
  EXPECT_EQ(p[0], 0);
  StdToPString("C:\\pal.act", p);
  EXPECT_EQ(P(p), "C:\\pal.act");
  StdToPString(long_text, p);
  EXPECT_EQ(p[0], 255);
}

TEST(TextUtil, MatchSuffixPattern) {
  PString text, pattern, empty;
  StdToPString("*.act", pattern);
  StdToPString("", empty);
  StdToPString("image.ACT", text);
  EXPECT_TRUE(MatchSuffixPattern(text, pattern, false));
  EXPECT_FALSE(MatchSuffixPattern(text, pattern, true));
  // "*" stands for exactly one character: four characters cannot match a pattern of five.
  StdToPString(".act", text);
  EXPECT_FALSE(MatchSuffixPattern(text, pattern, false));
  // The comparison is anchored at the end, so the last "s" meets the pattern's "t" and fails.
  StdToPString("x.acts", text);
  EXPECT_FALSE(MatchSuffixPattern(text, pattern, false));
  EXPECT_TRUE(MatchSuffixPattern(text, empty, true));
  EXPECT_TRUE(MatchSuffixPattern(empty, empty, true));
}

TEST(TextUtil, StringEditing) {
  // One character more than the limit costs two: a cut text keeps n - 1 = 3 characters, while a
  // text of exactly n stays whole.
  EXPECT_EQ(TruncateString("abcdef", 4), "abc");
  EXPECT_EQ(TruncateString("abcdef", 6), "abcdef");
  EXPECT_EQ(TruncateString("abcdef", 9), "abcdef");
  EXPECT_EQ(TruncateString("abcdef", 0), "");
  EXPECT_EQ(TruncateString("abcdef", -3), "");
  EXPECT_EQ(TrimString("name  "), "name");
  EXPECT_EQ(TrimString(" a b "), " a b");
  EXPECT_EQ(TrimString("   "), "");
  EXPECT_EQ(TrimString(""), "");
  // The last dot counts; earlier ones belong to the name.
  EXPECT_EQ(StripExtension("photo.v1.qrf"), "photo.v1");
  EXPECT_EQ(StripExtension("photo"), "photo");
  EXPECT_EQ(ReplaceExtension("photo.qrf", ".zep", 20), "photo.zep");
  // 8 - 4 leaves room for 4, and the cut keeps 3, so the result has 7 characters. In the next case
  // the room is -2, taken as 0, and the extension remains alone.
  EXPECT_EQ(ReplaceExtension("photograph.qrf", ".zep", 8), "pho.zep");
  EXPECT_EQ(ReplaceExtension("photo.qrf", ".zep", 2), ".zep");
  std::string s = "abcabc";
  ReplaceSubstring(s, "bc", "X");
  EXPECT_EQ(s, "aXabc");
  ReplaceSubstring(s, "zz", "Y");
  EXPECT_EQ(s, "aXabc");
  // An empty search is found at position 0 with length 0, so the replacement is inserted in front.
  ReplaceSubstring(s, "", ">");
  EXPECT_EQ(s, ">aXabc");
  // The second "^1" stays, since each placeholder is replaced once.
  EXPECT_EQ(ReplacePlaceholders("^1 of ^2, ^1", "a", "b", "c", "d"), "a of b, ^1");
  // Placeholders may stand in any order. The "^3" inside b does not appear because the text has no
  // "^2" to bring it in.
  EXPECT_EQ(ReplacePlaceholders("^4^3", "a", "^3", "c", "d"), "dc");
  EXPECT_EQ(IntToText(-32768), "-32768");
}

TEST(TextUtil, ValueWithUnitText) {
  auto names = [](int id) { return id == 7016 ? std::string("bytes") : id == 7017 ? "K" : "M"; };
  // 1024 is not yet converted; 1536 / 1024 gives 1.5 K.
  EXPECT_EQ(ValueWithUnitText(1024, names), "1024 bytes");
  EXPECT_EQ(ValueWithUnitText(1536, names), "1.5 K");
  EXPECT_EQ(ValueWithUnitText(3 * 1048576, names), "3 M");
}

}  // namespace

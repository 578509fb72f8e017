/*
 * Feeds small scripts to ParseRegistryScript and checks the tree it returns, or the error text and
 * empty tree after a refusal. The first test also flattens the tree with FlattenScript and
 * compares whole rows, so order counts as well as content. The others look at replacements,
 * refused scripts and ParseDwordText. Two tests share a helper that supplies the same pair of
 * replacements.
 */
#include "registry_script.h"

#include <gtest/gtest.h>

namespace vx::com {
namespace {

// The MODULE value holds an apostrophe and backslashes; placed inside quotes as '%MODULE%', it
// must come through unchanged.
ParsedScript Parse(std::string_view text) {
  const Replacement r[] = {{"CLSID", "{1234}"}, {"MODULE", "C:\\it's here\\x.dll"}};
  return ParseRegistryScript(text, r);
}

TEST(RegistryScript, KeysValuesRulesAndReplacements) {
  // Inside quotes, '' stands for one apostrophe and %% for one percent sign, so '%%1' is expected
  // back as %1.
  const ParsedScript s = Parse(R"(
HKCR
{
	NoRemove CLSID
	{
		ForceRemove %CLSID% = s 'A ''quoted'' class'
		{
			ForceRemove 'Programmable'
			InprocServer32 = s '%MODULE%'
			{
				val ThreadingModel = s 'Apartment'
				val Count = d '0x10'
			}
		}
	}
	NoRemove qrfFile { NoRemove DefaultIcon = s '%%1' }
}
HKLM { NoRemove 'Shell Extensions' { val %CLSID% = s 'x' } }
)");
  ASSERT_TRUE(s.ok) << s.error;
  const std::vector<ScriptRow> rows = FlattenScript(s.roots);
  auto key = [](RegRoot root, const char* k, KeyRule rule, bool hasData, const char* data) {
    ScriptRow r;
    r.root = root;
    r.key = k;
    r.rule = rule;
    r.hasData = hasData;
    r.data = data;
    return r;
  };
  // A value row repeats the path and rule of the key that holds it: the last expected row is
  // NoRemove because Shell Extensions is.
  auto val = [](RegRoot root, const char* k, KeyRule rule, const char* name, const char* data) {
    ScriptRow r;
    r.root = root;
    r.key = k;
    r.rule = rule;
    r.isValue = true;
    r.valueName = name;
    r.hasData = true;
    r.data = data;
    return r;
  };
  const RegRoot cr = RegRoot::ClassesRoot;
  // A key's row comes before those of its values and subkeys, and paths leave out the root.
  const std::vector<ScriptRow> expected = {
      key(cr, "CLSID", KeyRule::NoRemove, false, ""),
      key(cr, "CLSID\\{1234}", KeyRule::ForceRemove, true, "A 'quoted' class"),
      key(cr, "CLSID\\{1234}\\Programmable", KeyRule::ForceRemove, false, ""),
      key(cr, "CLSID\\{1234}\\InprocServer32", KeyRule::Normal, true, "C:\\it's here\\x.dll"),
      val(cr, "CLSID\\{1234}\\InprocServer32", KeyRule::Normal, "ThreadingModel", "Apartment"),
      val(cr, "CLSID\\{1234}\\InprocServer32", KeyRule::Normal, "Count", "0x10"),
      key(cr, "qrfFile", KeyRule::NoRemove, false, ""),
      key(cr, "qrfFile\\DefaultIcon", KeyRule::NoRemove, true, "%1"),
      key(RegRoot::LocalMachine, "Shell Extensions", KeyRule::NoRemove, false, ""),
      val(RegRoot::LocalMachine, "Shell Extensions", KeyRule::NoRemove, "{1234}", "x"),
  };
  EXPECT_EQ(rows, expected);
  // The expected rows set no type, so the d of Count is checked on the tree, at the second value
  // of InprocServer32.
  EXPECT_EQ(s.roots[0].keys[0].keys[0].keys[1].values[1].type, 'd');
}

TEST(RegistryScript, ReplacementsNeverBecomeSyntax) {
  // A replacement value that looks like a brace or a keyword stays a name.
  const Replacement r[] = {{"X", "{"}, {"Y", "NoRemove"}};
  // If the text of %Y% were read as a rule, one key would result; two keys show it was taken as a
  // name.
  const ParsedScript s = ParseRegistryScript("HKCU { %Y% %X% = s 'v' }", r);
  ASSERT_TRUE(s.ok) << s.error;
  ASSERT_EQ(s.roots[0].keys.size(), 2u);
  EXPECT_EQ(s.roots[0].keys[0].name, "NoRemove");
  EXPECT_EQ(s.roots[0].keys[1].name, "{");
  EXPECT_EQ(s.roots[0].keys[1].defaultValue.data, "v");
}

TEST(RegistryScript, RefusesBadScripts) {
  const char* bad[] = {
      "HKXX { a }",                    // unknown root
      "HKCR { a ",                     // missing brace
      "HKCR { a = s 'b }",             // unclosed quote
      "HKCR { a = q 'b' }",            // unknown type
      "HKCR { a = s b }",              // unquoted data
      "HKCR { a = d '12x' }",          // bad number
      "HKCR { a = d '0x100000000' }",  // number too large
      "HKCR { val a = s 'b' }",        // value outside a key
      "HKCR { %NOPE% }",               // unknown replacement
      "HKCR { a% }",                   // unclosed %
      "HKCR { 'a\\b' }",               // a path in one name
      "HKCR { '' }",                   // empty name
      "HKCR { { } }",                  // stray brace
      "HKCR { NoRemove }",             // rule without a key
      "HKCR",                          // root without a body
  };
  // A refusal must leave no partial tree, even when the fault comes after a root and a key, as in
  // the script with the missing brace.
  for (const char* text : bad) {
    const ParsedScript s = Parse(text);
    EXPECT_FALSE(s.ok) << text;
    EXPECT_FALSE(s.error.empty()) << text;
    EXPECT_TRUE(s.roots.empty()) << text;
  }
}

TEST(RegistryScript, DwordText) {
  uint32_t v = 0;
  EXPECT_TRUE(ParseDwordText("4294967295", v));
  EXPECT_EQ(v, 4294967295u);
  EXPECT_TRUE(ParseDwordText("0xFFFFffff", v));
  EXPECT_EQ(v, 0xFFFFFFFFu);
  // This is 2^32, one more than 32 bits can hold. The refusals check only the result, not what is
  // left in v.
  EXPECT_FALSE(ParseDwordText("4294967296", v));
  EXPECT_FALSE(ParseDwordText("", v));
  EXPECT_FALSE(ParseDwordText("0x", v));
  EXPECT_FALSE(ParseDwordText("-1", v));
}

}  // namespace
}  // namespace vx::com

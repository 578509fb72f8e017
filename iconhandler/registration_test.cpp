// The registration script that the module carries as REGISTRY 102 writes
// exactly the entries of the registration table.
#include "registration.h"

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "iconhandler_ids.h"

namespace vx::icon {
namespace {

// Brings the table into the parser's row type so that rows compare with ==. Null pointers become
// empty text, and isValue and hasData keep the difference: a key with no data does not equal one
// whose data is an empty string.
std::vector<com::ScriptRow> TableRows() {
  std::vector<com::ScriptRow> rows;
  for (const RegistrationRow& t : RegistrationTable()) {
    com::ScriptRow r;
    r.root = t.root;
    r.key = t.key;
    r.rule = t.rule;
    r.isValue = t.valueName != nullptr;
    r.valueName = t.valueName ? t.valueName : "";
    r.hasData = t.data != nullptr;
    r.data = t.data ? t.data : "";
    rows.push_back(r);
  }
  return rows;
}

TEST(Registration, ScriptAgreesWithTable) {
  // Binary mode passes the line ends to the parser unchanged.
  std::ifstream in(VX_ICON_SCRIPT, std::ios::binary);
  ASSERT_TRUE(in) << VX_ICON_SCRIPT;
  std::stringstream text;
  text << in.rdbuf();
  // MODULE is replaced by its own placeholder, so the script's row equals the table's "%MODULE%"
  // and no real path is needed.
  const com::Replacement replacements[] = {
      {kClsidReplacement, ClsidBracedText()},
      {kLibidReplacement, LibidBracedText()},
      {"MODULE", "%MODULE%"},
  };
  const com::ParsedScript script = com::ParseRegistryScript(text.str(), replacements);
  ASSERT_TRUE(script.ok) << script.error;
  const std::vector<com::ScriptRow> rows = com::FlattenScript(script.roots);
  const std::vector<com::ScriptRow> table = TableRows();
  // Has to stop the test on a mismatch, because the loop indexes both vectors with the same i.
  ASSERT_EQ(rows.size(), table.size());
  for (size_t i = 0; i < rows.size(); ++i) {
    EXPECT_EQ(rows[i], table[i]) << "row " << i << ": script " << rows[i].key << " / " << rows[i].valueName
                                 << ", table " << table[i].key << " / " << table[i].valueName;
  }
}

TEST(Registration, IdentifiersAreBracedUpperCaseText) {
  EXPECT_EQ(ClsidBracedText(), "{" VX_ICON_CLSID_TEXT "}");
  EXPECT_EQ(LibidBracedText(), "{" VX_ICON_LIBID_TEXT "}");
  for (std::string_view id : {ClsidBracedText(), LibidBracedText()}) {
    // 32 hexadecimal digits, 4 hyphens and 2 braces make 38.
    ASSERT_EQ(id.size(), 38u);
    for (char c : id) EXPECT_FALSE(c >= 'a' && c <= 'z') << id;
  }
}

TEST(Registration, ApprovalKeepsOtherExtensions) {
  // Every key on the way to the shell's approval list is kept on unregistering.
  for (const RegistrationRow& r : RegistrationTable()) {
    // The row for the handler's own approval value passes as well: it carries NoRemove like its
    // key, although unregistering does take that value away.
    if (r.root == com::RegRoot::LocalMachine) {
      EXPECT_EQ(r.rule, com::KeyRule::NoRemove) << r.key;
    }
  }
}

}  // namespace
}  // namespace vx::icon

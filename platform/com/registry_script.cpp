/*
 * Turns script text into a tree of roots, keys and values in three passes: Tokenize splits the
 * text into words, Substitute expands the percent names inside each word, and Parser reads the
 * words by recursive descent. A word carries its quoted flag and line number through all passes;
 * the flag separates names from keywords and braces, and the line goes into error messages. The
 * first error ends the work and leaves the result without roots. FlattenScript turns such a tree
 * into a list of rows.
 */
#include "registry_script.h"

#include <cctype>

namespace vx::com {
namespace {

// Copies text to out while expanding percent names. Inserted values are not scanned again, so a
// percent sign inside a value stays as it is. On failure out may hold a partial result.
bool Substitute(std::string_view text, std::span<const Replacement> replacements, std::string& out,
                std::string& error) {
  out.clear();
  out.reserve(text.size());
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] != '%') {
      out += text[i];
      continue;
    }
    const size_t end = text.find('%', i + 1);
    if (end == std::string_view::npos) {
      error = "unclosed %";
      return false;
    }
    const std::string_view name = text.substr(i + 1, end - i - 1);
    if (name.empty()) {
      out += '%';
    } else {
      bool found = false;
      // Names match with case, and the first of two equal names wins.
      for (const Replacement& r : replacements) {
        if (r.name == name) {
          out += r.value;
          found = true;
          break;
        }
      }
      if (!found) {
        error = "unknown replacement %" + std::string(name) + "%";
        return false;
      }
    }
    // Jumps to the closing percent sign and the loop steps past it: in "%AB%c", i goes from 0 to 3
    // and then to 4.
    i = end;
  }
  return true;
}

struct Token {
  std::string text;
  bool quoted = false;
  int line = 0;
};

// Bare words end only at whitespace, so braces and "=" must stand apart: "Key{" is one word. A
// quote opens a string only at the start of a word.
bool Tokenize(const std::string& s, std::vector<Token>& tokens, std::string& error) {
  int line = 1;
  size_t i = 0;
  while (i < s.size()) {
    const char c = s[i];
    if (c == '\n') ++line;
    if (std::isspace(static_cast<unsigned char>(c))) {
      ++i;
      continue;
    }
    Token t;
    // Taken before the word is read, so an unclosed quote is reported where it opened, even when
    // the string spans lines.
    t.line = line;
    if (c == '\'') {
      t.quoted = true;
      ++i;
      for (;;) {
        if (i >= s.size()) {
          error = "unclosed quote at line " + std::to_string(t.line);
          return false;
        }
        if (s[i] == '\'') {
          // Two quotes in a row give one and the string goes on: 'it''s' reads as it's.
          if (i + 1 < s.size() && s[i + 1] == '\'') {
            t.text += '\'';
            i += 2;
            continue;
          }
          ++i;
          break;
        }
        if (s[i] == '\n') ++line;
        t.text += s[i++];
      }
    } else {
      while (i < s.size() && !std::isspace(static_cast<unsigned char>(s[i]))) t.text += s[i++];
    }
    tokens.push_back(std::move(t));
  }
  return true;
}

bool EqualsNoCase(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (size_t i = 0; i < a.size(); ++i) {
    // The casts matter because std::tolower is undefined for a negative char, which a non-ASCII
    // byte may be.
    if (std::tolower(static_cast<unsigned char>(a[i])) != std::tolower(static_cast<unsigned char>(b[i])))
      return false;
  }
  return true;
}

// Walks tokens_ with pos_ and does not change the vector while parsing, so references to tokens
// stay valid. A method that returns false has set error_, and callers just pass the failure up.
class Parser {
 public:
  explicit Parser(std::vector<Token> tokens) : tokens_(std::move(tokens)) {}

  bool Parse(std::vector<ScriptRoot>& roots) {
    while (pos_ < tokens_.size()) {
      ScriptRoot root;
      const Token& t = tokens_[pos_++];
      // Root names ignore case, unlike val, NoRemove and ForceRemove. A root may appear more than
      // once; each block becomes its own ScriptRoot.
      if (t.quoted || !RootOf(t.text, root.root)) return Fail(t, "expected a registry root");
      if (!Expect("{")) return false;
      if (!ParseBody(root.keys, nullptr)) return false;
      roots.push_back(std::move(root));
    }
    return true;
  }

  const std::string& error() const { return error_; }

 private:
  static bool RootOf(std::string_view w, RegRoot& root) {
    if (EqualsNoCase(w, "HKCR") || EqualsNoCase(w, "HKEY_CLASSES_ROOT")) {
      root = RegRoot::ClassesRoot;
    } else if (EqualsNoCase(w, "HKLM") || EqualsNoCase(w, "HKEY_LOCAL_MACHINE")) {
      root = RegRoot::LocalMachine;
    } else if (EqualsNoCase(w, "HKCU") || EqualsNoCase(w, "HKEY_CURRENT_USER")) {
      root = RegRoot::CurrentUser;
    } else {
      return false;
    }
    return true;
  }

  bool Fail(const Token& t, const char* what) {
    error_ = std::string(what) + " at line " + std::to_string(t.line) + " ('" + t.text + "')";
    return false;
  }

  // Sets the error itself, so it must be called only where another token is required.
  bool AtEnd() {
    if (pos_ < tokens_.size()) return false;
    error_ = "unexpected end of script";
    return true;
  }

  // A quoted word never matches, so a key can be named 'val' or '{' by quoting it.
  bool IsWord(const Token& t, std::string_view w) const { return !t.quoted && t.text == w; }

  bool Expect(std::string_view w) {
    if (AtEnd()) return false;
    const Token& t = tokens_[pos_++];
    if (!IsWord(t, w)) return Fail(t, ("expected '" + std::string(w) + "'").c_str());
    return true;
  }

  // "= s 'text'" or "= d 'number'" after a key or value name.
  bool ParseAssignment(ScriptValue& v) {
    if (!Expect("=")) return false;
    if (AtEnd()) return false;
    const Token& type = tokens_[pos_++];
    if (!IsWord(type, "s") && !IsWord(type, "d")) return Fail(type, "expected value type s or d");
    v.type = type.text[0];
    if (AtEnd()) return false;
    const Token& data = tokens_[pos_++];
    // A word changed by a replacement counts as quoted, so s %MODULE% works without quotes.
    if (!data.quoted) return Fail(data, "expected a quoted value");
    uint32_t number = 0;
    // The number is checked here so that the message can give its line; the text itself is kept
    // and parsed again when it is written.
    if (v.type == 'd' && !ParseDwordText(data.text, number)) return Fail(data, "bad number");
    v.data = data.text;
    return true;
  }

  // Keys and named values up to the closing brace; values only inside a key.
  bool ParseBody(std::vector<ScriptKey>& keys, ScriptKey* owner) {
    for (;;) {
      if (AtEnd()) return false;
      // Looks at the token without consuming it, because a plain key name must still be there to
      // be read below.
      const Token& t = tokens_[pos_];
      if (IsWord(t, "}")) {
        ++pos_;
        return true;
      }
      if (IsWord(t, "{")) return Fail(t, "unexpected '{'");
      if (IsWord(t, "val")) {
        // The owner is null directly below a root, where there is no key to hold the value.
        if (!owner) return Fail(t, "a named value outside a key");
        ++pos_;
        if (AtEnd()) return false;
        ScriptValue v;
        const Token& name = tokens_[pos_++];
        if (!name.quoted && (name.text == "{" || name.text == "}" || name.text == "="))
          return Fail(name, "expected a value name");
        v.name = name.text;
        if (!ParseAssignment(v)) return false;
        owner->values.push_back(std::move(v));
        continue;
      }
      ScriptKey key;
      if (IsWord(t, "NoRemove") || IsWord(t, "ForceRemove")) {
        key.rule = t.text == "NoRemove" ? KeyRule::NoRemove : KeyRule::ForceRemove;
        ++pos_;
        if (AtEnd()) return false;
      }
      const Token& name = tokens_[pos_++];
      if (!name.quoted && (name.text == "{" || name.text == "}" || name.text == "="))
        return Fail(name, "expected a key name");
      // With a backslash one name would create several levels, while the rule and the removal
      // apply per level.
      if (name.text.empty() || name.text.find('\\') != std::string::npos)
        return Fail(name, "a key name must be one non-empty path component");
      key.name = name.text;
      if (pos_ < tokens_.size() && IsWord(tokens_[pos_], "=")) {
        key.hasDefault = true;
        if (!ParseAssignment(key.defaultValue)) return false;
      }
      if (pos_ < tokens_.size() && IsWord(tokens_[pos_], "{")) {
        ++pos_;
        // The local key takes its children and values first and is moved into the list afterwards,
        // so the owner pointer stays valid during the recursion.
        if (!ParseBody(key.keys, &key)) return false;
      }
      // Repeated names are not merged; they stay separate entries in script order.
      keys.push_back(std::move(key));
    }
  }

  std::vector<Token> tokens_;
  size_t pos_ = 0;
  std::string error_;
};

// Emits the key, then its named values, then its subkeys, the same order in which the registrar
// writes them.
void FlattenKeys(RegRoot root, const std::string& parent, const std::vector<ScriptKey>& keys,
                 std::vector<ScriptRow>& rows) {
  for (const ScriptKey& k : keys) {
    const std::string path = parent.empty() ? k.name : parent + "\\" + k.name;
    ScriptRow row;
    row.root = root;
    row.key = path;
    row.rule = k.rule;
    // Tells an empty default value from none at all, since data is empty in both cases.
    row.hasData = k.hasDefault;
    row.data = k.hasDefault ? k.defaultValue.data : std::string();
    rows.push_back(row);
    for (const ScriptValue& v : k.values) {
      ScriptRow vr;
      vr.root = root;
      vr.key = path;
      vr.rule = k.rule;
      vr.isValue = true;
      vr.valueName = v.name;
      vr.hasData = true;
      vr.data = v.data;
      rows.push_back(vr);
    }
    FlattenKeys(root, path, k.keys, rows);
  }
}

}  // namespace

// Accepts digits only, with no sign or spaces, and leaves out untouched on failure.
bool ParseDwordText(std::string_view text, uint32_t& out) {
  if (text.empty()) return false;
  int base = 10;
  size_t i = 0;
  // A bare "0x" is too short for the prefix, is read as decimal and fails at the x.
  if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) {
    base = 16;
    i = 2;
  }
  uint64_t v = 0;
  for (; i < text.size(); ++i) {
    const char c = text[i];
    int d;
    if (c >= '0' && c <= '9') {
      d = c - '0';
    } else if (base == 16 && c >= 'a' && c <= 'f') {
      d = c - 'a' + 10;
    } else if (base == 16 && c >= 'A' && c <= 'F') {
      d = c - 'A' + 10;
    } else {
      return false;
    }
    v = v * base + d;
    // Checked after each digit, so the 64-bit v cannot overflow however long the text is.
    // "4294967295" passes; "4294967296" reaches 2^32 at its last digit and fails.
    if (v > 0xFFFFFFFFu) return false;
  }
  out = static_cast<uint32_t>(v);
  return true;
}

ParsedScript ParseRegistryScript(std::string_view text, std::span<const Replacement> replacements) {
  ParsedScript result;
  // Replacements are made inside each word, after the words are found, so a
  // value holding quotes, spaces or braces (a module path) stays one word.
  std::vector<Token> tokens;
  if (!Tokenize(std::string(text), tokens, result.error)) return result;
  for (Token& t : tokens) {
    std::string expanded;
    if (!Substitute(t.text, replacements, expanded, result.error)) {
      result.error += " at line " + std::to_string(t.line);
      return result;
    }
    // A word made by a replacement is a name, never a keyword or a brace.
    if (expanded != t.text) t.quoted = true;
    t.text = std::move(expanded);
  }
  Parser parser(std::move(tokens));
  if (!parser.Parse(result.roots)) {
    result.error = parser.error();
    // Roots completed before the error are dropped, so a caller cannot apply half a script.
    result.roots.clear();
    return result;
  }
  result.ok = true;
  return result;
}

std::vector<ScriptRow> FlattenScript(const std::vector<ScriptRoot>& roots) {
  std::vector<ScriptRow> rows;
  for (const ScriptRoot& r : roots) FlattenKeys(r.root, std::string(), r.keys, rows);
  return rows;
}

}  // namespace vx::com

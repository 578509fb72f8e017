// Registration scripts: the text format of a self-registering server's
// registry entries, kept as a resource of the module and applied by the
// registrar (registrar.h).
//
//   HKCR
//   {
//       NoRemove CLSID
//       {
//           ForceRemove %CLSID% = s 'Some Class'
//           {
//               InprocServer32 = s '%MODULE%'
//               {
//                   val ThreadingModel = s 'Apartment'
//               }
//           }
//       }
//   }
//
// Roots are HKCR, HKLM and HKCU (or their long HKEY_ names). A key is a bare
// word or a quoted string, optionally marked NoRemove (never deleted when
// unregistering) or ForceRemove (deleted with everything below it before it
// is written, and when unregistering), optionally with a default value
// (= s 'text' or = d 'number') and a block of subkeys and named values
// (val name = s 'text'). In quoted strings '' stands for one quote.
// %NAME% is replaced by the value given for NAME within the word that holds
// it; %% stands for one percent sign.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace vx::com {

enum class RegRoot { ClassesRoot, LocalMachine, CurrentUser };

enum class KeyRule { Normal, NoRemove, ForceRemove };

struct ScriptValue {
  std::string name;  // empty: the key's default value
  char type = 's';   // 's' string, 'd' 32-bit number
  std::string data;  // the text, or the number in decimal or 0x hex
};

struct ScriptKey {
  std::string name;
  KeyRule rule = KeyRule::Normal;
  bool hasDefault = false;
  ScriptValue defaultValue;
  std::vector<ScriptValue> values;  // named values (val ...)
  std::vector<ScriptKey> keys;
};

struct ScriptRoot {
  RegRoot root = RegRoot::ClassesRoot;
  std::vector<ScriptKey> keys;
};

struct Replacement {
  std::string_view name;
  std::string_view value;
};

struct ParsedScript {
  bool ok = false;
  std::string error;  // what went wrong, with the line, when !ok
  std::vector<ScriptRoot> roots;
};

// Parses, substituting the replacements (%NAME% -> value, %% -> %).
// An unknown %NAME%, a missing brace or a stray word fails with a message.
ParsedScript ParseRegistryScript(std::string_view text, std::span<const Replacement> replacements);

// One row per key and per named value, in script order: the flat form that
// the registration tests compare with.
struct ScriptRow {
  RegRoot root = RegRoot::ClassesRoot;
  std::string key;            // full path below the root, '\' separated
  KeyRule rule = KeyRule::Normal;  // of the key's last component
  bool isValue = false;       // a named value of the key, else the key itself
  std::string valueName;      // for a value row
  bool hasData = false;       // a key row with a default value, or a value row
  std::string data;

  bool operator==(const ScriptRow&) const = default;
};

std::vector<ScriptRow> FlattenScript(const std::vector<ScriptRoot>& roots);

// Parses a 'd' value's text (decimal or 0x hex); false when it is not one.
bool ParseDwordText(std::string_view text, uint32_t& out);

}  // namespace vx::com

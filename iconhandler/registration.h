// The icon handler's registry entries, as the registration script
// (bv_lib_vx_iconShellEx.rgs, resource REGISTRY 102) writes them. The tests
// hold the script and the registry against this table.
#pragma once

#include <span>
#include <string_view>

#include "registry_script.h"

namespace vx::icon {

inline constexpr unsigned kRegistryScriptId = 102;

// The script's replacement names for the class and type library identifiers,
// in their braced text form.
inline constexpr std::string_view kClsidReplacement = "CLSID";
inline constexpr std::string_view kLibidReplacement = "LIBID";
std::string_view ClsidBracedText();
std::string_view LibidBracedText();

struct RegistrationRow {
  com::RegRoot root;
  const char* key;
  com::KeyRule rule;
  const char* valueName;  // null: the key itself (its default value, if data)
  const char* data;       // null: no data; "%MODULE%" stands for the module's path
};

std::span<const RegistrationRow> RegistrationTable();

}  // namespace vx::icon

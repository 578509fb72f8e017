// Applies a parsed registration script (registry_script.h) to the registry.
//
// Registering creates every key and writes every value; a ForceRemove key is
// first deleted with everything below it. The first failing registry call
// ends the run with its HRESULT.
//
// Unregistering removes only what the script wrote: a ForceRemove key goes
// with everything below it; any other key loses the named values and subkeys
// that the script lists, a plain key also its default value, and a plain key
// that is then empty is deleted. A NoRemove key, and a plain key that still
// holds entries of others, stay. Keys and values that are already gone are
// not an error.
#pragma once

#include <windows.h>

#include "registry_script.h"

namespace vx::com {

// The registry calls the registrar makes, so tests can make any of them fail.
class RegistryAccess {
 public:
  virtual ~RegistryAccess() = default;
  virtual LONG CreateKey(HKEY parent, const wchar_t* name, HKEY* key) = 0;
  virtual LONG OpenKey(HKEY parent, const wchar_t* name, HKEY* key) = 0;
  virtual LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) = 0;
  virtual LONG DeleteValue(HKEY key, const wchar_t* name) = 0;
  virtual LONG DeleteTree(HKEY parent, const wchar_t* name) = 0;
  virtual LONG DeleteKey(HKEY parent, const wchar_t* name) = 0;
  virtual LONG CountEntries(HKEY key, DWORD* subkeys, DWORD* values) = 0;
  virtual void CloseKey(HKEY key) = 0;
};

// The real registry.
RegistryAccess& SystemRegistry();

HRESULT ApplyRegistryScript(const std::vector<ScriptRoot>& roots, bool doRegister,
                            RegistryAccess& registry = SystemRegistry());

// UTF-8 <-> UTF-16 for names and paths; invalid input gives an empty result.
std::wstring WideFromUtf8(std::string_view text);
std::string Utf8FromWide(std::wstring_view text);

}  // namespace vx::com

/*
 * Walks the key tree of a parsed script depth first and turns it into registry calls through a
 * RegistryAccess, so the same walk can run on the real registry or on one that fails on demand.
 * Register works from parent to child, because a subkey is created through its parent's open
 * handle. Unregister works from child to parent, because a key can turn out empty only after its
 * subkeys are gone. Register returns at its first error, while Unregister carries on and remembers
 * the first one.
 */
#include "registrar.h"

namespace vx::com {
namespace {

class Win32Registry final : public RegistryAccess {
 public:
  LONG CreateKey(HKEY parent, const wchar_t* name, HKEY* key) override {
    // RegCreateKeyExW opens a key that already exists, so registering over an earlier registration
    // works and overwrites its values.
    return RegCreateKeyExW(parent, name, 0, nullptr, REG_OPTION_NON_VOLATILE, KEY_ALL_ACCESS, nullptr,
                           key, nullptr);
  }
  LONG OpenKey(HKEY parent, const wchar_t* name, HKEY* key) override {
    return RegOpenKeyExW(parent, name, 0, KEY_ALL_ACCESS, key);
  }
  LONG SetValue(HKEY key, const wchar_t* name, DWORD type, const BYTE* data, DWORD size) override {
    return RegSetValueExW(key, name, 0, type, data, size);
  }
  LONG DeleteValue(HKEY key, const wchar_t* name) override { return RegDeleteValueW(key, name); }
  LONG DeleteTree(HKEY parent, const wchar_t* name) override { return RegDeleteTreeW(parent, name); }
  LONG DeleteKey(HKEY parent, const wchar_t* name) override { return RegDeleteKeyW(parent, name); }
  LONG CountEntries(HKEY key, DWORD* subkeys, DWORD* values) override {
    return RegQueryInfoKeyW(key, nullptr, nullptr, nullptr, subkeys, nullptr, nullptr, values, nullptr,
                            nullptr, nullptr, nullptr);
  }
  void CloseKey(HKEY key) override { RegCloseKey(key); }
};

// Both codes mean the target does not exist, which is the state a deletion wants, so callers count
// them as success.
bool IsGone(LONG r) { return r == ERROR_FILE_NOT_FOUND || r == ERROR_PATH_NOT_FOUND; }

HKEY RootKey(RegRoot root) {
  switch (root) {
    case RegRoot::ClassesRoot:
      return HKEY_CLASSES_ROOT;
    case RegRoot::LocalMachine:
      return HKEY_LOCAL_MACHINE;
    case RegRoot::CurrentUser:
      return HKEY_CURRENT_USER;
  }
  return HKEY_CLASSES_ROOT;
}

class Applier {
 public:
  explicit Applier(RegistryAccess& registry) : reg_(registry) {}

  LONG Register(HKEY parent, const ScriptKey& k) {
    const std::wstring name = WideFromUtf8(k.name);
    // The name is empty here also when its UTF-8 was invalid, so a badly encoded script stops
    // before it touches this key.
    if (name.empty()) return ERROR_INVALID_DATA;
    if (k.rule == KeyRule::ForceRemove) {
      const LONG r = reg_.DeleteTree(parent, name.c_str());
      if (r != ERROR_SUCCESS && !IsGone(r)) return r;
    }
    HKEY key = nullptr;
    LONG r = reg_.CreateKey(parent, name.c_str(), &key);
    if (r != ERROR_SUCCESS) return r;
    if (k.hasDefault) r = Write(key, k.defaultValue, true);
    // The check of r in both loop conditions ends the work at the first failure, yet control still
    // reaches CloseKey, so the handle is not leaked.
    for (size_t i = 0; r == ERROR_SUCCESS && i < k.values.size(); ++i) r = Write(key, k.values[i], false);
    for (size_t i = 0; r == ERROR_SUCCESS && i < k.keys.size(); ++i) r = Register(key, k.keys[i]);
    reg_.CloseKey(key);
    return r;
  }

  LONG Unregister(HKEY parent, const ScriptKey& k) {
    const std::wstring name = WideFromUtf8(k.name);
    // RegOpenKeyExW takes an empty name as the parent itself, so going on would remove entries
    // from the wrong key.
    if (name.empty()) return ERROR_INVALID_DATA;
    if (k.rule == KeyRule::ForceRemove) {
      const LONG r = reg_.DeleteTree(parent, name.c_str());
      return IsGone(r) ? ERROR_SUCCESS : r;
    }
    HKEY key = nullptr;
    LONG r = reg_.OpenKey(parent, name.c_str(), &key);
    if (IsGone(r)) return ERROR_SUCCESS;
    if (r != ERROR_SUCCESS) return r;
    LONG first = ERROR_SUCCESS;
    // Keeps the first real error and lets the walk continue; later errors are dropped.
    auto note = [&first](LONG e) {
      if (first == ERROR_SUCCESS && e != ERROR_SUCCESS && !IsGone(e)) first = e;
    };
    // Subkeys go before the count below, or a plain key would still hold them and would stay.
    for (const ScriptKey& sub : k.keys) note(Unregister(key, sub));
    for (const ScriptValue& v : k.values) note(reg_.DeleteValue(key, WideFromUtf8(v.name).c_str()));
    bool empty = false;
    if (k.rule == KeyRule::Normal) {
      // A null name selects the default value. A NoRemove key skips this block and so keeps its
      // default.
      if (k.hasDefault) note(reg_.DeleteValue(key, nullptr));
      DWORD subkeys = 0, values = 0;
      const LONG q = reg_.CountEntries(key, &subkeys, &values);
      note(q);
      // A failed count leaves empty false, so a key whose contents are unknown is not deleted.
      empty = q == ERROR_SUCCESS && subkeys == 0 && values == 0;
    }
    // Windows removes a deleted key only when its last handle is closed, so the handle goes first.
    reg_.CloseKey(key);
    if (empty) note(reg_.DeleteKey(parent, name.c_str()));
    return first;
  }

 private:
  LONG Write(HKEY key, const ScriptValue& v, bool isDefault) {
    const std::wstring name = WideFromUtf8(v.name);
    const wchar_t* valueName = isDefault ? nullptr : name.c_str();
    // The registry treats an empty name as the default value, so a named value without a name is
    // refused.
    if (!isDefault && name.empty()) return ERROR_INVALID_DATA;
    if (v.type == 'd') {
      uint32_t n = 0;
      if (!ParseDwordText(v.data, n)) return ERROR_INVALID_DATA;
      const DWORD d = n;
      return reg_.SetValue(key, valueName, REG_DWORD, reinterpret_cast<const BYTE*>(&d), sizeof d);
    }
    const std::wstring data = WideFromUtf8(v.data);
    // Empty text is a valid value; an empty result from non-empty text means the conversion
    // failed.
    if (data.empty() && !v.data.empty()) return ERROR_INVALID_DATA;
    // REG_SZ sizes are in bytes and include the terminator: "ours" gives (4 + 1) * 2 = 10.
    return reg_.SetValue(key, valueName, REG_SZ, reinterpret_cast<const BYTE*>(data.c_str()),
                         static_cast<DWORD>((data.size() + 1) * sizeof(wchar_t)));
  }

  RegistryAccess& reg_;
};

}  // namespace

RegistryAccess& SystemRegistry() {
  static Win32Registry registry;
  return registry;
}

// An empty script gives S_OK. Nothing is rolled back: entries written before a failure stay.
HRESULT ApplyRegistryScript(const std::vector<ScriptRoot>& roots, bool doRegister, RegistryAccess& registry) {
  Applier applier(registry);
  LONG first = ERROR_SUCCESS;
  for (const ScriptRoot& root : roots) {
    for (const ScriptKey& k : root.keys) {
      const LONG r = doRegister ? applier.Register(RootKey(root.root), k) : applier.Unregister(RootKey(root.root), k);
      if (r == ERROR_SUCCESS) continue;
      // Registering stops at the first failure; unregistering removes what it can.
      if (doRegister) return HRESULT_FROM_WIN32(r);
      if (first == ERROR_SUCCESS) first = r;
    }
  }
  return HRESULT_FROM_WIN32(first);
}

std::wstring WideFromUtf8(std::string_view text) {
  if (text.empty()) return std::wstring();
  // The first call measures and the second fills. With an explicit length no terminator is
  // counted, so n is the exact string size.
  const int n = MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0);
  if (n <= 0) return std::wstring();
  std::wstring out(static_cast<size_t>(n), L'\0');
  MultiByteToWideChar(CP_UTF8, MB_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n);
  return out;
}

std::string Utf8FromWide(std::wstring_view text) {
  if (text.empty()) return std::string();
  // WC_ERR_INVALID_CHARS makes an unpaired surrogate fail instead of turning into a replacement
  // character.
  const int n = WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()),
                                    nullptr, 0, nullptr, nullptr);
  if (n <= 0) return std::string();
  std::string out(static_cast<size_t>(n), '\0');
  WideCharToMultiByte(CP_UTF8, WC_ERR_INVALID_CHARS, text.data(), static_cast<int>(text.size()), out.data(), n,
                      nullptr, nullptr);
  return out;
}

}  // namespace vx::com

/*
 * Keeps a COM server's class map and lock count, hands out class factories, and registers the
 * classes. Init must run first: it stores the map and the instance that the other calls read and
 * binds one factory to each entry. A request then goes from GetClassObject to the matching
 * factory, whose CreateInstance calls the entry's own function. Registration walks the same map,
 * and an entry can use UpdateRegistryFromResource to expand and apply a script stored in the
 * module.
 */
#include "com_module.h"

#include <oleauto.h>

#include <string>
#include <vector>

#include "registrar.h"

namespace vx::com {

STDMETHODIMP ClassFactory::QueryInterface(REFIID riid, void** object) {
  if (!object) return E_POINTER;
  if (riid == IID_IUnknown || riid == IID_IClassFactory) {
    *object = static_cast<IClassFactory*>(this);
    AddRef();
    return S_OK;
  }
  *object = nullptr;
  return E_NOINTERFACE;
}

STDMETHODIMP_(ULONG) ClassFactory::AddRef() {
  const LONG n = InterlockedIncrement(&refs_);
  // Only the step from 0 to 1 locks the module and only the step back to 0 unlocks it, so a
  // factory counts once however many references it has. It is a member of the module and is not
  // deleted at zero.
  if (n == 1) module_->Lock();
  return static_cast<ULONG>(n);
}

STDMETHODIMP_(ULONG) ClassFactory::Release() {
  const LONG n = InterlockedDecrement(&refs_);
  if (n == 0) module_->Unlock();
  return static_cast<ULONG>(n);
}

STDMETHODIMP ClassFactory::CreateInstance(IUnknown* outer, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  // An aggregated object gives its outer object only its own IUnknown.
  if (outer && riid != IID_IUnknown) return CLASS_E_NOAGGREGATION;
  try {
    return entry_->createInstance(*module_, outer, riid, object);
  } catch (...) {
    // Whatever was thrown, the caller sees an out-of-memory result; no exception may leave a COM
    // method.
    return E_OUTOFMEMORY;
  }
}

STDMETHODIMP ClassFactory::LockServer(BOOL lock) {
  if (lock) {
    module_->Lock();
  } else {
    module_->Unlock();
  }
  return S_OK;
}

bool ComModule::Init(std::span<const ObjectEntry> map, HINSTANCE instance, const GUID* libid) {
  // Binding a longer map would run past the fixed factory array. The check precedes every
  // assignment, so a refusal changes nothing.
  if (map.size() > kMaxClasses) return false;
  map_ = map;
  instance_ = instance;
  libid_ = libid;
  locks_ = 0;
  // The factories keep pointers into the map, so the caller's array must outlive their use.
  for (size_t i = 0; i < map.size(); ++i) factories_[i].Bind(this, &map_[i]);
  return true;
}

void ComModule::Term() {
  // With the map empty, GetClassObject finds no class and answers CLASS_E_CLASSNOTAVAILABLE.
  map_ = {};
  instance_ = nullptr;
  libid_ = nullptr;
}

LONG ComModule::Lock() { return InterlockedIncrement(&locks_); }

LONG ComModule::Unlock() { return InterlockedDecrement(&locks_); }

std::wstring ComModule::ModulePath() const {
  std::wstring path(MAX_PATH, L'\0');
  for (;;) {
    const DWORD n = GetModuleFileNameW(instance_, path.data(), static_cast<DWORD>(path.size()));
    if (n == 0) return std::wstring();
    // A result equal to the buffer size means the path was cut off. The buffer then doubles from
    // 260 characters up to 33280, after which the search gives up.
    if (n < path.size()) {
      path.resize(n);
      return path;
    }
    if (path.size() >= 32768) return std::wstring();
    path.resize(path.size() * 2);
  }
}

HRESULT ComModule::GetClassObject(REFCLSID clsid, REFIID riid, void** object) {
  if (!object) return E_POINTER;
  *object = nullptr;
  for (size_t i = 0; i < map_.size(); ++i) {
    // The factory's QueryInterface takes the reference, which also locks the module if it is the
    // first.
    if (*map_[i].clsid == clsid) return factories_[i].QueryInterface(riid, object);
  }
  return CLASS_E_CLASSNOTAVAILABLE;
}

HRESULT ComModule::LoadTypeLibrary(ITypeLib** lib) const {
  if (!lib) return E_POINTER;
  *lib = nullptr;
  const std::wstring path = ModulePath();
  if (path.empty()) return HRESULT_FROM_WIN32(GetLastError());
  return LoadTypeLibEx(path.c_str(), REGKIND_NONE, lib);
}

HRESULT ComModule::RegisterServer(bool withTypeLib) {
  for (const ObjectEntry& e : map_) {
    const HRESULT hr = e.updateRegistry(*this, true);
    // Registration stops at the first failure, and the entries already written stay.
    if (FAILED(hr)) return hr;
  }
  if (!withTypeLib || !libid_) return S_OK;
  ITypeLib* lib = nullptr;
  HRESULT hr = LoadTypeLibrary(&lib);
  if (FAILED(hr)) return hr;
  std::wstring path = ModulePath();
  hr = RegisterTypeLib(lib, path.data(), nullptr);
  lib->Release();
  return hr;
}

HRESULT ComModule::UnregisterServer(bool withTypeLib) {
  // Unlike registration, removal carries on after a failure so that as much as possible is
  // removed; the first error is what gets returned.
  HRESULT first = S_OK;
  if (withTypeLib && libid_) {
    ITypeLib* lib = nullptr;
    HRESULT hr = LoadTypeLibrary(&lib);
    if (SUCCEEDED(hr)) {
      TLIBATTR* attr = nullptr;
      hr = lib->GetLibAttr(&attr);
      if (SUCCEEDED(hr)) {
        // The identity comes from the loaded library's own attributes, so the version and locale
        // match what registration wrote.
        hr = UnRegisterTypeLib(attr->guid, attr->wMajorVerNum, attr->wMinorVerNum, attr->lcid, attr->syskind);
        // A type library that is not registered is not an error here.
        if (hr == TYPE_E_REGISTRYACCESS || hr == TYPE_E_LIBNOTREGISTERED) hr = S_OK;
        lib->ReleaseTLibAttr(attr);
      }
      lib->Release();
    }
    if (FAILED(hr)) first = hr;
  }
  for (const ObjectEntry& e : map_) {
    const HRESULT hr = e.updateRegistry(*this, false);
    if (FAILED(hr) && SUCCEEDED(first)) first = hr;
  }
  return first;
}

// The span points into the loaded module and owns nothing: it must not be freed, and it holds only
// while the module stays loaded.
std::span<const uint8_t> ModuleResource(HINSTANCE instance, const wchar_t* type, UINT id) {
  HRSRC res = FindResourceW(instance, MAKEINTRESOURCEW(id), type);
  if (!res) return {};
  HGLOBAL data = LoadResource(instance, res);
  const DWORD size = SizeofResource(instance, res);
  if (!data || size == 0) return {};
  const void* bytes = LockResource(data);
  if (!bytes) return {};
  return {static_cast<const uint8_t*>(bytes), size};
}

HRESULT ComModule::UpdateRegistryFromResource(UINT id, bool doRegister, std::span<const Replacement> extra) {
  const std::span<const uint8_t> script = ModuleResource(instance_, L"REGISTRY", id);
  if (script.empty()) return HRESULT_FROM_WIN32(ERROR_RESOURCE_DATA_NOT_FOUND);
  const std::string modulePath = Utf8FromWide(ModulePath());
  if (modulePath.empty()) return HRESULT_FROM_WIN32(ERROR_MOD_NOT_FOUND);
  std::vector<Replacement> replacements(extra.begin(), extra.end());
  replacements.push_back({"MODULE", modulePath});
  const ParsedScript parsed = ParseRegistryScript(
      std::string_view(reinterpret_cast<const char*>(script.data()), script.size()), replacements);
  // A script that does not parse is refused before anything is applied, so it leaves the registry
  // untouched.
  if (!parsed.ok) return HRESULT_FROM_WIN32(ERROR_INVALID_DATA);
  return ApplyRegistryScript(parsed.roots, doRegister);
}

std::string GuidText(REFGUID guid) {
  // The braced form takes 38 characters and a terminator, so 40 is enough.
  wchar_t text[40] = {};
  if (StringFromGUID2(guid, text, 40) <= 0) return std::string();
  return Utf8FromWide(text);
}

}  // namespace vx::com

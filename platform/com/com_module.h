// Module support of an in-process COM server: the module's object and lock
// counts, its object map, one cached class factory per class, and
// registration of the classes and the type library.
#pragma once

#include <windows.h>
#include <unknwn.h>

#include <span>

#include "registry_script.h"

namespace vx::com {

class ComModule;

// One class of the server.
struct ObjectEntry {
  const CLSID* clsid;
  // Registers (true) or unregisters (false) the class's registry entries.
  HRESULT (*updateRegistry)(ComModule& module, bool doRegister);
  // Makes an object; outer is the controlling unknown under aggregation, and
  // riid is then IID_IUnknown (the class factory checks that).
  HRESULT (*createInstance)(ComModule& module, IUnknown* outer, REFIID riid, void** object);
};

// Answers IClassFactory for one entry of the object map. The module keeps it;
// while anyone outside holds it the module counts as locked.
class ClassFactory final : public IClassFactory {
 public:
  ClassFactory() = default;
  ClassFactory(const ClassFactory&) = delete;
  ClassFactory& operator=(const ClassFactory&) = delete;

  void Bind(ComModule* module, const ObjectEntry* entry) {
    module_ = module;
    entry_ = entry;
  }

  STDMETHODIMP QueryInterface(REFIID riid, void** object) override;
  STDMETHODIMP_(ULONG) AddRef() override;
  STDMETHODIMP_(ULONG) Release() override;
  STDMETHODIMP CreateInstance(IUnknown* outer, REFIID riid, void** object) override;
  STDMETHODIMP LockServer(BOOL lock) override;

 private:
  ComModule* module_ = nullptr;
  const ObjectEntry* entry_ = nullptr;
  LONG refs_ = 0;
};

class ComModule {
 public:
  static constexpr size_t kMaxClasses = 4;

  // Module start: keeps the object map, the instance and the type library's
  // identifier (null: the module has none). False when the map is too long.
  bool Init(std::span<const ObjectEntry> map, HINSTANCE instance, const GUID* libid);
  // Module end.
  void Term();

  LONG Lock();
  LONG Unlock();
  LONG LockCount() const { return locks_; }

  HINSTANCE Instance() const { return instance_; }
  // The module's file path; empty when it cannot be found.
  std::wstring ModulePath() const;

  // Class-object lookup over the object map.
  HRESULT GetClassObject(REFCLSID clsid, REFIID riid, void** object);

  // Every class's registry entries, then (when asked) the type library
  // TYPELIB 1 of the module.
  HRESULT RegisterServer(bool withTypeLib);
  HRESULT UnregisterServer(bool withTypeLib);

  // Runs the registration script held as resource `id` of type "REGISTRY".
  // %MODULE% is the module's path; `extra` adds replacements of the caller.
  HRESULT UpdateRegistryFromResource(UINT id, bool doRegister, std::span<const Replacement> extra);

  // The module's type library, loaded without registering it.
  HRESULT LoadTypeLibrary(ITypeLib** lib) const;

 private:
  std::span<const ObjectEntry> map_;
  ClassFactory factories_[kMaxClasses];
  HINSTANCE instance_ = nullptr;
  const GUID* libid_ = nullptr;
  volatile LONG locks_ = 0;
};

// Reads a resource of the module as bytes; empty when it is missing.
std::span<const uint8_t> ModuleResource(HINSTANCE instance, const wchar_t* type, UINT id);

// The braced text form of a GUID, "{XXXXXXXX-...}".
std::string GuidText(REFGUID guid);

}  // namespace vx::com

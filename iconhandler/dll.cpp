// The icon handler module: its instance, its object map and the four exports
// of a self-registering in-process server.
#include <windows.h>

#include "com_module.h"
#include "guids.h"
#include "registration.h"
#include "resource.h"
#include "vx_icon_shell_ex.h"

namespace {

using vx::com::ComModule;
using vx::com::ObjectEntry;
using vx::com::Replacement;

ComModule g_module;

// Runs the same script resource for both directions, so registering and unregistering work from
// one description; doRegister picks the direction.
HRESULT UpdateRegistry(ComModule& module, bool doRegister) {
  const Replacement replacements[] = {
      {vx::icon::kClsidReplacement, vx::icon::ClsidBracedText()},
      {vx::icon::kLibidReplacement, vx::icon::LibidBracedText()},
  };
  return module.UpdateRegistryFromResource(IDR_VXICONSHELLEX, doRegister, replacements);
}

const ObjectEntry kObjectMap[] = {
    {&vx::icon::kClsidVXIconShellEx, UpdateRegistry, vx::com::CreateComObject<vx::icon::VXIconShellEx>},
};

// Turns exceptions into HRESULTs, because none may leave an exported COM function into a caller
// that cannot handle C++ exceptions. Running out of memory keeps its own code.
template <class F>
HRESULT Guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const std::bad_alloc&) {
    return E_OUTOFMEMORY;
  } catch (...) {
    return E_UNEXPECTED;
  }
}

}  // namespace

extern "C" BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) {
    // The module does nothing on thread attach or detach, so those notifications are switched off.
    DisableThreadLibraryCalls(instance);
    // Returning FALSE here makes the load of the module fail.
    return g_module.Init(kObjectMap, instance, &vx::icon::kLibidIconShellEx) ? TRUE : FALSE;
  }
  if (reason == DLL_PROCESS_DETACH) g_module.Term();
  return TRUE;
}

// COM may unload the module only on S_OK, so a lock count above zero has to answer S_FALSE.
STDAPI DllCanUnloadNow() { return g_module.LockCount() == 0 ? S_OK : S_FALSE; }

STDAPI DllGetClassObject(REFCLSID clsid, REFIID riid, LPVOID* object) {
  return Guarded([&] { return g_module.GetClassObject(clsid, riid, object); });
}

STDAPI DllRegisterServer() {
  return Guarded([] { return g_module.RegisterServer(true); });
}

STDAPI DllUnregisterServer() {
  return Guarded([] { return g_module.UnregisterServer(true); });
}

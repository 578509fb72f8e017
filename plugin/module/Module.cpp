// The module "VX Pravell.8bi": its export ENTRYPOINT (VXPravell.def) and its
// resources; the plug-in itself is the vx_plugin library.
#include <windows.h>

BOOL WINAPI DllMain(HINSTANCE instance, DWORD reason, LPVOID) {
  if (reason == DLL_PROCESS_ATTACH) DisableThreadLibraryCalls(instance);
  return TRUE;
}

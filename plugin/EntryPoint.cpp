/*
 * Runs one host call from start to end. A new VXFormat gets the persistent globals copied in from
 * the host's handle, dispatches the selector and has them copied back, even after a failure.
 * Exceptions end here as the negated code in *result.
 */
#include "EntryPoint.h"

#include <windows.h>

#include <cstring>
#include <exception>
#include <memory>
#include <new>

#include "CException.h"
#include "CallbackGuard.h"
#include "ReportError.h"
#include "VXFormat.h"
#include "platform/hostapi/win_handle.h"

FormatRecord* HostParams = nullptr;

namespace {

constexpr int32_t kLineNewGlobals = 83;
constexpr int32_t kLineModuleName = 129;
constexpr int32_t kLineBadGlobals = 141;

HMODULE g_module = nullptr;

// The host-kept persistent handle, if *data holds one of the right size.
HostHandle KeptHandle(const intptr_t* data) { return reinterpret_cast<HostHandle>(*data); }

void Run(VXFormat& format, int16_t selector, intptr_t* data, FaultScope& scope) {
  PluginGlobals& g = format.Globals();
  if (*data == 0) {
    std::memset(&g, 0, sizeof g);
    HostHandle h = WinHandleNew(sizeof(PluginGlobals));
    if (!h) RaiseError(kErrOutOfMemory, unit::kEntryPoint, kLineNewGlobals);
    *data = reinterpret_cast<intptr_t>(h);
    std::memcpy(*h, &g, sizeof g);
  } else {
    HostHandle h = KeptHandle(data);
    // A block of another size cannot be copied into PluginGlobals, so it fails the call; the host
    // receives 8501.
    if (WinHandleGetSize(h) != static_cast<int32_t>(sizeof(PluginGlobals)))
      RaiseError(kErrInternal, unit::kEntryPoint, kLineBadGlobals);
    std::memcpy(&g, *h, sizeof g);
  }
  // Looked up whenever still unknown, so a failed first lookup is retried.
  if (!g_module) {
    g_module = GetModuleHandleA(kModuleFileName);
    if (!g_module) RaiseError(kErrModuleName, unit::kEntryPoint, kLineModuleName);
  }
  format.Dispatch(selector);
  scope.Rethrow();  // a guarded procedure's error that nobody rethrew
}

// Skips a null handle, left when the first allocation failed, and one of the wrong size, which
// memcpy could overrun.
void StoreBack(const VXFormat& format, const intptr_t* data) {
  HostHandle h = KeptHandle(data);
  if (h && WinHandleGetSize(h) == static_cast<int32_t>(sizeof(PluginGlobals)))
    std::memcpy(*h, &const_cast<VXFormat&>(format).Globals(), sizeof(PluginGlobals));
}

int16_t Report(int16_t code) {
  ReportError(code);
  // The host gets positive numbers: -108 becomes 108.
  return static_cast<int16_t>(-code);
}

}  // namespace

void* ModuleInstance() { return g_module; }

extern "C" void VX_HOSTCALL ENTRYPOINT(int16_t selector, FormatRecord* params, intptr_t* data,
                                       int16_t* result) {
  HostParams = params;
  try {
    // Declared before format, so it outlives it and still takes errors raised during its
    // destruction.
    FaultScope scope;
    std::unique_ptr<VXFormat> format(new (std::nothrow) VXFormat);
    if (!format) {
      *result = Report(kErrOutOfMemory);
    } else {
      // The inner try lets StoreBack run after a failed selector. CException passes without
      // Report, as it was reported when raised or is meant to be silent.
      try {
        Run(*format, selector, data, scope);
        *result = 0;
      } catch (const CException& e) {
        *result = static_cast<int16_t>(-e.Code());
      } catch (const std::bad_alloc&) {
        *result = Report(kErrOutOfMemory);
      } catch (const std::bad_exception&) {
        *result = Report(kErrBadException);
      } catch (...) {
        *result = Report(kErrInternal);
      }
      StoreBack(*format, data);
    }
  } catch (...) {
    *result = static_cast<int16_t>(-kErrInternal);
  }
  HostParams = nullptr;
}

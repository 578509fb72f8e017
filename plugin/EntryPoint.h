// The plug-in's entry and its module-wide state.
#pragma once

#include <cstdint>

#include "platform/hostapi/host_api.h"

// The host's parameter block of the call in progress (null between calls).
extern FormatRecord* HostParams;

// The module's own instance handle (an HMODULE), looked up by its file name;
// null until found.
void* ModuleInstance();

// The file name the module looks itself up by.
inline constexpr const char kModuleFileName[] = "VX Pravell.8bi";

extern "C" void VX_HOSTCALL ENTRYPOINT(int16_t selector, FormatRecord* params, intptr_t* data,
                                       int16_t* result);

// Helpers of the icon handler's COM client tests: the module's path,
// regsvr32, registry reads, temporary files and icon bits.
#pragma once

#include <windows.h>
#include <objbase.h>

#include <cstdint>
#include <string>
#include <vector>

#include "registry_script.h"

namespace vx::icon {

// The icon handler module of the build tree.
std::wstring DllPath();
// Runs a command line and returns its exit code (~0 when it cannot start).
DWORD Run(const std::wstring& commandLine);
// regsvr32 /s [/u] on the module.
DWORD Regsvr32(bool doRegister);

HKEY Root(com::RegRoot r);
bool KeyExists(HKEY root, const std::wstring& path);
// A string value; false when it is missing.
bool Text(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& text);

// A path in the temporary folder.
std::wstring TempPath(const std::wstring& name);
bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes);
// The bits of one of an icon's bitmaps as 32-bit top-down pixels.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int n);

}  // namespace vx::icon

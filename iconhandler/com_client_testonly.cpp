/*
 * Gives the client tests plain functions over Win32 calls for processes, the registry, files and
 * bitmaps. Regsvr32 builds a quoted command line from DllPath and hands it to Run, which blocks
 * until the process ends. Most failures come back as a return value for the caller to assert on,
 * while Pixels records a test failure itself. Handles and registry keys opened here are closed
 * before the function returns.
 */
#include "com_client_testonly.h"

#include <gtest/gtest.h>

#include <algorithm>

#include "registrar.h"

namespace vx::icon {

std::wstring DllPath() {
  std::wstring p = com::WideFromUtf8(VX_ICON_DLL);
  std::replace(p.begin(), p.end(), L'/', L'\\');
  return p;
}

DWORD Run(const std::wstring& commandLine) {
  STARTUPINFOW si = {};
  si.cb = sizeof si;
  PROCESS_INFORMATION pi = {};
  // CreateProcessW may write to its command line buffer, so it gets a modifiable copy and not the
  // caller's constant string.
  std::wstring line = commandLine;
  if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &si, &pi)) return ~0u;
  WaitForSingleObject(pi.hProcess, INFINITE);
  DWORD code = ~0u;
  GetExitCodeProcess(pi.hProcess, &code);
  CloseHandle(pi.hThread);
  CloseHandle(pi.hProcess);
  return code;
}

DWORD Regsvr32(bool doRegister) {
  return Run(std::wstring(L"regsvr32.exe /s ") + (doRegister ? L"" : L"/u ") + L"\"" + DllPath() + L"\"");
}

HKEY Root(com::RegRoot r) { return r == com::RegRoot::LocalMachine ? HKEY_LOCAL_MACHINE : HKEY_CLASSES_ROOT; }

bool KeyExists(HKEY root, const std::wstring& path) {
  HKEY k = nullptr;
  if (RegOpenKeyExW(root, path.c_str(), 0, KEY_READ, &k) != ERROR_SUCCESS) return false;
  RegCloseKey(k);
  return true;
}

bool Text(HKEY root, const std::wstring& path, const wchar_t* name, std::wstring& text) {
  wchar_t buffer[1024] = {};
  // The size passed in leaves out the last element, which stays zero from the initializer, so the
  // text is terminated. A value too long for the buffer makes the call fail, and the function
  // returns false.
  DWORD size = sizeof buffer - sizeof(wchar_t);
  if (RegGetValueW(root, path.c_str(), name, RRF_RT_REG_SZ, nullptr, buffer, &size) != ERROR_SUCCESS) return false;
  text = buffer;
  return true;
}

std::wstring TempPath(const std::wstring& name) {
  wchar_t dir[MAX_PATH];
  GetTempPathW(MAX_PATH, dir);
  return std::wstring(dir) + name;
}

bool WriteBytes(const std::wstring& path, const std::vector<uint8_t>& bytes) {
  HANDLE h = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (h == INVALID_HANDLE_VALUE) return false;
  DWORD written = 0;
  // An empty vector skips the write and still succeeds, leaving an empty file. Otherwise a short
  // write counts as a failure.
  const bool ok = bytes.empty() || (WriteFile(h, bytes.data(), static_cast<DWORD>(bytes.size()), &written, nullptr) &&
                                    written == bytes.size());
  CloseHandle(h);
  return ok;
}

// The bits of one of an icon's bitmaps as 32-bit top-down pixels.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int n) {
  std::vector<uint32_t> pixels(static_cast<size_t>(n) * n);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = n;
  // A negative height asks for top-down rows, so pixel (x, y) is at index y * n + x.
  info.bmiHeader.biHeight = -n;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  EXPECT_EQ(GetDIBits(dc, bitmap, 0, static_cast<UINT>(n), pixels.data(), &info, DIB_RGB_COLORS), n);
  ReleaseDC(nullptr, dc);
  return pixels;
}

}  // namespace vx::icon

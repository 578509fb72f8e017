// VXIconShellEx: the shell's icon handler of native files. The shell hands it
// a file through IPersistFile::Load, which keeps the head of the file; then
// IExtractIconA::Extract decodes that head into a 32 x 32 and a 16 x 16 icon.
#pragma once

#include <windows.h>
#include <oaidl.h>
#include <objidl.h>
#include <shlobj.h>

#include <cstdint>
#include <memory>
#include <string>

#include "com_object.h"
#include "thumbnail.h"

// The class's own interface: dual, with no methods beyond IDispatch.
struct IVXIconShellEx : public IDispatch {};

namespace vx::icon {

class VXIconShellEx final : public IVXIconShellEx,
                            public IPersistFile,
                            public IExtractIconA,
                            public com::ComObjectRoot {
 public:
  VXIconShellEx(com::ComModule& module, IUnknown* outer);
  ~VXIconShellEx() override;

  VX_COM_FORWARD_IUNKNOWN

  // IDispatch, answered from the type library's type information.
  STDMETHODIMP GetTypeInfoCount(UINT* count) override;
  STDMETHODIMP GetTypeInfo(UINT index, LCID lcid, ITypeInfo** info) override;
  STDMETHODIMP GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID lcid, DISPID* ids) override;
  STDMETHODIMP Invoke(DISPID id, REFIID riid, LCID lcid, WORD flags, DISPPARAMS* params, VARIANT* result,
                      EXCEPINFO* exception, UINT* argError) override;

  // IPersist and IPersistFile: only Load does anything.
  STDMETHODIMP GetClassID(CLSID* clsid) override;
  STDMETHODIMP IsDirty() override;
  STDMETHODIMP Load(LPCOLESTR fileName, DWORD mode) override;
  STDMETHODIMP Save(LPCOLESTR fileName, BOOL remember) override;
  STDMETHODIMP SaveCompleted(LPCOLESTR fileName) override;
  STDMETHODIMP GetCurFile(LPOLESTR* fileName) override;

  // IExtractIconA.
  STDMETHODIMP GetIconLocation(UINT flags, PSTR iconFile, UINT iconFileSize, int* index,
                               UINT* outFlags) override;
  STDMETHODIMP Extract(PCSTR file, UINT index, HICON* large, HICON* small, UINT iconSize) override;

  // Bytes of the file kept by the last Load (0 when it failed).
  uint32_t KeptCount() const { return keptCount_; }

 private:
  void* FindInterface(REFIID riid) override;
  HRESULT TypeInfo(ITypeInfo** info);
  void ReleaseKept();
  HRESULT LoadHead(const wchar_t* fileName);
  // The icon of size n x n from the kept head, or null when nothing decodes.
  HICON MakeIcon(int n);

  std::wstring fileName_;
  std::unique_ptr<uint8_t[]> kept_;
  uint32_t keptCount_ = 0;
  ITypeInfo* typeInfo_ = nullptr;
};

// An n x n icon of the picture, centred, with the margins masked out; null
// when a GDI object cannot be made.
HICON BuildIcon(const Thumbnail& picture, int n);

}  // namespace vx::icon

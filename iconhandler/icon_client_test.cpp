// A COM client of the icon handler module, as the shell uses it: the module
// is registered with regsvr32 in the tree's Wine prefix, the class is made
// through CoCreateInstance by its CLSID, and the module is unregistered.
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <string>
#include <vector>

#include "com_module.h"
#include "guids.h"
#include "registrar.h"
#include "registration.h"
#include "com_client_testonly.h"
#include "resource.h"

namespace vx::icon {
namespace {

const wchar_t kApproved[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Shell Extensions\\Approved";
const wchar_t kForeign[] = L"{00000000-1111-2222-3333-444444444444}";

// The table writes %MODULE% where the registry has to hold the module's path, so that one entry is
// replaced by DllPath and the others are only widened.
std::wstring ExpectedData(const RegistrationRow& r) {
  const std::string data = r.data;
  return data == "%MODULE%" ? DllPath() : com::WideFromUtf8(data);
}

void ExpectRegistered() {
  for (const RegistrationRow& r : RegistrationTable()) {
    const std::wstring key = com::WideFromUtf8(r.key);
    SCOPED_TRACE(r.key);
    ASSERT_TRUE(KeyExists(Root(r.root), key));
    // A row without data stands for a key alone, and its existence has been checked already.
    if (!r.data) continue;
    const std::wstring name = r.valueName ? com::WideFromUtf8(r.valueName) : std::wstring();
    std::wstring text;
    // A null value name reads the key's default value.
    ASSERT_TRUE(Text(Root(r.root), key, r.valueName ? name.c_str() : nullptr, text));
    // The path is compared without regard to case, since Windows file names do not depend on it
    // and the registered spelling may differ.
    if (std::string(r.data) == "%MODULE%") {
      EXPECT_EQ(CompareStringOrdinal(text.c_str(), -1, DllPath().c_str(), -1, TRUE), CSTR_EQUAL) << r.key;
    } else {
      EXPECT_EQ(text, ExpectedData(r));
    }
  }
}

class Com : public testing::Test {
 protected:
  // COM is initialized once for the suite, on the thread that runs the tests. The single-threaded
  // apartment matches the class's Apartment threading model, so objects are created directly in
  // it, without a proxy.
  static void SetUpTestSuite() { ASSERT_TRUE(SUCCEEDED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))); }
  static void TearDownTestSuite() { CoUninitialize(); }
};

TEST_F(Com, ModuleCarriesItsResourcesAndExports) {
  // Loaded as data, the module can be searched for resources without running its DllMain.
  HMODULE m = LoadLibraryExW(DllPath().c_str(), nullptr, LOAD_LIBRARY_AS_DATAFILE);
  ASSERT_NE(m, nullptr);
  // The span refers to bytes inside the loaded module, so the script has to be parsed before
  // FreeLibrary below.
  const std::span<const uint8_t> script = com::ModuleResource(m, L"REGISTRY", IDR_VXICONSHELLEX);
  ASSERT_FALSE(script.empty());
  EXPECT_FALSE(com::ModuleResource(m, L"TYPELIB", 1).empty());
  wchar_t project[64] = {};
  EXPECT_GT(LoadStringW(m, IDS_PROJNAME, project, 64), 0);
  EXPECT_STREQ(project, L"bv_lib_vx_iconShellEx");

  const com::Replacement replacements[] = {
      {kClsidReplacement, ClsidBracedText()}, {kLibidReplacement, LibidBracedText()}, {"MODULE", "%MODULE%"}};
  const com::ParsedScript parsed = com::ParseRegistryScript(
      std::string_view(reinterpret_cast<const char*>(script.data()), script.size()), replacements);
  ASSERT_TRUE(parsed.ok) << parsed.error;
  // The script compiled into the module and the table the tests rely on must describe the same
  // number of entries.
  EXPECT_EQ(com::FlattenScript(parsed.roots).size(), RegistrationTable().size());
  FreeLibrary(m);

  DWORD ignored = 0;
  const DWORD size = GetFileVersionInfoSizeW(DllPath().c_str(), &ignored);
  ASSERT_GT(size, 0u);
  std::vector<uint8_t> version(size);
  ASSERT_TRUE(GetFileVersionInfoW(DllPath().c_str(), 0, size, version.data()));
  VS_FIXEDFILEINFO* fixed = nullptr;
  UINT len = 0;
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\", reinterpret_cast<void**>(&fixed), &len));
  EXPECT_EQ(fixed->dwFileVersionMS, 0x00010000u);
  EXPECT_EQ(fixed->dwFileVersionLS, 0x00000001u);
  wchar_t* text = nullptr;
  ASSERT_TRUE(VerQueryValueW(version.data(), L"\\StringFileInfo\\040904B0\\FileDescription",
                             reinterpret_cast<void**>(&text), &len));
  EXPECT_STREQ(text, L"bv_lib_vx_iconShellEx Module");
  EXPECT_TRUE(VerQueryValueW(version.data(), L"\\StringFileInfo\\040904B0\\OLESelfRegister",
                             reinterpret_cast<void**>(&text), &len));

  // A normal load this time, because the exports are to be looked up and one of them called.
  HMODULE code = LoadLibraryW(DllPath().c_str());
  ASSERT_NE(code, nullptr);
  for (const char* name : {"DllCanUnloadNow", "DllGetClassObject", "DllRegisterServer", "DllUnregisterServer"})
    EXPECT_NE(GetProcAddress(code, name), nullptr) << name;
  auto getClassObject = reinterpret_cast<HRESULT(WINAPI*)(REFCLSID, REFIID, void**)>(
      reinterpret_cast<void*>(GetProcAddress(code, "DllGetClassObject")));
  void* p = reinterpret_cast<void*>(1);
  // The interface's identifier is not a class in the object map, so the request fails and must
  // also clear the output pointer.
  EXPECT_EQ(getClassObject(kIidIVXIconShellEx, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
  EXPECT_EQ(p, nullptr);
  FreeLibrary(code);
}

TEST_F(Com, RegistersAndUnregisters) {
  // An approval of another extension, which must survive.
  ASSERT_EQ(RegSetKeyValueW(HKEY_LOCAL_MACHINE, kApproved, kForeign, REG_SZ, L"Other",
                            static_cast<DWORD>(sizeof L"Other")),
            ERROR_SUCCESS);
  ASSERT_EQ(Regsvr32(true), 0u);
  ExpectRegistered();
  const std::wstring typeLib = L"TypeLib\\" + com::WideFromUtf8(LibidBracedText()) + L"\\1.0";
  EXPECT_TRUE(KeyExists(HKEY_CLASSES_ROOT, typeLib));
  std::wstring threading;
  ASSERT_TRUE(Text(HKEY_CLASSES_ROOT, L"CLSID\\" + com::WideFromUtf8(ClsidBracedText()) + L"\\InprocServer32",
                   L"ThreadingModel", threading));
  EXPECT_EQ(threading, L"Apartment");

  // The class, made as the shell makes it.
  IUnknown* object = nullptr;
  ASSERT_EQ(CoCreateInstance(kClsidVXIconShellEx, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            S_OK);
  // GetModuleHandleW takes no reference. It finds the module because CoCreateInstance has loaded
  // it, and so also shows that the registered path led to this very file.
  HMODULE module = GetModuleHandleW(DllPath().c_str());
  ASSERT_NE(module, nullptr);
  auto canUnload =
      reinterpret_cast<HRESULT(WINAPI*)()>(reinterpret_cast<void*>(GetProcAddress(module, "DllCanUnloadNow")));
  ASSERT_NE(canUnload, nullptr);
  // The object is still held, so the module must refuse to be unloaded.
  EXPECT_EQ(canUnload(), S_FALSE);

  IDispatch* dispatch = nullptr;
  // The class's interface is dual and derives from IDispatch, so its pointer can be used as one.
  ASSERT_EQ(object->QueryInterface(kIidIVXIconShellEx, reinterpret_cast<void**>(&dispatch)), S_OK);
  ITypeInfo* info = nullptr;
  // Getting the type info from the registered module shows that its type library can be found and
  // describes this interface.
  ASSERT_EQ(dispatch->GetTypeInfo(0, 0, &info), S_OK);
  TYPEATTR* attr = nullptr;
  ASSERT_EQ(info->GetTypeAttr(&attr), S_OK);
  EXPECT_TRUE(IsEqualGUID(attr->guid, kIidIVXIconShellEx));
  EXPECT_EQ(attr->typekind, TKIND_DISPATCH);
  EXPECT_TRUE(attr->wTypeFlags & TYPEFLAG_FDUAL);
  // The attributes belong to the type info and must be handed back before it is released.
  info->ReleaseTypeAttr(attr);
  info->Release();
  LPOLESTR name = const_cast<LPOLESTR>(L"Nothing");
  DISPID id = 0;
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_NULL, &name, 1, 0, &id), DISP_E_UNKNOWNNAME);
  // The interface argument of GetIDsOfNames is reserved and has to be IID_NULL; another value is
  // refused before the name matters.
  EXPECT_EQ(dispatch->GetIDsOfNames(IID_IUnknown, &name, 1, 0, &id), DISP_E_UNKNOWNINTERFACE);
  DISPPARAMS none = {};
  EXPECT_EQ(dispatch->Invoke(1, IID_NULL, 0, DISPATCH_METHOD, &none, nullptr, nullptr, nullptr),
            DISP_E_MEMBERNOTFOUND);
  dispatch->Release();
  object->Release();
  // With both references gone the lock count is zero. COM keeps the module loaded until it is
  // asked to free unused ones, so the function pointer can still be called.
  EXPECT_EQ(canUnload(), S_OK);

  ASSERT_EQ(Regsvr32(false), 0u);
  for (const RegistrationRow& r : RegistrationTable()) {
    const std::wstring key = com::WideFromUtf8(r.key);
    // Keys marked NoRemove are shared with other software and have to survive. Rows that name a
    // value are left out of both checks below, because a missing value says nothing about its key.
    const bool kept = r.rule == com::KeyRule::NoRemove && !r.valueName;
    // Keys below the class key go with it.
    const bool belowClass = std::string(r.key).rfind("CLSID\\", 0) == 0;
    if (kept) {
      EXPECT_TRUE(KeyExists(Root(r.root), key)) << r.key;
    } else if (!r.valueName) {
      EXPECT_FALSE(KeyExists(Root(r.root), key)) << r.key << (belowClass ? " (class key)" : "");
    }
  }
  std::wstring text;
  // The Approved key stays, but the handler's own value in it must be gone while the other
  // extension's value is untouched.
  EXPECT_FALSE(Text(HKEY_LOCAL_MACHINE, kApproved, com::WideFromUtf8(ClsidBracedText()).c_str(), text));
  ASSERT_TRUE(Text(HKEY_LOCAL_MACHINE, kApproved, kForeign, text));
  EXPECT_EQ(text, L"Other");
  EXPECT_FALSE(KeyExists(HKEY_CLASSES_ROOT, typeLib));
  // Without its registration the class can no longer be found by its CLSID, even though the module
  // may still be loaded in this process.
  EXPECT_EQ(CoCreateInstance(kClsidVXIconShellEx, nullptr, CLSCTX_INPROC_SERVER, IID_IUnknown,
                             reinterpret_cast<void**>(&object)),
            REGDB_E_CLASSNOTREG);
  // Unregistering leaves this value in place, so the test deletes the entry it added.
  RegDeleteKeyValueW(HKEY_LOCAL_MACHINE, kApproved, kForeign);
}


}  // namespace
}  // namespace vx::icon

/*
 * Serves the shell in two stages joined by the kept bytes. Load reads the start of the named file
 * into memory, and Extract decodes that block anew for each size asked for, so Load has to come
 * first; with nothing kept, Extract yields null icons and S_FALSE. BuildIcon turns a decoded
 * picture into an HICON through two temporary bitmaps owned by scoped holders. The IDispatch
 * methods forward to type information that is loaded on first use and cached in the object.
 */
#include "vx_icon_shell_ex.h"

#include <algorithm>
#include <new>
#include <utility>
#include <vector>

#include "guids.h"

namespace vx::icon {
namespace {

// Scoped holders of the handles the class takes.
class FileHandle {
 public:
  explicit FileHandle(HANDLE h) : h_(h) {}
  ~FileHandle() {
    if (valid()) CloseHandle(h_);
  }
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;
  // CreateFileW reports failure as INVALID_HANDLE_VALUE and not as null, so both values count as
  // no handle.
  bool valid() const { return h_ != INVALID_HANDLE_VALUE && h_ != nullptr; }
  HANDLE get() const { return h_; }

 private:
  HANDLE h_;
};

class ScreenDC {
 public:
  ScreenDC() : dc_(GetDC(nullptr)) {}
  ~ScreenDC() {
    if (dc_) ReleaseDC(nullptr, dc_);
  }
  ScreenDC(const ScreenDC&) = delete;
  ScreenDC& operator=(const ScreenDC&) = delete;
  HDC get() const { return dc_; }

 private:
  HDC dc_;
};

class Bitmap {
 public:
  // Takes ownership of the bitmap, and accepts null so that a failed creation can be passed
  // straight in and tested through get().
  explicit Bitmap(HBITMAP b) : b_(b) {}
  ~Bitmap() {
    if (b_) DeleteObject(b_);
  }
  Bitmap(const Bitmap&) = delete;
  Bitmap& operator=(const Bitmap&) = delete;
  HBITMAP get() const { return b_; }

 private:
  HBITMAP b_;
};

// Runs the body of a COM method and turns exceptions into an HRESULT, since none may cross the COM
// boundary. With noexcept in place, one that got out would end the process, here the shell's.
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

// A compatible n x n bitmap holding a 24-bit top-down canvas; null on failure.
HBITMAP CanvasBitmap(HDC dc, int n, const std::vector<uint8_t>& canvas) {
  HBITMAP bitmap = CreateCompatibleBitmap(dc, n, n);
  if (!bitmap) return nullptr;
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  // With no bit buffer and a zero bit count, GetDIBits only fills in the header from the bitmap.
  // The fields are then overwritten to describe the canvas instead.
  if (!GetDIBits(dc, bitmap, 0, 0, nullptr, &info, DIB_RGB_COLORS)) {
    DeleteObject(bitmap);
    return nullptr;
  }
  BITMAPINFOHEADER& h = info.bmiHeader;
  h.biWidth = n;
  // A negative height marks the rows as top-down; a positive one would turn the picture upside
  // down.
  h.biHeight = -n;
  h.biPlanes = 1;
  h.biBitCount = 24;
  h.biCompression = BI_RGB;
  h.biSizeImage = 0;
  h.biClrUsed = 0;
  h.biClrImportant = 0;
  // SetDIBits returns the number of rows it set, so anything but n is a failure. It expects rows
  // padded to four bytes, which is why the canvases are built with DibStride24.
  if (SetDIBits(dc, bitmap, 0, static_cast<UINT>(n), canvas.data(), &info, DIB_RGB_COLORS) != n) {
    DeleteObject(bitmap);
    return nullptr;
  }
  return bitmap;
}

}  // namespace

VXIconShellEx::VXIconShellEx(com::ComModule& module, IUnknown* outer) : ComObjectRoot(module, outer) {}

VXIconShellEx::~VXIconShellEx() {
  if (typeInfo_) typeInfo_->Release();
}

// Each base has its own vtable pointer, so the cast must match the interface asked for. IDispatch
// and IPersist are answered by the interfaces derived from them.
void* VXIconShellEx::FindInterface(REFIID riid) {
  if (riid == kIidIVXIconShellEx || riid == IID_IDispatch) return static_cast<IVXIconShellEx*>(this);
  if (riid == IID_IPersistFile || riid == IID_IPersist) return static_cast<IPersistFile*>(this);
  if (riid == IID_IExtractIconA) return static_cast<IExtractIconA*>(this);
  return nullptr;
}

// The first call loads the type information, and the object holds that reference until its
// destructor. Callers get a reference of their own and must release it. After a failed load
// nothing is cached, so the next call tries again.
HRESULT VXIconShellEx::TypeInfo(ITypeInfo** info) {
  if (!typeInfo_) {
    ITypeLib* lib = nullptr;
    HRESULT hr = Module().LoadTypeLibrary(&lib);
    if (FAILED(hr)) return hr;
    hr = lib->GetTypeInfoOfGuid(kIidIVXIconShellEx, &typeInfo_);
    lib->Release();
    if (FAILED(hr)) return hr;
  }
  typeInfo_->AddRef();
  *info = typeInfo_;
  return S_OK;
}

STDMETHODIMP VXIconShellEx::GetTypeInfoCount(UINT* count) {
  if (!count) return E_POINTER;
  *count = 1;
  return S_OK;
}

STDMETHODIMP VXIconShellEx::GetTypeInfo(UINT index, LCID, ITypeInfo** info) {
  if (!info) return E_POINTER;
  *info = nullptr;
  if (index != 0) return DISP_E_BADINDEX;
  return TypeInfo(info);
}

STDMETHODIMP VXIconShellEx::GetIDsOfNames(REFIID riid, LPOLESTR* names, UINT count, LCID, DISPID* ids) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  const HRESULT hr = TypeInfo(&info);
  if (FAILED(hr)) return hr;
  const HRESULT result = info->GetIDsOfNames(names, count, ids);
  info->Release();
  return result;
}

STDMETHODIMP VXIconShellEx::Invoke(DISPID id, REFIID riid, LCID, WORD flags, DISPPARAMS* params,
                                   VARIANT* result, EXCEPINFO* exception, UINT* argError) {
  if (riid != IID_NULL) return DISP_E_UNKNOWNINTERFACE;
  ITypeInfo* info = nullptr;
  const HRESULT hr = TypeInfo(&info);
  if (FAILED(hr)) return hr;
  // The type information calls through the vtable of the interface it describes, so it needs
  // exactly this base pointer.
  const HRESULT r = info->Invoke(static_cast<IVXIconShellEx*>(this), id, flags, params, result, exception,
                                 argError);
  info->Release();
  return r;
}

STDMETHODIMP VXIconShellEx::GetClassID(CLSID*) { return E_NOTIMPL; }
STDMETHODIMP VXIconShellEx::IsDirty() { return E_NOTIMPL; }
STDMETHODIMP VXIconShellEx::Save(LPCOLESTR, BOOL) { return E_NOTIMPL; }
STDMETHODIMP VXIconShellEx::SaveCompleted(LPCOLESTR) { return E_NOTIMPL; }
STDMETHODIMP VXIconShellEx::GetCurFile(LPOLESTR*) { return E_NOTIMPL; }

// Pointer and count are cleared together, so that a count never outlives its block.
void VXIconShellEx::ReleaseKept() {
  kept_.reset();
  keptCount_ = 0;
}

STDMETHODIMP VXIconShellEx::Load(LPCOLESTR fileName, DWORD) {
  return Guarded([&] {
    // The previous file's bytes go first; otherwise a failed Load would leave Extract showing the
    // old file's icon.
    ReleaseKept();
    if (!fileName) {
      fileName_.clear();
      return E_FAIL;
    }
    // The name stays even when reading the head fails, and GetIconLocation then makes its own
    // attempt to open the file.
    fileName_ = fileName;
    const HRESULT hr = LoadHead(fileName);
    if (FAILED(hr)) ReleaseKept();
    return hr;
  });
}

HRESULT VXIconShellEx::LoadHead(const wchar_t* fileName) {
  FileHandle file(CreateFileW(fileName, GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                              OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return E_FAIL;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file.get(), &length) || length.QuadPart < 0) return E_FAIL;
  // A tenth of the file must fit 32 bits, so a file of 42,949,672,960 bytes or more is refused
  // below.
  const uint64_t count = KeptByteCount(static_cast<uint64_t>(length.QuadPart));
  // The codec takes a 32-bit byte count.
  if (count > UINT32_MAX || count > SIZE_MAX) return E_FAIL;
  // An empty file still gets a one-byte block, so Load succeeds with a count of 0.
  std::unique_ptr<uint8_t[]> block(new (std::nothrow) uint8_t[count ? count : 1]);
  if (!block) return E_FAIL;
  uint64_t done = 0;
  while (done < count) {
    // Reads go in pieces of at most 1 MiB, which also keeps the cast to DWORD from losing bits.
    const DWORD want = static_cast<DWORD>(std::min<uint64_t>(count - done, 1u << 20));
    DWORD got = 0;
    // Zero bytes read means the file ended early, for instance because it shrank after its size
    // was taken. Without this test the loop would never end.
    if (!ReadFile(file.get(), block.get() + done, want, &got, nullptr) || got == 0) return E_FAIL;
    done += got;
  }
  // The members change only once every byte has arrived, so a partly read head is never kept.
  kept_ = std::move(block);
  keptCount_ = static_cast<uint32_t>(count);
  return S_OK;
}

STDMETHODIMP VXIconShellEx::GetIconLocation(UINT, PSTR iconFile, UINT iconFileSize, int* index,
                                            UINT* outFlags) {
  if (!outFlags) return E_INVALIDARG;
  *outFlags = 0;
  if (iconFile && iconFileSize > 0) iconFile[0] = '\0';
  if (index) *index = 0;
  if (fileName_.empty()) return S_FALSE;
  // Opening and measuring only probe whether the file can be read; the length itself goes unused.
  FileHandle file(CreateFileW(fileName_.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                              FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid()) return S_FALSE;
  LARGE_INTEGER length;
  if (!GetFileSizeEx(file.get(), &length)) return S_FALSE;
  *outFlags = GIL_NOTFILENAME | GIL_DONTCACHE;
  // GIL_NOTFILENAME tells the shell to get the icon from Extract and not from a file, and
  // GIL_DONTCACHE keeps the result out of its icon cache.
  return S_OK;
}

STDMETHODIMP VXIconShellEx::Extract(PCSTR, UINT, HICON* large, HICON* small, UINT) {
  return Guarded([&] {
    // Both outputs are cleared before any decoding, so an exception while making the large icon
    // cannot leave the small one undefined.
    if (large) *large = nullptr;
    if (small) *small = nullptr;
    bool any = false;
    if (large) {
      *large = MakeIcon(32);
      any = any || *large;
    }
    if (small) {
      *small = MakeIcon(16);
      any = any || *small;
    }
    // Nothing decoded: the shell shows its default icon.
    return any ? S_OK : S_FALSE;
  });
}

HICON VXIconShellEx::MakeIcon(int n) {
  if (!kept_) return nullptr;
  Thumbnail picture;
  if (!DecodeThumbnail(kept_.get(), keptCount_, n, picture)) return nullptr;
  return BuildIcon(picture, n);
}

HICON BuildIcon(const Thumbnail& picture, int n) {
  // A picture larger than the icon is refused here, before the canvas code would clip it.
  if (n <= 0 || picture.cx <= 0 || picture.cy <= 0 || picture.cx > n || picture.cy > n) return nullptr;
  std::vector<uint8_t> colour, mask;
  BuildIconCanvases(picture, n, DibStride24(n), colour, mask);
  ScreenDC dc;
  if (!dc.get()) return nullptr;
  Bitmap colourBitmap(CanvasBitmap(dc.get(), n, colour));
  if (!colourBitmap.get()) return nullptr;
  Bitmap maskBitmap(CanvasBitmap(dc.get(), n, mask));
  if (!maskBitmap.get()) return nullptr;
  // fIcon chooses an icon over a cursor, which makes the hotspot fields irrelevant.
  ICONINFO info = {};
  info.fIcon = TRUE;
  info.hbmMask = maskBitmap.get();
  info.hbmColor = colourBitmap.get();
  // The icon holds copies of both bitmaps.
  return CreateIconIndirect(&info);
}

}  // namespace vx::icon

// The icon handler's class on its own: icons built from pictures, the
// interfaces it answers, aggregation, IPersistFile::Load and IExtractIconA.
#include "vx_icon_shell_ex.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <new>

#include "guids.h"

// Live bytes of array allocations, to see that kept blocks are freed.
namespace {
std::atomic<long long> g_liveArrayBytes{0};

// Puts the requested size in a 16-byte header before the block, so that CountedDelete can subtract
// the same number without being told it. The caller gets the address 16 bytes past the malloc
// result, which keeps 16-byte alignment where malloc gives it. Only the requested bytes are
// counted, not the header, and a failed allocation counts nothing.
void* CountedNew(size_t size) {
  auto* p = static_cast<size_t*>(std::malloc(size + 16));
  if (!p) return nullptr;
  *p = size;
  g_liveArrayBytes += static_cast<long long>(size);
  return reinterpret_cast<char*>(p) + 16;
}
// Steps back over the header to find both the size and the address that malloc returned. It must
// only get pointers from CountedNew; null is ignored, as delete[] requires.
void CountedDelete(void* q) {
  if (!q) return;
  auto* p = reinterpret_cast<size_t*>(static_cast<char*>(q) - 16);
  g_liveArrayBytes -= static_cast<long long>(*p);
  std::free(p);
}
}  // namespace

// These replacements hold for the whole test program. The array forms of new and delete have to be
// replaced together, since a block from CountedNew cannot go to a plain free. Single-object new is
// left alone and is not counted.
void* operator new[](size_t size) {
  if (void* p = CountedNew(size)) return p;
  throw std::bad_alloc();
}
void* operator new[](size_t size, const std::nothrow_t&) noexcept { return CountedNew(size); }
void operator delete[](void* p) noexcept { CountedDelete(p); }
void operator delete[](void* p, size_t) noexcept { CountedDelete(p); }
void operator delete[](void* p, const std::nothrow_t&) noexcept { CountedDelete(p); }

namespace vx::icon {
namespace {

// Shared by the tests that create objects directly, so they compare its lock count with a value
// read at their start and do not expect zero.
com::ComModule g_module;

// The bits of one of an icon's bitmaps as 32-bit top-down pixels.
std::vector<uint32_t> Pixels(HBITMAP bitmap, int n) {
  std::vector<uint32_t> pixels(static_cast<size_t>(n) * n);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = n;
  // The negative height makes GetDIBits return the top row first, which lets CheckIcon index with
  // y * n + x.
  info.bmiHeader.biHeight = -n;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(n), pixels.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  EXPECT_EQ(rows, n);
  return pixels;
}

// Makes a picture whose colour tells its position, so a shifted, flipped or channel-swapped copy
// shows up. Pixel (2, 1) has blue 10 + 14 = 24, green 20 + 5 = 25 and red 200 - 3 = 197. At the
// sizes used here no channel wraps or reaches zero, so a picture pixel also differs from the black
// around it.
Thumbnail Picture(int cx, int cy) {
  Thumbnail t;
  t.cx = cx;
  t.cy = cy;
  for (int y = 0; y < cy; ++y) {
    for (int x = 0; x < cx; ++x) {
      t.bgr.push_back(static_cast<uint8_t>(10 + x * 7));   // blue
      t.bgr.push_back(static_cast<uint8_t>(20 + y * 5));   // green
      t.bgr.push_back(static_cast<uint8_t>(200 - x - y));  // red
    }
  }
  return t;
}

// Checks an icon's colour and mask bits against the picture at its placement.
void CheckIcon(HICON icon, const Thumbnail& t, int n) {
  ASSERT_NE(icon, nullptr);
  ICONINFO info = {};
  ASSERT_TRUE(GetIconInfo(icon, &info));
  EXPECT_TRUE(info.fIcon);
  const std::vector<uint32_t> colour = Pixels(info.hbmColor, n);
  const std::vector<uint32_t> mask = Pixels(info.hbmMask, n);
  // GetIconInfo creates both bitmaps for the caller, so they are deleted here. The pixel copies
  // are taken first, and later assertions can return early without leaking them.
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  const IconPlacement d = PlaceInIcon(t.cx, t.cy, n);
  int masked = 0;
  for (int y = 0; y < n; ++y) {
    for (int x = 0; x < n; ++x) {
      const bool inside = x >= d.x0 && x < d.x1 && y >= d.y0 && y < d.y1;
      // The top byte is dropped before comparing, so whatever GetDIBits leaves there has no
      // influence on the result.
      const uint32_t c = colour[y * n + x] & 0xFFFFFF;
      const uint32_t m = mask[y * n + x] & 0xFFFFFF;
      if (inside) {
        // Picture rows are packed with three bytes per pixel and no padding. In a picture 11
        // pixels wide, the pixel at column 1 of row 2 starts at byte (2 x 11 + 1) x 3 = 69.
        const uint8_t* p = &t.bgr[(static_cast<size_t>(y - d.y0) * t.cx + (x - d.x0)) * 3];
        ASSERT_EQ(c, p[0] | p[1] << 8 | p[2] << 16) << x << "," << y;
        // A black mask pixel lets the icon's colour show and a white one keeps the background.
        // Outside the picture the colour must also be black, because it is combined with the
        // background there.
        ASSERT_EQ(m, 0u) << x << "," << y;
      } else {
        ASSERT_EQ(c, 0u) << x << "," << y;
        ASSERT_EQ(m, 0xFFFFFFu) << x << "," << y;
        ++masked;
      }
    }
  }
  // Ties the placement to the picture's real size, so it can be neither scaled nor cut. For 32 x
  // 11 in 32 this leaves 1024 - 352 = 672 masked pixels.
  EXPECT_EQ(masked, n * n - t.cx * t.cy);
}

TEST(BuildIcon, WideTallAndSquarePictures) {
  const struct {
    int cx, cy, n;
  } cases[] = {{32, 11, 32}, {11, 32, 32}, {32, 32, 32}, {16, 5, 16}, {5, 16, 16}, {16, 16, 16}, {1, 32, 32}};
  for (const auto& c : cases) {
    SCOPED_TRACE(testing::Message() << c.cx << " x " << c.cy << " in " << c.n);
    const Thumbnail t = Picture(c.cx, c.cy);
    HICON icon = BuildIcon(t, c.n);
    CheckIcon(icon, t, c.n);
    DestroyIcon(icon);
  }
}

TEST(BuildIcon, RefusesPicturesThatDoNotFit) {
  EXPECT_EQ(BuildIcon(Picture(33, 10), 32), nullptr);
  EXPECT_EQ(BuildIcon(Thumbnail{}, 32), nullptr);
  Thumbnail shortBuffer = Picture(16, 16);
  // A 16 x 16 picture needs 16 x 16 x 3 = 768 bytes, so with 100 the buffer ends within the third
  // row. The test accepts either a null handle or an icon.
  shortBuffer.bgr.resize(100);
  HICON icon = BuildIcon(shortBuffer, 16);  // an icon of the empty canvas, never an overrun
  if (icon) DestroyIcon(icon);
}

// A fresh object, not aggregated.
struct Object {
  // Creates the object through IUnknown and then asks for the two interfaces the tests use. Each
  // of the three pointers holds its own reference, and the destructor gives back each one that was
  // obtained.
  Object() {
    void* p = nullptr;
    EXPECT_EQ(com::CreateComObject<VXIconShellEx>(g_module, nullptr, IID_IUnknown, &p), S_OK);
    unknown = static_cast<IUnknown*>(p);
    unknown->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist));
    unknown->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&extract));
  }
  ~Object() {
    if (persist) persist->Release();
    if (extract) extract->Release();
    unknown->Release();
  }
  // Goes from the interface pointer down to the class, to reach KeptCount, which the tests do not
  // get through a COM interface. It needs persist to be set.
  VXIconShellEx* self() { return static_cast<VXIconShellEx*>(persist); }
  IUnknown* unknown = nullptr;
  IPersistFile* persist = nullptr;
  IExtractIconA* extract = nullptr;
};

TEST(VXIconShellExClass, AnswersItsInterfacesWithOneIdentity) {
  const LONG locks = g_module.LockCount();
  {
    Object o;
    // A living object holds one lock on its module. The inner scope ends its life before the count
    // is compared again below.
    EXPECT_EQ(g_module.LockCount(), locks + 1);
    for (const IID* iid : {&IID_IUnknown, &kIidIVXIconShellEx, &IID_IDispatch, &IID_IPersistFile, &IID_IPersist,
                           &IID_IExtractIconA}) {
      IUnknown* p = nullptr;
      ASSERT_EQ(o.unknown->QueryInterface(*iid, reinterpret_cast<void**>(&p)), S_OK);
      // COM identifies an object by the pointer it returns for IUnknown, so the answer has to be
      // the same whichever interface is asked.
      IUnknown* identity = nullptr;
      ASSERT_EQ(p->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
      EXPECT_EQ(identity, o.unknown);
      identity->Release();
      p->Release();
    }
    // Starting from a non-null value shows that a failed query clears the output pointer.
    void* p = reinterpret_cast<void*>(1);
    EXPECT_EQ(o.unknown->QueryInterface(IID_IClassFactory, &p), E_NOINTERFACE);
    EXPECT_EQ(p, nullptr);
    EXPECT_EQ(o.unknown->QueryInterface(IID_IUnknown, nullptr), E_POINTER);
    UINT count = 0;
    IDispatch* dispatch = nullptr;
    ASSERT_EQ(o.unknown->QueryInterface(IID_IDispatch, reinterpret_cast<void**>(&dispatch)), S_OK);
    EXPECT_EQ(dispatch->GetTypeInfoCount(&count), S_OK);
    EXPECT_EQ(count, 1u);
    ITypeInfo* info = nullptr;
    // The object reports one type info, so 0 is the only valid index and 1 is the first one out of
    // range.
    EXPECT_EQ(dispatch->GetTypeInfo(1, 0, &info), DISP_E_BADINDEX);
    dispatch->Release();
  }
  EXPECT_EQ(g_module.LockCount(), locks);
}

// An outer object that counts the references its inner object forwards.
class Outer final : public IUnknown {
 public:
  STDMETHODIMP QueryInterface(REFIID riid, void** p) override {
    if (riid == IID_IUnknown) {
      *p = this;
      AddRef();
      return S_OK;
    }
    return inner->QueryInterface(riid, p);
  }
  STDMETHODIMP_(ULONG) AddRef() override { return ++refs; }
  STDMETHODIMP_(ULONG) Release() override { return --refs; }
  // The inner object's own IUnknown, set after creation. Its references are counted apart from
  // those of the outer object.
  IUnknown* inner = nullptr;
  ULONG refs = 1;
};

TEST(VXIconShellExClass, AggregatedObjectDelegatesToItsOuter) {
  const LONG locks = g_module.LockCount();
  Outer outer;
  void* p = nullptr;
  // The result is the inner object's private IUnknown. Other interfaces of the aggregate send
  // their AddRef, Release and QueryInterface calls to the outer object.
  ASSERT_EQ(com::CreateComObject<VXIconShellEx>(g_module, &outer, IID_IUnknown, &p), S_OK);
  outer.inner = static_cast<IUnknown*>(p);
  IPersistFile* persist = nullptr;
  ASSERT_EQ(outer.QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&persist)), S_OK);
  EXPECT_EQ(outer.refs, 2u);  // the interface's reference is the outer object's
  IUnknown* identity = nullptr;
  ASSERT_EQ(persist->QueryInterface(IID_IUnknown, reinterpret_cast<void**>(&identity)), S_OK);
  // Asking an inner interface for IUnknown has to lead to the outer object; otherwise the
  // aggregate would show two identities.
  EXPECT_EQ(identity, &outer);
  identity->Release();
  persist->Release();
  EXPECT_EQ(outer.refs, 1u);
  // This drops the last reference on the inner object's own count, which destroys it and gives
  // back its module lock.
  EXPECT_EQ(outer.inner->Release(), 0u);
  EXPECT_EQ(g_module.LockCount(), locks);
}

TEST(VXIconShellExClass, ClassFactoryRefusesAggregationForOtherInterfaces) {
  const com::ObjectEntry map[] = {{&kClsidVXIconShellEx, nullptr, com::CreateComObject<VXIconShellEx>}};
  // A module of its own, so the lock counts below can be stated exactly. Its map has no registry
  // function, since nothing is registered here.
  com::ComModule module;
  ASSERT_TRUE(module.Init(map, nullptr, nullptr));
  IClassFactory* factory = nullptr;
  ASSERT_EQ(module.GetClassObject(kClsidVXIconShellEx, IID_IClassFactory, reinterpret_cast<void**>(&factory)),
            S_OK);
  EXPECT_EQ(module.LockCount(), 1);  // a held factory keeps the module
  Outer outer;
  void* p = reinterpret_cast<void*>(1);
  // While aggregating, the creator may ask only for IUnknown, because it needs the inner object's
  // private one.
  EXPECT_EQ(factory->CreateInstance(&outer, IID_IPersistFile, &p), CLASS_E_NOAGGREGATION);
  EXPECT_EQ(p, nullptr);
  EXPECT_EQ(factory->CreateInstance(nullptr, IID_IExtractIconA, &p), S_OK);
  EXPECT_EQ(module.LockCount(), 2);
  static_cast<IUnknown*>(p)->Release();
  // The factory and the created object made the count 2, and releasing the object brought it to 1.
  // LockServer adds one more, so it reads 2 again; unlocking and releasing the factory then take
  // it to 0.
  EXPECT_EQ(factory->LockServer(TRUE), S_OK);
  EXPECT_EQ(module.LockCount(), 2);
  EXPECT_EQ(factory->LockServer(FALSE), S_OK);
  factory->Release();
  EXPECT_EQ(module.LockCount(), 0);
  const CLSID other = {0x12345678, 1, 2, {3, 4, 5, 6, 7, 8, 9, 10}};
  EXPECT_EQ(module.GetClassObject(other, IID_IClassFactory, &p), CLASS_E_CLASSNOTAVAILABLE);
}

// A file in the temporary folder, deleted at the end.
class TempFile {
 public:
  TempFile(const std::wstring& name, size_t size) {
    wchar_t dir[MAX_PATH];
    GetTempPathW(MAX_PATH, dir);
    path_ = std::wstring(dir) + name;
    HANDLE h = CreateFileW(path_.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, FILE_ATTRIBUTE_NORMAL, nullptr);
    EXPECT_NE(h, INVALID_HANDLE_VALUE);
    std::vector<uint8_t> bytes(size);
    for (size_t i = 0; i < size; ++i) bytes[i] = static_cast<uint8_t>(i * 31);
    DWORD written = 0;
    // With size 0 nothing is written, and CREATE_ALWAYS has already left an empty file.
    if (size) WriteFile(h, bytes.data(), static_cast<DWORD>(size), &written, nullptr);
    CloseHandle(h);
  }
  ~TempFile() { DeleteFileW(path_.c_str()); }
  const wchar_t* path() const { return path_.c_str(); }

 private:
  std::wstring path_;
};

TEST(VXIconShellExClass, LoadKeepsTheHeadOfTheFile) {
  // The expected counts follow a tenth of the file, but at least 65536 bytes and never more than
  // the file has. For 700000 bytes the tenth, 70000, is above that minimum; 65535 bytes are kept
  // whole.
  const struct {
    size_t size, kept;
  } cases[] = {{0, 0}, {65535, 65535}, {65536, 65536}, {700000, 70000}, {1000000, 100000}};
  Object o;
  for (const auto& c : cases) {
    TempFile f(L"vx-icon-kept.qrf", c.size);
    EXPECT_EQ(o.persist->Load(f.path(), STGM_READ), S_OK) << c.size;
    EXPECT_EQ(o.self()->KeptCount(), c.kept) << c.size;
  }
  // A failed Load must also drop what the last successful one kept, here the 100000 bytes of the
  // final case.
  EXPECT_EQ(o.persist->Load(nullptr, STGM_READ), E_FAIL);
  EXPECT_EQ(o.self()->KeptCount(), 0u);
  EXPECT_EQ(o.persist->Load(L"C:\\no such folder\\none.qrf", STGM_READ), E_FAIL);
  EXPECT_EQ(o.self()->KeptCount(), 0u);
}

TEST(VXIconShellExClass, LoadingAgainFreesTheFirstBlock) {
  TempFile f(L"vx-icon-twice.qrf", 1000000);
  Object o;
  ASSERT_EQ(o.persist->Load(f.path(), STGM_READ), S_OK);
  // Measured after the first load, so one kept block is part of the baseline. The twenty further
  // loads have to leave the total unchanged, which fails if any of them keeps the old block.
  const long long live = g_liveArrayBytes;
  for (int i = 0; i < 20; ++i) ASSERT_EQ(o.persist->Load(f.path(), STGM_READ), S_OK);
  EXPECT_EQ(g_liveArrayBytes, live);
  EXPECT_EQ(o.persist->Load(L"C:\\none.qrf", STGM_READ), E_FAIL);
  // The failed load frees the kept block, a tenth of 1000000 bytes, and allocates no other that
  // stays.
  EXPECT_EQ(g_liveArrayBytes, live - 100000);
}

TEST(VXIconShellExClass, WideNamesOutsideTheCodePage) {
  // The name mixes Cyrillic and CJK characters, which a conversion to an ANSI code page could
  // lose; opening the file then depends on the wide name being kept.
  TempFile f(L"\u0424\u0430\u0439\u043b-\u56fe\u50cf-\u753b\u50cf.qrf", 70000);
  Object o;
  ASSERT_EQ(o.persist->Load(f.path(), STGM_READ), S_OK);
  // A tenth of 70000 is 7000, below the minimum, so 65536 bytes are kept.
  EXPECT_EQ(o.self()->KeptCount(), 65536u);
  UINT flags = 0;
  EXPECT_EQ(o.extract->GetIconLocation(0, nullptr, 0, nullptr, &flags), S_OK);
  EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
}

TEST(VXIconShellExClass, GetIconLocation) {
  Object o;
  // Buffer, index and flags start with values that differ from the expected results, so the checks
  // show that the call wrote them.
  char buffer[8] = "xxxxxxx";
  int index = 7;
  UINT flags = 5;
  EXPECT_EQ(o.extract->GetIconLocation(0, buffer, sizeof buffer, &index, nullptr), E_INVALIDARG);
  // Nothing loaded: the default icon, with the buffer and index written.
  EXPECT_EQ(o.extract->GetIconLocation(0, buffer, sizeof buffer, &index, &flags), S_FALSE);
  EXPECT_STREQ(buffer, "");
  EXPECT_EQ(index, 0);
  EXPECT_EQ(flags, 0u);
  {
    TempFile f(L"vx-icon-location.qrf", 100);
    ASSERT_EQ(o.persist->Load(f.path(), STGM_READ), S_OK);
    buffer[0] = 'x';
    index = 7;
    EXPECT_EQ(o.extract->GetIconLocation(0, buffer, sizeof buffer, &index, &flags), S_OK);
    // GIL_NOTFILENAME tells the shell to get the icon from Extract and not from a file location,
    // and GIL_DONTCACHE tells it not to keep the result in its cache.
    EXPECT_EQ(flags, static_cast<UINT>(GIL_NOTFILENAME | GIL_DONTCACHE));
    EXPECT_STREQ(buffer, "");
    EXPECT_EQ(index, 0);
    EXPECT_EQ(o.extract->GetIconLocation(0, nullptr, 0, nullptr, &flags), S_OK);
  }
  // The file is gone.
  EXPECT_EQ(o.extract->GetIconLocation(0, buffer, sizeof buffer, &index, &flags), S_FALSE);
}

TEST(VXIconShellExClass, ExtractWithoutAPictureGivesTheDefaultIcon) {
  TempFile f(L"vx-icon-foreign.qrf", 5000);
  Object o;
  // Non-null start values show that Extract clears both handles when it has no icon to give.
  HICON large = reinterpret_cast<HICON>(1), small = reinterpret_cast<HICON>(1);
  // The size argument carries the large icon's size in its low word and the small one's in its
  // high word: 0x0020 = 32 and 0x0010 = 16.
  EXPECT_EQ(o.extract->Extract("", 0, &large, &small, 0x00100020), S_FALSE);  // nothing loaded
  EXPECT_EQ(large, nullptr);
  EXPECT_EQ(small, nullptr);
  ASSERT_EQ(o.persist->Load(f.path(), STGM_READ), S_OK);
  large = small = reinterpret_cast<HICON>(1);
  EXPECT_EQ(o.extract->Extract("", 0, &large, &small, 0x00100020), S_FALSE);
  EXPECT_EQ(large, nullptr);
  EXPECT_EQ(small, nullptr);
  // Both output pointers may be null, and the answer is still S_FALSE.
  EXPECT_EQ(o.extract->Extract("", 0, nullptr, nullptr, 0), S_FALSE);
  EXPECT_EQ(o.extract->Extract(nullptr, 0, &large, nullptr, 0), S_FALSE);
}

TEST(VXIconShellExClass, PersistFileRest) {
  Object o;
  CLSID clsid;
  LPOLESTR name = nullptr;
  EXPECT_EQ(o.persist->GetClassID(&clsid), E_NOTIMPL);
  EXPECT_EQ(o.persist->IsDirty(), E_NOTIMPL);
  EXPECT_EQ(o.persist->Save(L"x", TRUE), E_NOTIMPL);
  EXPECT_EQ(o.persist->SaveCompleted(L"x"), E_NOTIMPL);
  EXPECT_EQ(o.persist->GetCurFile(&name), E_NOTIMPL);
}

}  // namespace
}  // namespace vx::icon

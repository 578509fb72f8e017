/*
 * Plays the host application for a file-format plug-in: it loads the module, fills the parameter
 * block, calls the selectors in order and moves pixels between the plug-in's buffer and a
 * Document. Open and Save each start from a fresh record, open the file and run their sequence
 * through Call. During it the plug-in calls back into HostCallbacks, where AdvanceState copies the
 * band that the record describes. The callbacks find the host through g_current, and reading_ or
 * writing_ tells them which way pixels flow. Calls, hand-overs and messages are kept for the tests
 * to inspect.
 */
#include "test_host.h"

#include <cstdlib>
#include <cstring>

#include "platform/hostapi/win_handle.h"

// The storage behind a HostBufferID. It stays at one address until FreeBuffer, so locking needs no
// count.
struct HostBufferRecord {
  std::vector<char> bytes;
};

namespace {

// The callbacks carry no context argument, so they reach their host here. The constructor sets it
// and the destructor clears it; with two hosts alive, the one made last would receive the
// callbacks.
TestHost* g_current = nullptr;

const char kMainWindowClass[] = "Photoshop";

LRESULT CALLBACK MainWindowProc(HWND hwnd, UINT msg, WPARAM wp, LPARAM lp) {
  return DefWindowProcA(hwnd, msg, wp, lp);
}

// Both ends of the plane range are included: with 3 planes, 0 to 2 passes and 0 to 3 does not.
bool ValidPlanes(const FormatRecord& r, int planes) {
  return r.loPlane >= 0 && r.loPlane <= r.hiPlane && r.hiPlane < planes;
}

}  // namespace

// The callbacks of the parameter block.
struct HostCallbacks {
  // The poll is counted before the comparison: with abortAfterPolls at 2, the first two polls
  // answer no and the third yes. Zero aborts at the first poll, a negative value never.
  static uint8_t VX_HOSTCALL TestAbort() {
    TestHost* h = g_current;
    ++h->abortPolls;
    return h->faults.abortAfterPolls >= 0 && h->abortPolls > h->faults.abortAfterPolls;
  }
  static void VX_HOSTCALL Progress(int32_t done, int32_t total) {
    g_current->progress.emplace_back(done, total);
  }
  // The hand-over is recorded before it is checked, so refused ones show up in handovers too. With
  // neither reading_ nor writing_ set, the call is only recorded and succeeds.
  static int16_t VX_HOSTCALL AdvanceState() {
    TestHost* h = g_current;
    const FormatRecord& r = h->record_;
    h->handovers.push_back({r.theRect, r.loPlane, r.hiPlane, r.colBytes, r.rowBytes, r.planeBytes});
    bool ok = true;
    if (h->reading_) ok = h->ReceiveBand(h->reading_);
    if (h->writing_) ok = h->SupplyBand(*h->writing_);
    return ok ? kHostNoError : -1;
  }
  // Draws interleaved 8-bit RGB pixel maps (what the plug-in's views show)
  // into the device context; other layouts are accepted and not drawn.
  static int16_t VX_HOSTCALL DisplayPixels(const PSPixelMap* source, const HostRect32* rect, int32_t row,
                                           int32_t col, void* dc) {
    if (!source || !rect || !source->baseAddr || source->colBytes != 3 || source->planeBytes != 1)
      return kHostNoError;
    const int32_t w = rect->right - rect->left, h = rect->bottom - rect->top;
    if (w <= 0 || h <= 0 || rect->left < 0 || rect->top < 0 || rect->right > source->bounds.right ||
        rect->bottom > source->bounds.bottom)
      return kHostNoError;
    // Bitmap rows must fill a multiple of four bytes: 5 pixels need 15 and take 16.
    const int32_t stride = (w * 3 + 3) & ~3;
    std::vector<uint8_t> bgr(static_cast<size_t>(stride) * h);
    for (int32_t y = 0; y < h; ++y)
      for (int32_t x = 0; x < w; ++x) {
        // baseAddr is taken as pixel (0, 0) of the map, so the rectangle's top and left are added
        // to reach its first pixel.
        const auto* p = static_cast<const uint8_t*>(source->baseAddr) +
                        static_cast<ptrdiff_t>(rect->top + y) * source->rowBytes + (rect->left + x) * 3;
        uint8_t* q = &bgr[static_cast<size_t>(y) * stride + static_cast<size_t>(x) * 3];
        // A 24-bit Windows bitmap stores blue first, the map red first.
        q[0] = p[2], q[1] = p[1], q[2] = p[0];
      }
    BITMAPINFO bi{};
    bi.bmiHeader.biSize = sizeof bi.bmiHeader;
    bi.bmiHeader.biWidth = w;
    // A negative height marks the rows as top-down, the order in which they were copied.
    bi.bmiHeader.biHeight = -h;
    bi.bmiHeader.biPlanes = 1;
    bi.bmiHeader.biBitCount = 24;
    SetDIBitsToDevice(static_cast<HDC>(dc), col, row, static_cast<DWORD>(w), static_cast<DWORD>(h), 0, 0, 0,
                      static_cast<UINT>(h), bgr.data(), &bi, DIB_RGB_COLORS);
    return kHostNoError;
  }
  static void VX_HOSTCALL ProcessEvent(void*) {}
  // Converts the components in place, to RGB only; other requests and unknown source spaces get
  // -1.
  static int16_t VX_HOSTCALL ColorServices(ColorServicesInfo* info) {
    if (!info || info->selector != kColorSelectorConvert || info->resultSpace != kSpaceRGB) return -1;
    int16_t* c = info->colorComponents;
    switch (info->sourceSpace) {
      case kSpaceRGB:
        break;
      case kSpaceGray:
        c[1] = c[2] = c[0];
        break;
      case kSpaceCMYK: {
        int k = c[3];
        // Here 0 is no ink and 255 full ink. Cyan 55 with black 0 gives red 200; with black 55 it
        // gives 200 * 200 / 255 = 156.
        for (int i = 0; i < 3; ++i) c[i] = static_cast<int16_t>((255 - c[i]) * (255 - k) / 255);
        break;
      }
      case kSpaceLab:
        c[1] = c[2] = c[0];  // lightness only: enough for a preview
        break;
      default:
        return -1;
    }
    return kHostNoError;
  }
  static int16_t VX_HOSTCALL AllocateBuffer(int32_t size, HostBufferID* id) {
    TestHost* h = g_current;
    // Refused requests count as well. With refuseBuffersFrom at 3, the first two calls are served
    // and the third and later ones fail; 0 turns the fault off.
    ++h->bufferAllocations;
    *id = nullptr;
    if (size < 0 || (h->faults.refuseBuffersFrom > 0 && h->bufferAllocations >= h->faults.refuseBuffersFrom))
      return kHostMemoryFull;
    auto* b = new HostBufferRecord;
    // A request for zero bytes still gets one, so that locking it yields a usable pointer. The
    // content starts as zeros.
    b->bytes.assign(static_cast<size_t>(size > 0 ? size : 1), 0);
    *id = b;
    ++h->liveBuffers;
    return kHostNoError;
  }
  static char* VX_HOSTCALL LockBuffer(HostBufferID id, uint8_t) { return id ? id->bytes.data() : nullptr; }
  static void VX_HOSTCALL UnlockBuffer(HostBufferID) {}
  static void VX_HOSTCALL FreeBuffer(HostBufferID id) {
    if (!id) return;
    delete id;
    --g_current->liveBuffers;
  }
  // A fixed answer of 256 MB, independent of the live buffers and of the refusal fault.
  static int32_t VX_HOSTCALL BufferSpace() { return 256 << 20; }
  static HostHandle VX_HOSTCALL NewHandle(int32_t size) { return WinHandleNew(size); }
  static void VX_HOSTCALL DisposeHandle(HostHandle h) { WinHandleDispose(h); }
  static int32_t VX_HOSTCALL GetHandleSize(HostHandle h) { return WinHandleGetSize(h); }
  static int16_t VX_HOSTCALL SetHandleSize(HostHandle h, int32_t size) { return WinHandleSetSize(h, size); }
  static char* VX_HOSTCALL LockHandle(HostHandle h, uint8_t moveHigh) { return WinHandleLock(h, moveHigh); }
  static void VX_HOSTCALL UnlockHandle(HostHandle h) { WinHandleUnlock(h); }
};

// The window and both procedure tables must exist before ResetRecord, which puts the window handle
// and the tables' addresses into the record. The window is created without being shown, as an
// owner for the plug-in's dialogs.
TestHost::TestHost() {
  g_current = this;
  WNDCLASSA wc{};
  wc.lpfnWndProc = MainWindowProc;
  wc.hInstance = GetModuleHandleA(nullptr);
  wc.lpszClassName = kMainWindowClass;
  // The result is not checked: after an earlier host in the same process the class is already
  // registered, and the window can still be created from it.
  RegisterClassA(&wc);
  mainWindow_ = CreateWindowExA(0, kMainWindowClass, "Test host", WS_OVERLAPPEDWINDOW, 0, 0, 1024, 768,
                                nullptr, nullptr, wc.hInstance, nullptr);
  watcher_ = std::make_unique<DialogWatcher>(GetCurrentThreadId());
  bufferProcs_ = {kBufferProcsVersion, kBufferProcsCount, HostCallbacks::AllocateBuffer,
                  HostCallbacks::LockBuffer, HostCallbacks::UnlockBuffer, HostCallbacks::FreeBuffer,
                  HostCallbacks::BufferSpace};
  handleProcs_ = {kHandleProcsVersion, kHandleProcsCount, HostCallbacks::NewHandle,
                  HostCallbacks::DisposeHandle, HostCallbacks::GetHandleSize, HostCallbacks::SetHandleSize,
                  HostCallbacks::LockHandle, HostCallbacks::UnlockHandle};
  ResetRecord();
}

// The watcher goes first, while the window still exists. g_current is cleared last, so a callback
// made while the module unloads would still find the host.
TestHost::~TestHost() {
  watcher_.reset();
  WinHandleDispose(descriptorParams_.descriptor);
  CloseDecoy();
  if (module_) FreeLibrary(module_);
  if (mainWindow_) DestroyWindow(mainWindow_);
  g_current = nullptr;
}

TestHost* TestHost::Current() { return g_current; }

bool TestHost::Load(const std::string& modulePath, std::string* error) {
  module_ = LoadLibraryA(modulePath.c_str());
  if (!module_) {
    *error = "cannot load " + modulePath + " (error " + std::to_string(GetLastError()) + ")";
    return false;
  }
  entry_ = reinterpret_cast<PluginEntryProc>(
      reinterpret_cast<void*>(GetProcAddress(module_, "ENTRYPOINT")));
  if (!entry_) {
    *error = "no ENTRYPOINT export";
    return false;
  }
  // The order matters: the check reads the properties that ReadPiPL has just stored, and is
  // skipped when reading fails.
  if (!ReadPiPL(module_, &pipl_, error) || !CheckFormatPiPL(pipl_, error)) return false;
  // Reads up to the zero byte, whose presence CheckFormatPiPL has just established.
  std::string name(reinterpret_cast<const char*>(pipl_.Get("wx86").data()));
  if (name != "ENTRYPOINT") {
    *error = "PiPL names entry " + name;
    return false;
  }
  return true;
}

// Puts the record back to zeros and wires it up again. data_ and the descriptor handle are left
// alone, so what the plug-in keeps there carries over from one sequence to the next.
void TestHost::ResetRecord() {
  HostHandle keep = descriptorParams_.descriptor;
  record_ = FormatRecord{};
  record_.abortProc = HostCallbacks::TestAbort;
  record_.progressProc = HostCallbacks::Progress;
  record_.advanceState = HostCallbacks::AdvanceState;
  record_.displayPixels = HostCallbacks::DisplayPixels;
  record_.processEvent = HostCallbacks::ProcessEvent;
  record_.colorServices = HostCallbacks::ColorServices;
  record_.bufferProcs = &bufferProcs_;
  record_.handleProcs = &handleProcs_;
  // No file is open yet; Open and Save put their fork here and restore this value at the end. A
  // selector called on its own sees the invalid handle.
  record_.dataFork = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  record_.fileSpec = &fileSpec_;
  platform_.hwnd = reinterpret_cast<intptr_t>(mainWindow_);
  record_.platformData = &platform_;
  descriptorParams_.descriptorParametersVersion = kDescriptorParametersVersion;
  descriptorParams_.readDescriptorProcs = HostReadDescriptorSuite();
  descriptorParams_.writeDescriptorProcs = HostWriteDescriptorSuite();
  descriptorParams_.descriptor = keep;
  record_.descriptorParameters = &descriptorParams_;
  ApplyFaults();
}

// Only takes suites away. A fault switched on acts from the next Call, but one switched off acts
// only once ResetRecord has put the pointer back, that is at the next Open or Save.
void TestHost::ApplyFaults() {
  if (faults.noBufferSuite) record_.bufferProcs = nullptr;
  if (faults.noHandleSuite) record_.handleProcs = nullptr;
  if (faults.noDescriptorSuite) record_.descriptorParameters = nullptr;
  if (faults.noAdvanceState) record_.advanceState = nullptr;
  descriptorParams_.playInfo = playInfo;
  record_.canUseICCProfiles = canUseICCProfiles;
}

// The host owns the descriptor handle, so the old one is disposed before it is replaced. Null
// leaves the plug-in without a descriptor.
void TestHost::SetDescriptor(const Descriptor* d) {
  WinHandleDispose(descriptorParams_.descriptor);
  descriptorParams_.descriptor = d ? NewDescriptorHandle(*d) : nullptr;
}

// Reads the same field that SetDescriptor fills, so until the plug-in changes it the answer is the
// scripted descriptor.
bool TestHost::WrittenDescriptor(Descriptor* out) const {
  return DescriptorFromHandle(descriptorParams_.descriptor, out);
}

int16_t TestHost::Call(int16_t selector) {
  ApplyFaults();
  // A nonzero start value, so that an entry point that stores no result is not taken for a
  // success.
  int16_t result = 0x7FFF;
  entry_(selector, &record_, &data_, &result);
  // Taking the messages right after the call ties them to the selector that raised them.
  calls.push_back({selector, result, watcher_->TakeMessages()});
  return result;
}

// data_ is read as a handle, a pointer to the block's pointer, so it must be null or come from the
// handle emulation.
std::vector<uint8_t> TestHost::PersistentBytes() const {
  auto h = reinterpret_cast<HostHandle>(data_);
  if (!h) return {};
  const auto* p = reinterpret_cast<const uint8_t*>(*h);
  return std::vector<uint8_t>(p, p + WinHandleGetSize(h));
}

std::vector<std::string> TestHost::AllMessages() const {
  std::vector<std::string> out;
  for (const auto& c : calls) out.insert(out.end(), c.messages.begin(), c.messages.end());
  return out;
}

// Resetting the field makes repeated calls harmless; Open, Save, OpenFork and the destructor all
// come through here.
void TestHost::CloseDecoy() {
  if (decoy_ != INVALID_HANDLE_VALUE) CloseHandle(decoy_);
  decoy_ = INVALID_HANDLE_VALUE;
}

// Opens the file and, when a decoy is named, returns a duplicate whose low 16 bits equal the
// decoy's handle. A plug-in that cuts the fork to 16 bits then works on the decoy instead of the
// file, which a test can notice. On failure nothing of the real file stays open.
HANDLE TestHost::OpenFork(const std::string& path, DWORD access, DWORD disposition,
                          const std::string& decoy, std::string* error) {
  HANDLE real = CreateFileA(path.c_str(), access, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                            disposition, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (real == INVALID_HANDLE_VALUE) {
    *error = "cannot open " + path;
    return real;
  }
  if (decoy.empty()) return real;
  HANDLE d = CreateFileA(decoy.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                         OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
  if (d == INVALID_HANDLE_VALUE) {
    CloseHandle(real);
    *error = "cannot open decoy " + decoy;
    return INVALID_HANDLE_VALUE;
  }
  // The decoy stays open with the host, because its handle value must remain valid for the whole
  // sequence.
  if (TestHost* h = g_current) {
    h->CloseDecoy();
    h->decoy_ = d;
  }
  // A decoy handle of 0x1A4 makes the target 0x101A4. Handle values are multiples of four, so the
  // distance is 16384 handles, well within the loop's 40000 tries.
  const uintptr_t target = reinterpret_cast<uintptr_t>(d) + 0x10000;
  std::vector<HANDLE> fillers;
  HANDLE found = INVALID_HANDLE_VALUE;
  for (int i = 0; i < 40000; ++i) {
    HANDLE dup = nullptr;
    if (!DuplicateHandle(GetCurrentProcess(), real, GetCurrentProcess(), &dup, 0, FALSE,
                         DUPLICATE_SAME_ACCESS))
      break;
    if (reinterpret_cast<uintptr_t>(dup) == target) {
      found = dup;
      break;
    }
    // Misses stay open until the search ends; closed at once, their values could be handed out
    // again and the search would not move on.
    fillers.push_back(dup);
  }
  for (HANDLE f : fillers) CloseHandle(f);
  // The duplicate refers to the same open file, so the first handle is no longer needed.
  CloseHandle(real);
  if (found == INVALID_HANDLE_VALUE) *error = "no handle above 0xFFFF matching the decoy";
  return found;
}

// Copies one band from the plug-in's buffer into the document. Right and bottom are exclusive, so
// an empty rectangle passes and copies nothing. A rectangle or plane range outside the document is
// logged and refused before any pixel is touched.
bool TestHost::ReceiveBand(Document* doc) {
  const FormatRecord& r = record_;
  const HostRect16& t = r.theRect;
  if (!r.data || t.top < 0 || t.left < 0 || t.bottom > doc->height || t.right > doc->width ||
      t.top > t.bottom || t.left > t.right || !ValidPlanes(r, doc->planes)) {
    log.push_back("bad read hand-over");
    return false;
  }
  const auto* src = static_cast<const uint8_t*>(r.data);
  // The document is interleaved, while the three strides describe the plug-in's layout:
  // interleaved RGB has colBytes 3 and planeBytes 1, separate planes have colBytes 1 and a large
  // planeBytes. The buffer starts at the band's corner, so for a band from row 64, row 66 is found
  // at 2 * rowBytes.
  for (int y = t.top; y < t.bottom; ++y)
    for (int x = t.left; x < t.right; ++x)
      for (int p = r.loPlane; p <= r.hiPlane; ++p)
        doc->pixels[(static_cast<size_t>(y) * doc->width + x) * doc->planes + p] =
            src[static_cast<ptrdiff_t>(y - t.top) * r.rowBytes + (x - t.left) * r.colBytes +
                (p - r.loPlane) * r.planeBytes];
  return true;
}

// The reverse of ReceiveBand, with the same checks and address arithmetic. The plug-in's buffer
// must have room for the whole requested rectangle at the strides it gives.
bool TestHost::SupplyBand(const Document& doc) {
  const FormatRecord& r = record_;
  const HostRect16& t = r.theRect;
  if (!r.data || t.top < 0 || t.left < 0 || t.bottom > doc.height || t.right > doc.width ||
      t.top > t.bottom || t.left > t.right || !ValidPlanes(r, doc.planes)) {
    log.push_back("bad write request");
    return false;
  }
  auto* dst = static_cast<uint8_t*>(r.data);
  for (int y = t.top; y < t.bottom; ++y)
    for (int x = t.left; x < t.right; ++x)
      for (int p = r.loPlane; p <= r.hiPlane; ++p)
        dst[static_cast<ptrdiff_t>(y - t.top) * r.rowBytes + (x - t.left) * r.colBytes +
            (p - r.loPlane) * r.planeBytes] =
            doc.pixels[(static_cast<size_t>(y) * doc.width + x) * doc.planes + p];
  return true;
}

namespace {

// The name is stored with its length in the first byte, so it ends at 255 characters; a path of
// 300 loses its last 45.
void SetFileRef(FileSpec* ref, const std::string& path) {
  *ref = FileSpec{};
  size_t n = path.size() > 255 ? 255 : path.size();
  ref->name[0] = static_cast<uint8_t>(n);
  std::memcpy(ref->name + 1, path.data(), n);
}

std::string FullPath(const std::string& path) {
  char buf[MAX_PATH];
  DWORD n = GetFullPathNameA(path.c_str(), sizeof buf, buf, nullptr);
  // When the buffer is too small the call returns the size it needs, so a result of sizeof buf or
  // more falls back to the path as given.
  return n && n < sizeof buf ? std::string(buf, n) : path;
}

// No bytes give a null handle, which is how the plug-in sees a document without resources or
// profile.
HostHandle BytesToHandle(const std::vector<uint8_t>& bytes) {
  if (bytes.empty()) return nullptr;
  HostHandle h = WinHandleNew(static_cast<int32_t>(bytes.size()));
  if (h) std::memcpy(*h, bytes.data(), bytes.size());
  return h;
}

// Copies the content out, then disposes the handle and nulls the caller's pointer. From a handle
// of 100 bytes, size 60 takes 60, size 200 takes 100, and a negative size takes them all.
std::vector<uint8_t> TakeHandle(HostHandle* h, int32_t size) {
  std::vector<uint8_t> out;
  if (*h) {
    int32_t n = WinHandleGetSize(*h);
    if (size >= 0 && size < n) n = size;
    const auto* p = reinterpret_cast<const uint8_t*>(**h);
    out.assign(p, p + n);
    WinHandleDispose(*h);
    *h = nullptr;
  }
  return out;
}

}  // namespace

// Runs prepare, start, continue and finish. The document is replaced only after start succeeds,
// and from then on finish is called even if the image is rejected or continue fails.
int16_t TestHost::Open(const std::string& path, Document* doc) {
  ResetRecord();
  std::string error;
  HANDLE fork = OpenFork(path, GENERIC_READ, OPEN_EXISTING, faults.highForkDecoy, &error);
  if (fork == INVALID_HANDLE_VALUE) {
    log.push_back(error);
    return -1;
  }
  record_.dataFork = reinterpret_cast<intptr_t>(fork);
  SetFileRef(&fileSpec_, FullPath(path));
  int16_t result = Call(kSelectorReadPrepare);
  if (result == 0) result = Call(kSelectorReadStart);
  if (result == 0) {
    *doc = Document{};
    doc->mode = record_.imageMode;
    doc->width = record_.imageSize.width;
    doc->height = record_.imageSize.height;
    doc->depth = record_.depth;
    doc->planes = record_.planes;
    doc->hRes = record_.imageHRes;
    doc->vRes = record_.imageVRes;
    std::memcpy(doc->red, record_.redLUT, 256);
    std::memcpy(doc->green, record_.greenLUT, 256);
    std::memcpy(doc->blue, record_.blueLUT, 256);
    // These values come from the plug-in and size the pixel array below, so they are checked
    // before the allocation.
    if (doc->width <= 0 || doc->height <= 0 || doc->planes <= 0 || doc->depth != 8) {
      log.push_back("read start described no 8-bit image");
      result = -1;
    } else {
      doc->pixels.assign(static_cast<size_t>(doc->width) * doc->height * doc->planes, 0);
      // Set for this one call, so that AdvanceState stores pixels only while the document has its
      // array.
      reading_ = doc;
      result = Call(kSelectorReadContinue);
      reading_ = nullptr;
      // The plug-in leaves these handles to the host, which copies their content and frees them.
      doc->resources = TakeHandle(&record_.imageRsrcData, record_.imageRsrcSize);
      doc->profile = TakeHandle(&record_.iCCprofileData, record_.iCCprofileSize);
    }
    int16_t finish = Call(kSelectorReadFinish);
    // The first error wins; a failing finish counts only when all before it went well.
    if (result == 0) result = finish;
  }
  CloseHandle(fork);
  CloseDecoy();
  record_.dataFork = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  return result;
}

int16_t TestHost::Save(const std::string& path, const Document& doc) {
  ResetRecord();
  std::string error;
  HANDLE fork;
  // A fork without write access needs an existing file, so an empty one is created first; an older
  // file of that name is emptied too.
  if (faults.readOnlyFork) {
    HANDLE create = CreateFileA(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS,
                                FILE_ATTRIBUTE_NORMAL, nullptr);
    if (create != INVALID_HANDLE_VALUE) CloseHandle(create);
    fork = OpenFork(path, GENERIC_READ, OPEN_EXISTING, faults.highForkDecoy, &error);
  } else {
    fork = OpenFork(path, GENERIC_READ | GENERIC_WRITE, CREATE_ALWAYS, faults.highForkDecoy, &error);
  }
  if (fork == INVALID_HANDLE_VALUE) {
    log.push_back(error);
    return -1;
  }
  record_.dataFork = reinterpret_cast<intptr_t>(fork);
  SetFileRef(&fileSpec_, FullPath(path));
  record_.imageMode = doc.mode;
  // Height comes first in this structure.
  record_.imageSize = {static_cast<int16_t>(doc.height), static_cast<int16_t>(doc.width)};
  record_.depth = doc.depth;
  record_.planes = doc.planes;
  record_.imageHRes = doc.hRes;
  record_.imageVRes = doc.vRes;
  std::memcpy(record_.redLUT, doc.red, 256);
  std::memcpy(record_.greenLUT, doc.green, 256);
  std::memcpy(record_.blueLUT, doc.blue, 256);
  record_.imageRsrcData = BytesToHandle(doc.resources);
  record_.imageRsrcSize = static_cast<int32_t>(doc.resources.size());
  record_.iCCprofileData = BytesToHandle(doc.profile);
  record_.iCCprofileSize = static_cast<int32_t>(doc.profile.size());
  // Set for the whole sequence, so the plug-in may ask for pixels in any of its selectors.
  writing_ = &doc;
  int16_t result = 0;
  // Relies on the selectors from options prepare to write finish having consecutive numbers. The
  // loop ends at the first failure, so, unlike in Open, no finish call follows one.
  for (int16_t s = kSelectorOptionsPrepare; s <= kSelectorWriteFinish && result == 0; ++s) result = Call(s);
  writing_ = nullptr;
  // Called only to free the handles, after success and failure alike; the returned bytes are
  // dropped.
  TakeHandle(&record_.imageRsrcData, -1);
  TakeHandle(&record_.iCCprofileData, -1);
  CloseHandle(fork);
  CloseDecoy();
  record_.dataFork = reinterpret_cast<intptr_t>(INVALID_HANDLE_VALUE);
  return result;
}

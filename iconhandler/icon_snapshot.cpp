// Writes the icons that the registered icon handler gives native files as
// PNG pictures, composited on a checkerboard so the mask shows:
//
//   icon_snapshot <output folder> <file>...
//
// For every file, <name>-32.png and <name>-16.png at their own size and
// <name>-32x4.png enlarged four times; a file that gets the shell's default
// icon is listed as such. The module must be registered (regsvr32).
#include <windows.h>
#include <objbase.h>
#include <shlobj.h>
#include <zlib.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include "guids.h"

namespace {

// Most significant byte first, as PNG stores its numbers: 32 becomes 00 00 00 20.
void PutU32(std::vector<uint8_t>& out, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) out.push_back(static_cast<uint8_t>(v >> s));
}

// The length counts the data alone, while the checksum covers type and data. That is why start is
// taken after the length has been written.
void Chunk(std::vector<uint8_t>& out, const char* type, const std::vector<uint8_t>& data) {
  PutU32(out, static_cast<uint32_t>(data.size()));
  const size_t start = out.size();
  out.insert(out.end(), type, type + 4);
  out.insert(out.end(), data.begin(), data.end());
  PutU32(out, static_cast<uint32_t>(crc32(0, out.data() + start, static_cast<uInt>(out.size() - start))));
}

// An RGB PNG of rows packed top-down.
bool WritePng(const std::wstring& path, int w, int h, const std::vector<uint8_t>& rgb) {
  std::vector<uint8_t> raw;
  for (int y = 0; y < h; ++y) {
    // Each row begins with its filter type, 0 for unfiltered, so a row of 32 pixels takes 1 + 96 =
    // 97 bytes.
    raw.push_back(0);
    raw.insert(raw.end(), rgb.begin() + static_cast<size_t>(y) * w * 3, rgb.begin() + static_cast<size_t>(y + 1) * w * 3);
  }
  // packedSize goes into compress2 as the room available and comes back as the bytes used, hence
  // the resize afterwards.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<uint8_t> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 9) != Z_OK) return false;
  packed.resize(packedSize);
  std::vector<uint8_t> png = {0x89, 'P', 'N', 'G', 0x0D, 0x0A, 0x1A, 0x0A};
  std::vector<uint8_t> header;
  PutU32(header, static_cast<uint32_t>(w));
  PutU32(header, static_cast<uint32_t>(h));
  // Eight bits per channel, colour type 2 for RGB, then the standard compression and filter
  // methods and no interlacing.
  header.insert(header.end(), {8, 2, 0, 0, 0});
  Chunk(png, "IHDR", header);
  Chunk(png, "IDAT", packed);
  Chunk(png, "IEND", {});
  FILE* f = _wfopen(path.c_str(), L"wb");
  if (!f) return false;
  const bool ok = fwrite(png.data(), 1, png.size(), f) == png.size();
  // fclose stands first so that the file is closed even after a short write. Its result counts
  // too, as buffered bytes may fail only then.
  return fclose(f) == 0 && ok;
}

// The pixels of an n x n bitmap, or an empty vector if not all rows could be read. The negative
// height asks for the top row first, and 32 bits per pixel leave no padding between rows. A
// one-bit mask comes out as black and white in the same layout, so one index serves both bitmaps.
std::vector<uint32_t> Bits(HBITMAP bitmap, int n) {
  std::vector<uint32_t> pixels(static_cast<size_t>(n) * n);
  BITMAPINFO info = {};
  info.bmiHeader.biSize = sizeof(BITMAPINFOHEADER);
  info.bmiHeader.biWidth = n;
  info.bmiHeader.biHeight = -n;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  info.bmiHeader.biCompression = BI_RGB;
  HDC dc = GetDC(nullptr);
  const int rows = GetDIBits(dc, bitmap, 0, static_cast<UINT>(n), pixels.data(), &info, DIB_RGB_COLORS);
  ReleaseDC(nullptr, dc);
  if (rows != n) pixels.clear();
  return pixels;
}

// The icon over a checkerboard, enlarged `scale` times, as RGB rows.
bool Composite(HICON icon, int n, int scale, std::vector<uint8_t>& rgb) {
  ICONINFO info = {};
  if (!GetIconInfo(icon, &info)) return false;
  const std::vector<uint32_t> colour = Bits(info.hbmColor, n);
  const std::vector<uint32_t> mask = Bits(info.hbmMask, n);
  DeleteObject(info.hbmColor);
  DeleteObject(info.hbmMask);
  // Tested only after both bitmaps are deleted, so a failed read does not leak them.
  if (colour.empty() || mask.empty()) return false;
  const int w = n * scale;
  rgb.assign(static_cast<size_t>(w) * w * 3, 0);
  // The squares grow with the scale, so the enlarged picture shows the same board: 4 pixels for n
  // = 32, and 16 when enlarged four times.
  const int square = std::max(2, n / 8) * scale;
  for (int y = 0; y < w; ++y) {
    for (int x = 0; x < w; ++x) {
      // Each source pixel is repeated scale times both ways. With n = 32 and scale 4, output pixel
      // (127, 5) reads column 31 of row 1, index 63.
      const size_t at = static_cast<size_t>(y / scale) * n + x / scale;
      uint8_t* p = &rgb[(static_cast<size_t>(y) * w + x) * 3];
      if (mask[at] & 0xFFFFFF) {
        const uint8_t v = ((x / square + y / square) % 2) ? 0xCC : 0xFF;
        p[0] = p[1] = p[2] = v;
      } else {
        // The bitmap holds 0x00RRGGBB, and PNG wants red first.
        p[0] = static_cast<uint8_t>(colour[at] >> 16);
        p[1] = static_cast<uint8_t>(colour[at] >> 8);
        p[2] = static_cast<uint8_t>(colour[at]);
      }
    }
  }
  return true;
}

// The folder is cut off before the dot is looked for, so a dot in a folder name does no harm. Only
// the last extension goes: a\b.c.qrf gives b.c.
std::wstring BaseName(const std::wstring& path) {
  const size_t slash = path.find_last_of(L"\\/");
  std::wstring name = slash == std::wstring::npos ? path : path.substr(slash + 1);
  const size_t dot = name.find_last_of(L'.');
  return dot == std::wstring::npos ? name : name.substr(0, dot);
}

// Returns true also for a file that gets the default icon, since S_FALSE is a valid answer. False
// means that the handler, the file or at least one output failed.
bool Snapshot(const std::wstring& folder, const std::wstring& file) {
  IPersistFile* persist = nullptr;
  HRESULT hr = CoCreateInstance(vx::icon::kClsidVXIconShellEx, nullptr, CLSCTX_INPROC_SERVER, IID_IPersistFile,
                                reinterpret_cast<void**>(&persist));
  if (FAILED(hr)) {
    fwprintf(stderr, L"the icon handler is not registered (0x%08lx)\n", static_cast<unsigned long>(hr));
    return false;
  }
  IExtractIconA* extract = nullptr;
  hr = persist->QueryInterface(IID_IExtractIconA, reinterpret_cast<void**>(&extract));
  bool ok = SUCCEEDED(hr) && SUCCEEDED(persist->Load(file.c_str(), STGM_READ));
  HICON large = nullptr, small = nullptr;
  // An error from Extract is not reported here: it reaches the last branch, where null handles
  // make the outputs fail.
  if (ok) hr = extract->Extract("", 0, &large, &small, MAKELONG(32, 16));
  if (!ok) {
    fwprintf(stderr, L"%ls: cannot be read\n", file.c_str());
  } else if (hr == S_FALSE) {
    wprintf(L"%ls: the default icon (no picture)\n", file.c_str());
  } else {
    const std::wstring base = folder + L"\\" + BaseName(file);
    const struct {
      HICON icon;
      int n, scale;
      const wchar_t* suffix;
    } outputs[] = {{large, 32, 1, L"-32.png"}, {small, 16, 1, L"-16.png"}, {large, 32, 4, L"-32x4.png"}};
    for (const auto& o : outputs) {
      std::vector<uint8_t> rgb;
      // One failed output marks the file as failed, but the others are still tried.
      if (!o.icon || !Composite(o.icon, o.n, o.scale, rgb) || !WritePng(base + o.suffix, o.n * o.scale, o.n * o.scale, rgb)) {
        ok = false;
        continue;
      }
      wprintf(L"%ls\n", (base + o.suffix).c_str());
    }
  }
  // The large icon serves two outputs, so the handles are destroyed only after the loop.
  if (large) DestroyIcon(large);
  if (small) DestroyIcon(small);
  if (extract) extract->Release();
  persist->Release();
  return ok;
}

}  // namespace

// Exit code 2 means wrong usage, 1 that COM could not start or some file failed, and 0 that all
// went well. A failed file does not stop the ones after it.
int wmain(int argc, wchar_t** argv) {
  if (argc < 3) {
    fwprintf(stderr, L"usage: icon_snapshot <output folder> <file>...\n");
    return 2;
  }
  // A single-threaded apartment matches the handler's registered "Apartment" model, so its methods
  // are called directly, without a proxy.
  if (FAILED(CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED))) return 1;
  int failures = 0;
  for (int i = 2; i < argc; ++i) failures += Snapshot(argv[1], argv[i]) ? 0 : 1;
  CoUninitialize();
  return failures ? 1 : 0;
}

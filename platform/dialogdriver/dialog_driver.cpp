/*
 * Runs a script on a second thread, which finds the visible windows of the constructing thread,
 * drives them and can picture them. Input takes three routes: messages sent straight to a window,
 * messages posted to its queue, and system input at the cursor. Settle gives the dialog thread
 * time to catch up between steps. Capture reads the client area as RGB through CaptureClient and
 * passes it to WritePng, which builds the file in memory with zlib. Problems gather in one list,
 * which Join returns once the script thread has ended.
 */
#include "dialog_driver.h"

#include <zlib.h>

#include <cstdio>
#include <cstring>

namespace vx::testing {

namespace {

// Carries the wanted title into the enumeration and the match out, as the callback gets a single
// LPARAM. A null title accepts any visible window.
struct FindRequest {
  DWORD thread;
  const char* title;
  HWND found;
};

// TRUE moves on to the next window and FALSE stops, so the first visible match wins. At most 255
// characters of the title take part in the exact comparison.
BOOL CALLBACK FindInThread(HWND window, LPARAM lp) {
  auto* req = reinterpret_cast<FindRequest*>(lp);
  if (!IsWindowVisible(window)) return TRUE;
  if (req->title) {
    char text[256] = {};
    GetWindowTextA(window, text, sizeof text);
    if (std::strcmp(text, req->title) != 0) return TRUE;
  }
  req->found = window;
  return FALSE;
}

POINT ScreenPoint(HWND window, int x, int y) {
  POINT p{x, y};
  ClientToScreen(window, &p);
  return p;
}

// Packs x into the low and y into the high 16 bits. Negative positions survive: -1 becomes 0xFFFF,
// which a handler reads back as a signed -1.
LPARAM Position(int x, int y) {
  return MAKELPARAM(static_cast<WORD>(static_cast<SHORT>(x)), static_cast<WORD>(static_cast<SHORT>(y)));
}

}  // namespace

// The id is taken on the constructing thread, before the script starts, so the searches look at
// that thread's windows and not the script's own.
DialogDriver::DialogDriver(Script script) : dialogThread_(GetCurrentThreadId()) {
  thread_ = std::thread([this, script = std::move(script)] {
    script(*this);
    // A dialog the script left open would keep its modal loop, and the test,
    // waiting for ever: end the process with a message instead.
    DWORD start = GetTickCount();
    while (HWND open = FindWindowNow(nullptr)) {
      // Unsigned subtraction keeps the elapsed time right even when the tick count wraps to 0
      // during the wait.
      if (GetTickCount() - start > 15000) {
        char title[256] = {};
        GetWindowTextA(open, title, sizeof title);
        std::fprintf(stderr, "dialog driver: a window (\"%s\") is still open after the script\n",
                     title);
        for (const std::string& p : problems_) std::fprintf(stderr, "  %s\n", p.c_str());
        // TerminateProcess does not flush C streams, so the message is pushed out first.
        std::fflush(stderr);
        TerminateProcess(GetCurrentProcess(), 3);
      }
      Sleep(20);
    }
  });
}

// The script uses this object, so it must end before the members go; destroying a joinable
// std::thread would also end the process.
DialogDriver::~DialogDriver() {
  if (thread_.joinable()) thread_.join();
}

// Call this from the dialog's thread only after its modal loop has returned: a blocked join
// handles no messages, so a SendMessageA from the script would not come back.
std::vector<std::string> DialogDriver::Join() {
  if (thread_.joinable()) thread_.join();
  return problems_;
}

// The list has no lock. The script thread adds to it while running, and Join reads it only after
// that thread has ended.
void DialogDriver::Problem(const std::string& what) { problems_.push_back(what); }

HWND DialogDriver::FindWindowNow(const char* title) const {
  FindRequest req{dialogThread_, title, nullptr};
  EnumThreadWindows(dialogThread_, FindInThread, reinterpret_cast<LPARAM>(&req));
  return req.found;
}

// Looks at least once, even with a time-out of 0, and settles before returning so that a new
// window can finish its first painting.
HWND DialogDriver::WaitForWindow(const char* title, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  for (;;) {
    if (HWND w = FindWindowNow(title)) {
      Settle();
      return w;
    }
    if (GetTickCount() - start > timeoutMs) {
      Problem(std::string("no window titled \"") + (title ? title : "(any)") + "\" appeared");
      return nullptr;
    }
    Sleep(10);
  }
}

// A time-out notes no problem here, so the caller must check the result. A window that is only
// hidden still counts as present.
bool DialogDriver::WaitGone(HWND window, DWORD timeoutMs) {
  DWORD start = GetTickCount();
  while (IsWindow(window)) {
    if (GetTickCount() - start > timeoutMs) return false;
    Sleep(10);
  }
  return true;
}

void DialogDriver::Settle(DWORD ms) {
  // A message sent to the dialog thread returns only once it has handled
  // everything posted before; the sleep covers repaints.
  if (HWND any = FindWindowNow(nullptr)) SendMessageA(any, WM_NULL, 0, 0);
  Sleep(ms);
}

// The real cursor moves too, so a handler that asks for the cursor position finds the same point
// as in the message.
void DialogDriver::MouseMove(HWND window, int x, int y, bool buttonDown) {
  POINT p = ScreenPoint(window, x, y);
  SetCursorPos(p.x, p.y);
  SendMessageA(window, WM_MOUSEMOVE, buttonDown ? MK_LBUTTON : 0, Position(x, y));
}

void DialogDriver::ButtonDown(HWND window, int x, int y) {
  POINT p = ScreenPoint(window, x, y);
  SetCursorPos(p.x, p.y);
  SendMessageA(window, WM_LBUTTONDOWN, MK_LBUTTON, Position(x, y));
}

// The flags are 0 because the left button no longer counts as down in its own release message.
void DialogDriver::ButtonUp(HWND window, int x, int y) {
  POINT p = ScreenPoint(window, x, y);
  SetCursorPos(p.x, p.y);
  SendMessageA(window, WM_LBUTTONUP, 0, Position(x, y));
}

// A client rectangle starts at 0,0, so right and bottom are its size: 80 by 24 gives a click at
// 40,12.
void DialogDriver::Click(HWND window) {
  RECT r{};
  GetClientRect(window, &r);
  ClickAt(window, r.right / 2, r.bottom / 2);
}

void DialogDriver::ClickAt(HWND window, int x, int y) {
  // Real input, as a user's click arrives: the system moves the cursor,
  // tracks the capture and sets the button state of every mouse message.
  POINT p = ScreenPoint(window, x, y);
  // Real input goes to the window under the cursor: wait until the display
  // shows `window` there (a window just opened may not be mapped yet).
  for (DWORD start = GetTickCount(); WindowFromPoint(p) != window;) {
    if (GetTickCount() - start > 3000) {
      Problem("the window to click is not under the cursor");
      break;
    }
    Sleep(20);
  }
  SetCursorPos(p.x, p.y);
  Settle(60);
  // No coordinates are set, so both events act where the cursor now is. They go out separately,
  // with a pause in which the control can handle the press before the release arrives.
  INPUT in[2] = {};
  in[0].type = in[1].type = INPUT_MOUSE;
  in[0].mi.dwFlags = MOUSEEVENTF_LEFTDOWN;
  in[1].mi.dwFlags = MOUSEEVENTF_LEFTUP;
  SendInput(1, &in[0], sizeof(INPUT));
  Settle(60);
  SendInput(1, &in[1], sizeof(INPUT));
  Settle();
}

// Posted rather than sent, so the keys pass through the dialog's message loop, where keyboard
// navigation is handled. The last argument holds a repeat count of 1 and the scan code from bit
// 16; the release also sets the top two bits. Scan code 0x1C gives 0x001C0001, then 0xC01C0001.
void DialogDriver::Key(HWND window, WPARAM virtualKey) {
  UINT scan = MapVirtualKeyA(static_cast<UINT>(virtualKey), 0);
  PostMessageA(window, WM_KEYDOWN, virtualKey, 1 | (scan << 16));
  PostMessageA(window, WM_KEYUP, virtualKey, 1 | (scan << 16) | 0xC0000000u);
  Settle();
}

void DialogDriver::SetText(HWND window, const std::string& text) {
  SendMessageA(window, WM_SETTEXT, 0, reinterpret_cast<LPARAM>(text.c_str()));
}

// Returns at most 4095 characters; the zeroed buffer gives an empty string when the window writes
// nothing.
std::string DialogDriver::Text(HWND window) const {
  char text[4096] = {};
  SendMessageA(window, WM_GETTEXT, sizeof text, reinterpret_cast<LPARAM>(text));
  return text;
}

LRESULT DialogDriver::Send(HWND window, UINT msg, WPARAM wp, LPARAM lp) {
  return SendMessageA(window, msg, wp, lp);
}

bool DialogDriver::Capture(HWND window, const std::string& path) {
  int w = 0, h = 0;
  std::vector<unsigned char> rgb;
  if (!CaptureClient(window, w, h, rgb)) {
    Problem("cannot capture a window for " + path);
    return false;
  }
  if (!WritePng(path, w, h, rgb)) {
    Problem("cannot write " + path);
    return false;
  }
  return true;
}

// On failure rgb is left as it was, though width and height may already be set.
bool CaptureClient(HWND window, int& width, int& height, std::vector<unsigned char>& rgb) {
  RedrawWindow(window, nullptr, nullptr,
               RDW_INVALIDATE | RDW_ERASE | RDW_ALLCHILDREN | RDW_UPDATENOW);
  Sleep(50);
  RECT r{};
  GetClientRect(window, &r);
  width = r.right;
  height = r.bottom;
  if (width <= 0 || height <= 0) return false;
  HDC source = GetDC(window);
  HDC memory = CreateCompatibleDC(source);
  BITMAPINFO info{};
  info.bmiHeader.biSize = sizeof info.bmiHeader;
  info.bmiHeader.biWidth = width;
  // A negative height makes the bitmap top-down, so the first row in memory is the top one, as
  // WritePng expects.
  info.bmiHeader.biHeight = -height;
  info.bmiHeader.biPlanes = 1;
  info.bmiHeader.biBitCount = 32;
  void* bits = nullptr;
  HBITMAP dib = CreateDIBSection(source, &info, DIB_RGB_COLORS, &bits, nullptr, 0);
  bool ok = source && memory && dib && bits;
  if (ok) {
    HGDIOBJ old = SelectObject(memory, dib);
    ok = BitBlt(memory, 0, 0, width, height, source, 0, 0, SRCCOPY) != 0;
    // GDI may batch drawing calls; the flush makes sure the copy is finished before the bits are
    // read directly.
    GdiFlush();
    // A bitmap cannot be deleted while selected into a device context, so the old one goes back
    // first.
    SelectObject(memory, old);
  }
  if (ok) {
    rgb.resize(static_cast<size_t>(width) * height * 3);
    const auto* p = static_cast<const unsigned char*>(bits);
    // The bitmap stores blue, green, red and a spare byte: 10 20 30 00 becomes 30 20 10. Rows of
    // 32-bit pixels need no padding, so one index covers the whole image.
    for (size_t i = 0, n = static_cast<size_t>(width) * height; i < n; ++i) {
      rgb[3 * i] = p[4 * i + 2];
      rgb[3 * i + 1] = p[4 * i + 1];
      rgb[3 * i + 2] = p[4 * i];
    }
  }
  if (dib) DeleteObject(dib);
  if (memory) DeleteDC(memory);
  if (source) ReleaseDC(window, source);
  return ok;
}

bool WritePng(const std::string& path, int width, int height,
              const std::vector<unsigned char>& rgb) {
  if (width <= 0 || height <= 0 || rgb.size() != static_cast<size_t>(width) * height * 3)
    return false;
  std::vector<unsigned char> raw;
  raw.reserve(static_cast<size_t>(width * 3 + 1) * height);
  for (int y = 0; y < height; ++y) {
    // PNG puts a filter byte before each row, here 0 for none. A 2 by 2 image thus gives 2 * (1 +
    // 6) = 14 raw bytes.
    raw.push_back(0);
    const unsigned char* row = &rgb[static_cast<size_t>(y) * width * 3];
    raw.insert(raw.end(), row, row + static_cast<size_t>(width) * 3);
  }
  // Starts as the worst-case size; compress2 replaces it with the real one, to which the buffer is
  // then cut.
  uLongf packedSize = compressBound(static_cast<uLong>(raw.size()));
  std::vector<unsigned char> packed(packedSize);
  if (compress2(packed.data(), &packedSize, raw.data(), static_cast<uLong>(raw.size()), 6) != Z_OK)
    return false;
  packed.resize(packedSize);

  std::vector<unsigned char> out = {0x89, 'P', 'N', 'G', '\r', '\n', 0x1A, '\n'};
  // PNG numbers are big-endian: 640 is written as 00 00 02 80.
  auto put32 = [](std::vector<unsigned char>& v, uint32_t x) {
    for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<unsigned char>(x >> s));
  };
  // The length counts the data alone, while the checksum covers type and data, so start is taken
  // after the length is written.
  auto chunk = [&](const char* type, const std::vector<unsigned char>& data) {
    put32(out, static_cast<uint32_t>(data.size()));
    size_t start = out.size();
    out.insert(out.end(), type, type + 4);
    out.insert(out.end(), data.begin(), data.end());
    uLong crc = crc32(0, &out[start], static_cast<uInt>(out.size() - start));
    put32(out, static_cast<uint32_t>(crc));
  };
  std::vector<unsigned char> header;
  put32(header, static_cast<uint32_t>(width));
  put32(header, static_cast<uint32_t>(height));
  header.insert(header.end(), {8, 2, 0, 0, 0});
  chunk("IHDR", header);
  chunk("IDAT", packed);
  chunk("IEND", {});
  FILE* f = std::fopen(path.c_str(), "wb");
  if (!f) return false;
  bool ok = std::fwrite(out.data(), 1, out.size(), f) == out.size();
  // Closing comes first in the expression, so the file is closed even after a short write, and a
  // failed final flush also counts as failure.
  return std::fclose(f) == 0 && ok;
}

}  // namespace vx::testing

// Drawing routines shared by the plug-in's dialogs and controls: bitmap
// resources with their logical palettes, DIB drawing (once, tiled, masked),
// a two-tone frame, fonts, four text styles and centring one window over
// another. They keep no state of their own.
#pragma once

#include <windows.h>

#include <cstdint>

namespace vx::ui {

struct StaticTextStyle;

// A 24-bit (or palettised) DIB resource of the plug-in's module with the
// logical palette of its colour table. The holder owns the palette; the
// resource data stay valid for the module's lifetime.
struct BitmapResource {
  HPALETTE palette = nullptr;
  int32_t colorCount = 0;
  HRSRC resource = nullptr;
  HGLOBAL paletteMemory = nullptr;  // temporary LOGPALETTE, freed while loading
  const BITMAPINFOHEADER* header = nullptr;
  LOGPALETTE* paletteBlock = nullptr;  // not valid after loading
  const void* bits = nullptr;
  uint32_t resourceId = 0;

  BitmapResource() = default;
  BitmapResource(const BitmapResource&) = delete;
  BitmapResource& operator=(const BitmapResource&) = delete;
  ~BitmapResource();

  bool Loaded() const { return header != nullptr; }
  int Width() const { return header ? header->biWidth : 0; }
  int Height() const;
};

// Loads the RT_BITMAP resource `id` of the plug-in's module into `record`,
// first freeing what the record held. False, with the record empty, when the
// resource is missing, malformed or not of 1, 4, 8 or 24 bits uncompressed.
bool LoadBitmapPalette(HWND window, uint32_t id, BitmapResource& record);
// Deletes the record's palette and empties it.
void FreeBitmapPalette(BitmapResource& record);

// Each of these draws into the paint structure's device context; a record
// that holds no bitmap draws nothing.
void DrawDIB(HWND window, const PAINTSTRUCT& ps, int x, int y, BitmapResource& record);
void TileBitmap(HWND window, const PAINTSTRUCT& ps, int width, int height, BitmapResource& record);
void Draw3DFrame(HWND window, const PAINTSTRUCT& ps, int x, int y, int width, int height);
void DrawDIBAnd(HWND window, const PAINTSTRUCT& ps, int x, int y, BitmapResource& record);
void MakeMaskedBitmap(HWND window, const PAINTSTRUCT& ps, int x, int y, BitmapResource& image,
                      BitmapResource& mask);
void DrawMaskedBitmap(HDC dc, int x, int y, int width, int height, HDC source, HBITMAP mask,
                      int sourceX, int sourceY, COLORREF color, HPALETTE palette);

// Font styles of MakeFont, combinable.
enum FontStyle : uint32_t {
  kFontBold = 1,
  kFontItalic = 2,
  kFontUnderline = 4,
  kFontStrikeOut = 8,
};

// A new font of character height `height`; the caller deletes it.
HFONT MakeFont(const char* face, int height, uint32_t style);

// Text rectangles are left, top, right, bottom.
void DrawPlainText(HWND window, const PAINTSTRUCT& ps, const RECT& rect, int fontSize,
                   const char* text);
void DrawShadowText(HWND window, const PAINTSTRUCT& ps, const RECT& rect, int fontSize,
                    const char* text);
void DrawBoldText(HWND window, const PAINTSTRUCT& ps, const RECT& rect,
                  const StaticTextStyle& style, const char* text);
void DrawDisabledText(HWND window, const PAINTSTRUCT& ps, const RECT& rect, int fontSize,
                      const char* text);

// Moves `window` (width x height) over `area`: horizontally centred, one
// third of the free height down, offset by the reference window's client
// origin on the screen when there is one. Returns the rectangle applied.
RECT CenterOverWindow(HWND window, HWND reference, const RECT& area, int width, int height);

}  // namespace vx::ui

// The drawing routines on memory device contexts.
#include <gtest/gtest.h>

#include "draw.h"
#include "gdi_holders.h"
#include "ui_strings.h"

namespace vx::ui {
namespace {

// A 32-bit top-down DIB section to draw into, with a paint structure on it.
struct Canvas {
  Canvas(int w, int h) : width(w), height(h), dc(nullptr) {
    BITMAPINFO info{};
    info.bmiHeader.biSize = sizeof info.bmiHeader;
    info.bmiHeader.biWidth = w;
    // The negative height puts row 0 at the top, and 32-bit rows need no padding, so At can index
    // the pixels as y * width + x.
    info.bmiHeader.biHeight = -h;
    info.bmiHeader.biPlanes = 1;
    info.bmiHeader.biBitCount = 32;
    bitmap.Reset(CreateDIBSection(nullptr, &info, DIB_RGB_COLORS, &bits, nullptr, 0));
    memory = CreateCompatibleDC(nullptr);
    old = SelectObject(memory, bitmap.Get());
    ps.hdc = memory;
    ps.rcPaint = {0, 0, w, h};
  }
  // This body runs before the members are destroyed, so the bitmap is already deselected when its
  // holder lets go of it.
  ~Canvas() {
    SelectObject(memory, old);
    DeleteDC(memory);
  }
  void Fill(COLORREF c) {
    // COLORREF keeps red in the low byte while the DIB keeps blue there, so the channels are
    // reordered: RGB(1, 2, 3) is stored as 0x00010203. Fill writes the memory directly, without
    // GDI.
    for (int y = 0; y < height; ++y)
      for (int x = 0; x < width; ++x) At(x, y) = (GetRValue(c) << 16) | (GetGValue(c) << 8) | GetBValue(c);
  }
  // GDI may batch its drawing, so call GdiFlush between a drawing routine and a read through At.
  uint32_t& At(int x, int y) { return static_cast<uint32_t*>(bits)[y * width + x]; }
  int width, height;
  // Points into the DIB section's memory and is valid only as long as the bitmap exists.
  void* bits = nullptr;
  BitmapHolder bitmap;
  HDC memory;
  HDC dc;
  HGDIOBJ old;
  PAINTSTRUCT ps{};
};

// Builds a value in the byte order of At, not in that of the RGB macro.
uint32_t Rgb(int r, int g, int b) { return (r << 16) | (g << 8) | b; }

TEST(DrawTest, LoadBitmapPalette) {
  BitmapResource tile;
  ASSERT_TRUE(LoadBitmapPalette(nullptr, VX_BMP_TILE, tile));
  EXPECT_EQ(tile.Width(), 128);
  EXPECT_EQ(tile.Height(), 128);
  EXPECT_EQ(tile.colorCount, 0);  // 24-bit: an empty palette
  EXPECT_EQ(tile.resourceId, uint32_t{VX_BMP_TILE});
  EXPECT_EQ(tile.paletteMemory, nullptr);

  BitmapResource indexed;
  ASSERT_TRUE(LoadBitmapPalette(nullptr, 30001, indexed));
  EXPECT_EQ(indexed.colorCount, 256);
  ASSERT_NE(indexed.palette, nullptr);
  // With no buffer, GetPaletteEntries returns the number of entries in the palette.
  EXPECT_EQ(GetPaletteEntries(indexed.palette, 0, 0, nullptr), 256u);
  PALETTEENTRY e{};
  // Entry 7 should read 49, 248, 7. Three different values make a swap of red and blue visible.
  GetPaletteEntries(indexed.palette, 7, 1, &e);
  EXPECT_EQ(e.peRed, (7 * 7) & 255);  // the colour table's red, green, blue
  EXPECT_EQ(e.peGreen, 255 - 7);
  EXPECT_EQ(e.peBlue, 7);
  EXPECT_EQ(e.peFlags, 0);

  // Loading again frees the palette loaded before.
  HPALETTE first = indexed.palette;
  ASSERT_TRUE(LoadBitmapPalette(nullptr, 30001, indexed));
  // GetObjectType returns 0 for a handle that no longer names an object, which shows that the
  // reload deleted the old palette.
  EXPECT_EQ(GetObjectType(first), 0u);
  FreeBitmapPalette(indexed);
  EXPECT_EQ(indexed.palette, nullptr);
  EXPECT_FALSE(indexed.Loaded());
}

TEST(DrawTest, MissingBitmapDrawsNothingAndLoadFails) {
  BitmapResource missing;
  EXPECT_FALSE(LoadBitmapPalette(nullptr, 29999, missing));
  EXPECT_FALSE(missing.Loaded());
  Canvas c(20, 20);
  c.Fill(RGB(1, 2, 3));
  // Both calls get a record that failed to load; the fill colour must survive them.
  DrawDIB(nullptr, c.ps, 0, 0, missing);
  TileBitmap(nullptr, c.ps, 20, 20, missing);
  GdiFlush();
  EXPECT_EQ(c.At(5, 5), Rgb(1, 2, 3));
}

TEST(DrawTest, TileCoversThreeByTwoClipped) {
  BitmapResource tile, reference;
  ASSERT_TRUE(LoadBitmapPalette(nullptr, VX_BMP_TILE, tile));
  ASSERT_TRUE(LoadBitmapPalette(nullptr, VX_BMP_TILE, reference));
  // One tile drawn alone serves as the reference, so the test does not depend on the picture's
  // contents.
  Canvas one(128, 128);
  DrawDIB(nullptr, one.ps, 0, 0, reference);
  Canvas c(312, 144);
  // Magenta marks pixels that no tile reached.
  c.Fill(RGB(255, 0, 255));
  TileBitmap(nullptr, c.ps, 312, 144, tile);
  GdiFlush();
  // The sample points sit on both sides of the seams at 128 and 256 and on the last row and
  // column. The rightmost tile shows 312 - 256 = 56 columns and the lower row 144 - 128 = 16
  // lines.
  for (int y : {0, 60, 127, 128, 143})
    for (int x : {0, 127, 128, 255, 256, 311})
      EXPECT_EQ(c.At(x, y), one.At(x % 128, y % 128)) << x << "," << y;
}

TEST(DrawTest, DrawDIBPlacesTheBitmap) {
  BitmapResource chain;
  ASSERT_TRUE(LoadBitmapPalette(nullptr, VX_BMP_CHAIN, chain));
  Canvas whole(15, 24), placed(40, 40);
  DrawDIB(nullptr, whole.ps, 0, 0, chain);
  placed.Fill(RGB(9, 9, 9));
  DrawDIB(nullptr, placed.ps, 10, 5, chain);
  GdiFlush();
  // The pixels just left of and just above the corner at 10,5 must keep the fill, which catches a
  // placement that is off by one.
  EXPECT_EQ(placed.At(9, 5), Rgb(9, 9, 9));
  EXPECT_EQ(placed.At(10, 4), Rgb(9, 9, 9));
  for (int y = 0; y < 24; ++y)
    for (int x = 0; x < 15; ++x) ASSERT_EQ(placed.At(10 + x, 5 + y), whole.At(x, y));
}

TEST(DrawTest, Draw3DFrameColours) {
  Canvas c(30, 30);
  c.Fill(RGB(255, 255, 255));
  Draw3DFrame(nullptr, c.ps, 5, 5, 10, 10);
  GdiFlush();
  uint32_t dark = Rgb(0x63, 0x63, 0x73), light = Rgb(0xE7, 0xE7, 0xF7);
  // The frame spans 5 to 15 in both directions. Rows 5 and 6 are its outer and inner dark lines,
  // 15 and 14 the light ones, and the pixel at 10,10 shows that the inside is left unfilled.
  EXPECT_EQ(c.At(7, 5), dark);
  EXPECT_EQ(c.At(5, 7), dark);
  EXPECT_EQ(c.At(7, 6), dark);
  EXPECT_EQ(c.At(7, 15), light);
  EXPECT_EQ(c.At(15, 7), light);
  EXPECT_EQ(c.At(7, 14), light);
  EXPECT_EQ(c.At(10, 10), Rgb(255, 255, 255));
}

TEST(DrawTest, MakeFontStyles) {
  struct Case {
    uint32_t style;
    LONG weight;
    BYTE italic, underline, strike;
  } cases[] = {{0, FW_DONTCARE, 0, 0, 0},
               {kFontBold, 700, 0, 0, 0},
               {kFontItalic | kFontUnderline, FW_DONTCARE, 1, 1, 0},
               {kFontStrikeOut | kFontBold, 700, 0, 0, 1}};
  for (const Case& c : cases) {
    FontHolder font(MakeFont("MS Sans Serif", 14, c.style));
    ASSERT_TRUE(font);
    LOGFONTA lf{};
    // GetObject returns the values the font was requested with, not those of the face GDI matched,
    // so the expectations hold even where the font is not installed.
    ASSERT_EQ(GetObjectA(font.Get(), sizeof lf, &lf), static_cast<int>(sizeof lf));
    EXPECT_EQ(lf.lfHeight, -14);
    EXPECT_EQ(lf.lfWeight, c.weight);
    EXPECT_EQ(lf.lfItalic, c.italic);
    EXPECT_EQ(lf.lfUnderline, c.underline);
    EXPECT_EQ(lf.lfStrikeOut, c.strike);
    EXPECT_STREQ(lf.lfFaceName, "MS Sans Serif");
  }
}

TEST(DrawTest, CenterOverWindowOneThirdDown) {
  // A popup without a parent is positioned in screen coordinates, so GetWindowRect can be compared
  // directly with the returned rectangle.
  HWND w = CreateWindowExA(0, "STATIC", "", WS_POPUP, 0, 0, 10, 10, nullptr, nullptr, nullptr,
                           nullptr);
  ASSERT_NE(w, nullptr);
  RECT screen{0, 0, 1280, 1024};
  RECT r = CenterOverWindow(w, nullptr, screen, 312, 144);
  EXPECT_EQ(r.left, 640 - 156);
  EXPECT_EQ(r.top, (1024 - 144) / 3);
  EXPECT_EQ(r.right, r.left + 312);
  RECT placed{};
  GetWindowRect(w, &placed);
  EXPECT_EQ(placed.left, r.left);
  EXPECT_EQ(placed.top, r.top);
  EXPECT_EQ(placed.bottom - placed.top, 144);
  // Truncating divisions: (101 / 2) - (31 / 2) and (100 - 31) / 3.
  r = CenterOverWindow(w, nullptr, RECT{0, 0, 101, 100}, 31, 31);
  // The left edge is 35, and the top is 69 / 3 = 23.
  EXPECT_EQ(r.left, 50 - 15);
  EXPECT_EQ(r.top, 23);
  DestroyWindow(w);
}

TEST(DrawTest, TextRoutinesDrawInk) {
  Canvas c(120, 40);
  // Grey is neither of the two colours looked for, so any exact black or white pixel must come
  // from the front text or its shadow.
  c.Fill(RGB(200, 200, 200));
  RECT r{2, 2, 118, 38};
  DrawShadowText(nullptr, c.ps, r, 14, "Lossless");
  GdiFlush();
  bool black = false, white = false;
  for (int y = 0; y < 40; ++y)
    for (int x = 0; x < 120; ++x) {
      black |= c.At(x, y) == 0;
      white |= c.At(x, y) == 0xFFFFFF;
    }
  EXPECT_TRUE(black);
  EXPECT_TRUE(white);
}

}  // namespace
}  // namespace vx::ui

/*
 * Turns bitmap resources of the module into checked records and paints them, along with frames and
 * text, through GDI. LoadBitmapPalette has to succeed before a record draws anything: it validates
 * the header and sizes, builds the palette and leaves pointers straight into the resource data,
 * which the DIB routines hand to GDI. The masked path renders image and mask into offscreen
 * bitmaps and merges them on the target with raster operations. Bold, shadowed and disabled text
 * share one helper that draws the string twice.
 */
#include "draw.h"

#include <cstdlib>
#include <cstring>

#include "controls.h"
#include "gdi_holders.h"
#include "ui_env.h"

namespace vx::ui {

namespace {

// Colour-table entries a DIB header implies, or -1 for a form not supported.
int32_t ColorCountOf(const BITMAPINFOHEADER& h) {
  if (h.biCompression != BI_RGB || h.biPlanes != 1) return -1;
  switch (h.biBitCount) {
    case 1:
    case 4:
    case 8: {
      // A header with biClrUsed 0 means a full table, so 4 bits give 16 entries. A stated count
      // may be smaller but not larger: 17 entries at 4 bits are refused. The comparison is
      // unsigned, so a huge count cannot turn negative in the cast.
      int32_t full = 1 << h.biBitCount;
      if (h.biClrUsed == 0) return full;
      return h.biClrUsed <= static_cast<DWORD>(full) ? static_cast<int32_t>(h.biClrUsed) : -1;
    }
    case 24:
      // True-colour pixels need no table, so 0 is the usual result here, but an optional table
      // still has to be counted because it sits before the pixels.
      return h.biClrUsed <= 256 ? static_cast<int32_t>(h.biClrUsed) : -1;
    default:
      return -1;
  }
}

// Bytes of the pixel bits of a DIB header, 64-bit so nothing wraps.
uint64_t BitsSizeOf(const BITMAPINFOHEADER& h) {
  // The width must already be known to be positive, as a negative one would convert to an enormous
  // unsigned value.
  uint64_t width = static_cast<uint64_t>(h.biWidth);
  uint64_t height = static_cast<uint64_t>(h.biHeight < 0 ? -static_cast<int64_t>(h.biHeight)
                                                         : h.biHeight);
  // Rows are padded to four bytes. For 15 pixels at 24 bits: (360 + 31) / 32 = 12 words, or 48
  // bytes, where the pixels alone take 45.
  uint64_t stride = (width * h.biBitCount + 31) / 32 * 4;
  return stride * height;
}

const BITMAPINFO* InfoOf(const BitmapResource& r) {
  return reinterpret_cast<const BITMAPINFO*>(r.header);
}

void PrepareBits(BitmapResource& r) {
  // The pixels follow the header and the colour table, whose entries are four bytes each. The
  // header must not be null, and biSize is used because headers longer than BITMAPINFOHEADER are
  // accepted.
  r.bits = reinterpret_cast<const uint8_t*>(r.header) + r.header->biSize + 4 * r.colorCount;
}

}  // namespace

int BitmapResource::Height() const {
  if (!header) return 0;
  return header->biHeight < 0 ? -header->biHeight : header->biHeight;
}

BitmapResource::~BitmapResource() { FreeBitmapPalette(*this); }

bool LoadBitmapPalette(HWND, uint32_t id, BitmapResource& record) {
  // Everything held before is dropped first, and header is set again only at the end. Each failure
  // return therefore leaves Loaded() false, though resourceId still tells which resource was asked
  // for.
  FreeBitmapPalette(record);
  record.resourceId = id;
  HINSTANCE module = ModuleInstance();
  HRSRC res = FindResourceA(module, MAKEINTRESOURCEA(id), MAKEINTRESOURCEA(2) /* RT_BITMAP */);
  if (!res) return false;
  HGLOBAL data = LoadResource(module, res);
  DWORD size = SizeofResource(module, res);
  const auto* header = data ? static_cast<const BITMAPINFOHEADER*>(LockResource(data)) : nullptr;
  // The resource size is tested before biSize is read. INT32_MIN is refused because Height()
  // negates negative heights and that value has no positive counterpart in 32 bits.
  if (!header || size < sizeof(BITMAPINFOHEADER) || header->biSize < sizeof(BITMAPINFOHEADER) ||
      header->biSize > size || header->biWidth <= 0 || header->biHeight == 0 ||
      header->biHeight == INT32_MIN) {
    return false;
  }
  int32_t colors = ColorCountOf(*header);
  if (colors < 0) return false;
  // Header, table and pixels must all lie inside the resource, since the drawing calls read them
  // in place without further checks.
  uint64_t need = uint64_t{header->biSize} + 4u * static_cast<uint64_t>(colors) + BitsSizeOf(*header);
  if (need > size) return false;

  // The logical palette of the colour table, built in a temporary block.
  size_t bytes = sizeof(LOGPALETTE) + sizeof(PALETTEENTRY) * (colors > 0 ? colors - 1 : 0);
  // LOGPALETTE already contains one entry, hence colors - 1 in the size: 256 colours take 8 + 4 *
  // 255 = 1028 bytes.
  record.paletteMemory = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, bytes);
  if (!record.paletteMemory) return false;
  record.paletteBlock = static_cast<LOGPALETTE*>(GlobalLock(record.paletteMemory));
  // If the lock or CreatePalette fails, the load still succeeds with a null palette, so users of
  // the record test palette before selecting it.
  if (record.paletteBlock) {
    const auto* table = reinterpret_cast<const RGBQUAD*>(
        reinterpret_cast<const uint8_t*>(header) + header->biSize);
    record.paletteBlock->palVersion = 0x300;
    record.paletteBlock->palNumEntries = static_cast<WORD>(colors);
    for (int32_t i = 0; i < colors; ++i) {
      // RGBQUAD stores blue first and PALETTEENTRY red first, so the channels are copied by name
      // and not as a block.
      record.paletteBlock->palPalEntry[i].peRed = table[i].rgbRed;
      record.paletteBlock->palPalEntry[i].peGreen = table[i].rgbGreen;
      record.paletteBlock->palPalEntry[i].peBlue = table[i].rgbBlue;
      record.paletteBlock->palPalEntry[i].peFlags = 0;
    }
    record.palette = CreatePalette(record.paletteBlock);
    GlobalUnlock(record.paletteMemory);
  }
  GlobalFree(record.paletteMemory);
  record.paletteMemory = nullptr;
  record.paletteBlock = nullptr;

  record.resource = res;
  record.header = header;
  record.colorCount = colors;
  PrepareBits(record);
  return true;
}

void FreeBitmapPalette(BitmapResource& record) {
  // Only the palette is deleted, as the other pointers refer to resource data owned by the module.
  // The fields are nulled, so a second call, such as the one from the destructor, deletes nothing.
  if (record.palette) DeleteObject(record.palette);
  record.palette = nullptr;
  record.colorCount = 0;
  record.resource = nullptr;
  record.header = nullptr;
  record.bits = nullptr;
}

void DrawDIB(HWND, const PAINTSTRUCT& ps, int x, int y, BitmapResource& record) {
  if (!record.Loaded()) return;
  PrepareBits(record);
  int w = record.Width(), h = record.Height();
  // The scan-line count is the positive height, even for a top-down DIB whose header holds a
  // negative one.
  SetDIBitsToDevice(ps.hdc, x, y, w, h, 0, 0, 0, h, record.bits, InfoOf(record), DIB_RGB_COLORS);
}

void TileBitmap(HWND window, const PAINTSTRUCT& ps, int width, int height,
                BitmapResource& record) {
  if (!record.Loaded()) return;
  // The palette is selected once for all tiles and the old one put back at the end, so the
  // record's palette is not left in the device context when it is later deleted.
  HPALETTE old = record.palette ? SelectPalette(ps.hdc, record.palette, FALSE) : nullptr;
  if (record.palette) RealizePalette(ps.hdc);
  // The step is fixed at 128 pixels and does not follow the bitmap's size. Tiles at the right and
  // bottom may run past the area and depend on the device context's clipping: 312 x 144 takes
  // three columns by two rows.
  for (int x = 0; x < width; x += 128) {
    for (int y = 0; y < height; y += 128) DrawDIB(window, ps, x, y, record);
  }
  if (old) SelectPalette(ps.hdc, old, FALSE);
}

void Draw3DFrame(HWND, const PAINTSTRUCT& ps, int x, int y, int width, int height) {
  HDC dc = ps.hdc;
  auto line = [dc](int x0, int y0, int x1, int y1) {
    MoveToEx(dc, x0, y0, nullptr);
    LineTo(dc, x1, y1);
  };
  PenHolder dark(CreatePen(PS_SOLID, 1, RGB(0x63, 0x63, 0x73)));
  PenHolder light(CreatePen(PS_SOLID, 1, RGB(0xE7, 0xE7, 0xF7)));
  HGDIOBJ old = SelectObject(dc, dark.Get());
  // LineTo leaves out its end point, so no pixel is painted in both colours. The outer lines lie
  // on x + width and y + height, which makes the frame one pixel larger than width by height: at
  // 5,5 with size 10 it spans 5 to 15.
  line(x, y, x + width, y);
  line(x, y, x, y + height);
  line(x + 1, y + 1, x + width - 1, y + 1);
  line(x + 1, y + 1, x + 1, y + height - 1);
  SelectObject(dc, light.Get());
  line(x + width, y + height, x, y + height);
  line(x + width, y + height, x + width, y);
  line(x + width - 1, y + height - 1, x + 1, y + height - 1);
  line(x + width - 1, y + height - 1, x + width - 1, y + 1);
  // The old pen goes back before the holders run out of scope, because GDI does not delete a pen
  // that is still selected.
  SelectObject(dc, old);
}

HFONT MakeFont(const char* face, int height, uint32_t style) {
  // The minus sign asks for character height, which excludes internal leading; a positive value
  // would mean cell height and give smaller letters.
  return CreateFontA(-height, 0, 0, 0, (style & kFontBold) ? FW_BOLD : FW_DONTCARE,
                     (style & kFontItalic) ? TRUE : FALSE, (style & kFontUnderline) ? TRUE : FALSE,
                     (style & kFontStrikeOut) ? TRUE : FALSE, 0, 0, 0, 0, 0, face);
}

namespace {

// Draws `text` in `color` with `font` selected, transparently.
void DrawTextIn(HDC dc, HFONT font, COLORREF color, RECT rect, UINT format, const char* text) {
  SelectedObject sel(dc, font);
  // The text colour stays set in the device context afterwards, so later drawing has to choose its
  // own.
  SetTextColor(dc, color);
  DrawTextA(dc, text ? text : "", -1, &rect, format);
}

// The shadow style: white at the rectangle, then `front` one pixel up-left.
void DrawShadowPair(HDC dc, HFONT font, COLORREF front, const RECT& rect, UINT format,
                    const char* text) {
  // The white copy must come first so that the front text covers it and leaves only a one-pixel
  // edge at the lower right. Transparent mode keeps the second copy's background from wiping out
  // the first.
  SetBkMode(dc, TRANSPARENT);
  DrawTextIn(dc, font, RGB(255, 255, 255), rect, format, text);
  RECT moved = rect;
  OffsetRect(&moved, -1, -1);
  DrawTextIn(dc, font, front, moved, format, text);
}

}  // namespace

void DrawPlainText(HWND, const PAINTSTRUCT& ps, const RECT& rect, int fontSize, const char* text) {
  SetBkMode(ps.hdc, TRANSPARENT);
  FontHolder font(MakeFont("MS Sans Serif", fontSize, 0));
  DrawTextIn(ps.hdc, font.Get(), RGB(0, 0, 0), rect, DT_WORDBREAK, text);
}

void DrawShadowText(HWND, const PAINTSTRUCT& ps, const RECT& rect, int fontSize,
                    const char* text) {
  FontHolder font(MakeFont("MS Sans Serif", fontSize, kFontBold));
  DrawShadowPair(ps.hdc, font.Get(), RGB(0, 0, 0), rect, DT_WORDBREAK, text);
}

void DrawDisabledText(HWND, const PAINTSTRUCT& ps, const RECT& rect, int fontSize,
                      const char* text) {
  FontHolder font(MakeFont("MS Sans Serif", fontSize, kFontBold));
  DrawShadowPair(ps.hdc, font.Get(), GetSysColor(COLOR_GRAYTEXT), rect, DT_WORDBREAK, text);
}

void DrawBoldText(HWND, const PAINTSTRUCT& ps, const RECT& rect, const StaticTextStyle& style,
                  const char* text) {
  // Owns a font only when one is made here. A font supplied in the style stays the caller's and is
  // not deleted.
  FontHolder made;
  HFONT font = style.font;
  if (!font) {
    made.Reset(MakeFont("MS Sans Serif", static_cast<int>(style.fontSize), kFontBold));
    font = made.Get();
  }
  DrawShadowPair(ps.hdc, font, RGB(0, 0, 0), rect, style.formatFlags | DT_WORDBREAK, text);
}

RECT CenterOverWindow(HWND window, HWND reference, const RECT& area, int width, int height) {
  // Only the size of the area counts here; the position comes from the reference window's client
  // origin. A window taller than the area gets a negative top.
  int left = (area.right - area.left) / 2 - width / 2;
  int top = (area.bottom - area.top - height) / 3;
  RECT r{left, top, left + width, top + height};
  if (reference) {
    POINT origin{0, 0};
    ClientToScreen(reference, &origin);
    OffsetRect(&r, origin.x, origin.y);
  }
  MoveWindow(window, r.left, r.top, width, height, TRUE);
  return r;
}

void DrawMaskedBitmap(HDC dc, int x, int y, int width, int height, HDC source, HBITMAP mask,
                      int sourceX, int sourceY, COLORREF, HPALETTE palette) {
  // This routine takes over the mask bitmap and deletes it on the early exit as well, so the
  // caller must not use it again.
  MemoryDC scratchDc(dc);
  MemoryDC maskDc(dc);
  BitmapHolder scratch(CreateCompatibleBitmap(dc, width, height));
  if (!scratchDc || !maskDc || !scratch) {
    if (mask) DeleteObject(mask);
    return;
  }
  {
    SelectedObject selScratch(scratchDc.Get(), scratch.Get());
    SelectedObject selMask(maskDc.Get(), mask);
    HPALETTE oldDest = nullptr, oldScratch = nullptr;
    // A palette matters only on a palette-based device; elsewhere selecting it is skipped, and so
    // is the matching restore below.
    bool usePalette = palette && (GetDeviceCaps(dc, RASTERCAPS) & RC_PALETTE);
    if (usePalette) {
      oldDest = SelectPalette(dc, palette, FALSE);
      RealizePalette(dc);
      oldScratch = SelectPalette(scratchDc.Get(), palette, FALSE);
    }
    BitBlt(scratchDc.Get(), 0, 0, width, height, source, sourceX, sourceY, SRCCOPY);
    // Inverts the mask in place. White mask pixels become 0 and black ones 1, and the two steps
    // below read this inverted form.
    BitBlt(maskDc.Get(), 0, 0, width, height, maskDc.Get(), 0, 0, NOTSRCCOPY);
    SetBkColor(scratchDc.Get(), RGB(0, 0, 0));
    SetTextColor(scratchDc.Get(), RGB(255, 255, 255));
    // In a monochrome-to-colour blit, 0 bits take the text colour and 1 bits the background
    // colour. With white text on black, the picture survives where the mask was white and turns
    // black elsewhere.
    BitBlt(scratchDc.Get(), 0, 0, width, height, maskDc.Get(), 0, 0, SRCAND);
    COLORREF oldBk = SetBkColor(dc, RGB(255, 255, 255));
    COLORREF oldText = SetTextColor(dc, RGB(0, 0, 0));
    // The colours are now the other way round, so this clears the target where the mask was white
    // and keeps it elsewhere. Each pixel is then black on one side, and the SRCPAINT that follows
    // simply adds the two: picture under white, old target under black.
    BitBlt(dc, x, y, width, height, maskDc.Get(), 0, 0, SRCAND);
    BitBlt(dc, x, y, width, height, scratchDc.Get(), 0, 0, SRCPAINT);
    SetBkColor(dc, oldBk);
    SetTextColor(dc, oldText);
    if (usePalette) {
      SelectPalette(scratchDc.Get(), oldScratch, FALSE);
      SelectPalette(dc, oldDest, FALSE);
    }
  }
  // The block above has ended, so the mask is no longer selected in a device context, which GDI
  // requires before deletion.
  DeleteObject(mask);
}

void MakeMaskedBitmap(HWND, const PAINTSTRUCT& ps, int x, int y, BitmapResource& image,
                      BitmapResource& mask) {
  if (!image.Loaded() || !mask.Loaded()) return;
  PrepareBits(image);
  PrepareBits(mask);
  int w = image.Width(), h = image.Height();
  BitmapHolder picture(CreateDIBitmap(ps.hdc, image.header, CBM_INIT, image.bits, InfoOf(image),
                                      DIB_RGB_COLORS));
  // The mask as a monochrome bitmap of the mask DIB's bits.
  int mw = mask.Width(), mh = mask.Height();
  HBITMAP monochrome = CreateBitmap(mw, mh, 1, 1, nullptr);
  if (monochrome) {
    // The inner scope releases the bitmap from this device context, since a bitmap can be selected
    // into only one at a time and DrawMaskedBitmap selects it again.
    MemoryDC monoDc(ps.hdc);
    SelectedObject sel(monoDc.Get(), monochrome);
    SetDIBitsToDevice(monoDc.Get(), 0, 0, mw, mh, 0, 0, 0, mh, mask.bits, InfoOf(mask),
                      DIB_RGB_COLORS);
  }
  if (!picture) {
    if (monochrome) DeleteObject(monochrome);
    return;
  }
  MemoryDC source(ps.hdc);
  SelectedObject sel(source.Get(), picture.Get());
  // Ownership of the monochrome bitmap passes on here; picture stays with its holder.
  DrawMaskedBitmap(ps.hdc, x, y, w, h, source.Get(), monochrome, 0, 0, 0, image.palette);
}

void DrawDIBAnd(HWND, const PAINTSTRUCT& ps, int x, int y, BitmapResource& record) {
  if (!record.Loaded()) return;
  PrepareBits(record);
  int w = record.Width(), h = record.Height();
  // SetDIBitsToDevice takes no raster operation, so the DIB is first drawn into an offscreen
  // bitmap from which BitBlt can combine it with the target.
  BitmapHolder bitmap(CreateCompatibleBitmap(ps.hdc, w, h));
  MemoryDC source(ps.hdc);
  if (!bitmap || !source) return;
  SelectedObject sel(source.Get(), bitmap.Get());
  SetDIBitsToDevice(source.Get(), 0, 0, w, h, 0, 0, 0, h, record.bits, InfoOf(record),
                    DIB_RGB_COLORS);
  BitBlt(ps.hdc, x, y, w, h, source.Get(), 0, 0, 0x8800C0);
}

}  // namespace vx::ui

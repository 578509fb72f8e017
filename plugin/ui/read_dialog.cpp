// The open-options dialog "READDLG": the file group, the crop group with its
// crop view, and the output group with the navigator and the preview; its
// field handlers, OK, Cancel and help.
#include "read_dialog.h"

#include <commdlg.h>

#include <cmath>
#include <cstdio>
#include <cstring>
#include <initializer_list>
#include <string>

#include "Interface.h"
#include "Message.h"
#include "SizingModel.h"
#include "TextUtil.h"
#include "WinGlue.h"
#include "controls.h"
#include "dialogs.h"
#include "gdi_holders.h"
#include "picture_button.h"
#include "read_prefs.h"
#include "thumbnail_views.h"
#include "ui_env.h"

namespace vx::ui {

namespace {

using namespace readfield;
using namespace readdlg;

constexpr int kClientWidth = 800, kClientHeight = 566;
// Item ids as the popups report them. CPopupMenu derives each menu's first id from its menu id:
// 4097 gives 8449 for the size units, 4099 gives 8961 for the colour modes and 4100 gives 9217 for
// the palettes.
constexpr uint32_t kItemOptimal = 9217, kItemSystem = 9218, kItemCustom = 9219;
constexpr uint32_t kItemPercent = 8449;
constexpr uint32_t kItemMegabytes = 9475;
constexpr uint32_t kItemGrayscale = 8961;
constexpr WORD kCommit = CEditField::kCommit;

constexpr char kMissingValues[] = "All fields must have values in them before you can proceed.";
constexpr char kOutOfRange[] =
    "The output width and height must be between 1 and 32,767 pixels, and the crop must lie "
    "inside the image.";
constexpr char kPathTooLong[] =
    "The path of the colour table is too long (at most 255 characters). The optimal palette is "
    "used.";

// Module-wide while the dialog runs.
struct ReadDialog {
  // Borrowed from ShowReadDialog's stack. It is null before WM_INITDIALOG and after WM_DESTROY, so
  // painting and command handling test it first.
  ReadDlgState* state = nullptr;
  // While set, ReadDlgCommand drops commands. Controls notify as they are made (a popup selects
  // its first item on creation), and at that point the state is not yet filled in.
  bool initialising = false;
  BitmapResource background, offsetLabels, cropHeader, previewHeader;
  FontHolder sansSerif, sansSerifBold, times;
};
ReadDialog gRead;

// The objects are static and outlive a run of the dialog; each run creates new windows for them.
// An id not listed gets the offsets button.
CPictureButton& Button(int id) {
  static CPictureButton ok, cancel, help, cropTab, previewTab, offsets;
  switch (id) {
    case kOk: return ok;
    case kCancel: return cancel;
    case kHelp: return help;
    case kCropTab: return cropTab;
    case kPreviewTab: return previewTab;
    default: return offsets;
  }
}

HWND Item(HWND dialog, int id) { return GetDlgItem(dialog, id); }
// False for a control that does not exist, since a message to a null window returns 0. Layout code
// can therefore ask before the check box has been made.
bool Checked(HWND dialog, int id) {
  return SendMessageA(Item(dialog, id), BM_GETCHECK, 0, 0) == BST_CHECKED;
}
bool HasRecord(HWND dialog, int id) {
  HWND w = Item(dialog, id);
  return w && CEditField::State(w);
}
// Falls back to pixels when the field is missing or has no record.
int UnitOf(HWND dialog, int field) {
  HWND w = Item(dialog, field);
  EditFieldState* s = w ? CEditField::State(w) : nullptr;
  return s ? s->unitIndex : sizeunit::kPixels;
}

std::string LoadText(UINT id) {
  char buffer[256];
  int n = LoadStringA(ModuleInstance(), id, buffer, sizeof buffer);
  return std::string(buffer, n > 0 ? static_cast<size_t>(n) : 0);
}

// ---- showing quantities ----

void ShowField(HWND dialog, int field) {
  // The text is derived from the state in the field's current unit, so the state must be updated
  // before the call. A result other than text or empty leaves the field as it is.
  HWND w = Item(dialog, field);
  if (!w || !CEditField::State(w)) return;
  FieldView v = ReadFieldView(field, *gRead.state, UnitOf(dialog, field), Checked(dialog, kConstrainProp));
  if (v.show == FieldShow::kText) CEditField::SetText(w, v.text.c_str());
  else if (v.show == FieldShow::kEmpty) CEditField::SetText(w, "");
}

void RefreshCTFields(HWND dialog) {
  for (int f : {kCropLeft, kCropRight, kCropTop, kCropBottom, kCropWidth, kCropHeight}) ShowField(dialog, f);
}

// The file size from the output size; the output size fields empty when it
// cannot be one.
void RefreshOutputFields(HWND dialog) {
  if (!UpdateOutputFileSize(*gRead.state)) {
    CEditField::SetText(Item(dialog, kOutputWidth), "");
    CEditField::SetText(Item(dialog, kOutputHeight), "");
  }
}

// The order matters: RefreshOutputFields may blank the two size fields just shown, and it updates
// the file size that the last line displays.
void ShowOutputFields(HWND dialog) {
  ShowField(dialog, kOutputWidth);
  ShowField(dialog, kOutputHeight);
  RefreshOutputFields(dialog);
  ShowField(dialog, kFileSize);
}

void SyncCropThumbnail(HWND dialog) {
  ReadDlgState& s = *gRead.state;
  CThumbnailItem::SetCropRect(Item(dialog, kCropViewId), s.cropLeft, s.cropRight, s.cropTop, s.cropBottom,
                              &s, true);
}

// After the crop view moved the crop.
void OnCropDragged(HWND dialog) {
  RefreshCTFields(dialog);
  ShowOutputFields(dialog);
}

void InvalidatePreview(HWND dialog) {
  // The navigator's data is renewed from the state before either view is asked to repaint.
  CThumbnailNavItem::Refresh(gRead.state);
  InvalidateRect(Item(dialog, kNavigatorId), nullptr, TRUE);
  InvalidateRect(Item(dialog, kPreviewId), nullptr, TRUE);
}

// The value of a field in the quantity's own unit: pixels (with the percent
// reference in pixels), bytes or pixels per inch.
double ReadValue(HWND dialog, int field, int to, double reference) {
  HWND w = Item(dialog, field);
  double v = TextToDouble(CEditField::GetText(w));
  int unit = UnitOf(dialog, field);
  // A percentage is passed on as a fraction: 50 becomes 0.5 of reference. Callers therefore give
  // the file or crop size in pixels where percent can be chosen, and NAN for quantities that have
  // no such reference.
  if (unit == sizeunit::kPercent) v /= 100;
  return ConvertUnits(v, unit, to, gRead.state->resolution, reference, sizeunit::kPixels);
}

// lp is the edit's window for a commit but an item id for a unit popup, so the notification code
// is tested before lp is treated as a handle.
bool IsCommit(WPARAM wp, LPARAM lp) {
  return HIWORD(wp) == kCommit && lp && CEditField::State(reinterpret_cast<HWND>(lp));
}

// ---- handlers ----

void OnFileUnits(HWND dialog, int text, uint32_t item) {
  const OpenImageInfo& info = *gRead.state->info;
  StaticTextStyle* style = CStaticText::Style(Item(dialog, text));
  int from = style ? style->unitIndex : sizeunit::kPixels;
  // Each change of unit converts the image's own value again, not the displayed text, so rounding
  // does not build up. The style's unitIndex stays the unit of that source value and is not
  // changed to the chosen one.
  double value = text == kFileWidthText ? info.width : text == kFileHeightText ? info.height : info.hRes;
  double shown = ConvertUnits(value, from, UnitIndexOfMenuId(static_cast<int>(item)), info.hRes, NAN,
                              sizeunit::kPixels);
  CStaticText::SetText(Item(dialog, text), DoubleToText(shown).c_str());
}

void OnCropField(HWND dialog, int field, WPARAM wp, LPARAM lp) {
  if (!IsCommit(wp, lp)) return;
  ReadDlgState& s = *gRead.state;
  bool horizontal = field == kCropWidth || field == kCropLeft || field == kCropRight;
  // A percentage in a crop field refers to the whole file's width or height, not to the present
  // crop.
  double reference = horizontal ? s.fileWidth : s.fileHeight;
  double v = ReadValue(dialog, field, sizeunit::kPixels, reference);
  HWND crop = Item(dialog, kCropViewId);
  // Edges are numbered 0 left, 1 right, 2 top, 3 bottom, and the crop view is repainted after each
  // change.
  auto edge = [&](int which, double value) {
    CThumbnailItem::SetCropEdge(which, value);
    InvalidateRect(crop, nullptr, TRUE);
  };
  switch (field) {
    case kCropWidth:
      if (!HasRecord(dialog, kCropLeft) || !HasRecord(dialog, kCropRight)) return;
      // A new width keeps the left edge and moves the right one: left 100 and width 300 put right
      // at 400. The height case does the same from the top edge.
      s.cropRight = s.cropLeft + v;
      ShowField(dialog, kCropLeft);
      ShowField(dialog, kCropRight);
      if (HasRecord(dialog, kOutputWidth)) {
        ShowField(dialog, kOutputWidth);
        RefreshOutputFields(dialog);
        ShowField(dialog, kFileSize);
        SyncCropThumbnail(dialog);
      }
      return;
    case kCropHeight:
      if (!HasRecord(dialog, kCropTop) || !HasRecord(dialog, kCropBottom)) return;
      s.cropBottom = s.cropTop + v;
      ShowField(dialog, kCropTop);
      ShowField(dialog, kCropBottom);
      if (HasRecord(dialog, kOutputHeight)) {
        ShowField(dialog, kOutputHeight);
        RefreshOutputFields(dialog);
        ShowField(dialog, kFileSize);
        SyncCropThumbnail(dialog);
      }
      return;
    // Moving one edge leaves the opposite one in place, so the size changes: with right at 400,
    // moving left from 100 to 150 turns a width of 300 into 250.
    case kCropLeft: s.cropLeft = v, edge(0, v); ShowField(dialog, kCropRight); break;
    case kCropRight: s.cropRight = v, edge(1, v); break;
    case kCropTop: s.cropTop = v, edge(2, v); ShowField(dialog, kCropBottom); break;
    default: s.cropBottom = v, edge(3, v); break;
  }
  // The size of the crop follows from its two edges, and the output size and file size follow from
  // the crop, so they are shown in that order.
  ShowField(dialog, horizontal ? kCropWidth : kCropHeight);
  if (HasRecord(dialog, horizontal ? kOutputWidth : kOutputHeight))
    ShowField(dialog, horizontal ? kOutputWidth : kOutputHeight);
  if (HasRecord(dialog, kFileSize)) {
    RefreshOutputFields(dialog);
    ShowField(dialog, kFileSize);
  }
}

// Changes how the quantity is displayed, not the quantity: the text is written again from the
// state in the new unit.
void OnFieldUnits(HWND dialog, int field, uint32_t item) {
  HWND w = Item(dialog, field);
  if (!w || !CEditField::State(w)) return;
  CEditField::State(w)->unitIndex = UnitIndexOfMenuId(static_cast<int>(item));
  ShowField(dialog, field);
}

void OnOutputSize(HWND dialog, bool width, WPARAM wp, LPARAM lp) {
  if (HIWORD(wp) != kCommit) return;
  ReadDlgState& s = *gRead.state;
  const int field = width ? kOutputWidth : kOutputHeight;
  if (IsCommit(wp, lp)) {
    double crop = width ? s.CropWidth() : s.CropHeight();
    double v = ReadValue(dialog, field, sizeunit::kPixels, crop);
    if (width) {
      // The output size is kept as a scale of the crop, not in pixels. With a crop 400 wide,
      // entering 200 pixels gives scaleX 0.5, and constrained proportions copy that to scaleY.
      s.scaleX = v / crop;
      if (Checked(dialog, kConstrainProp)) s.scaleY = s.scaleX;
    } else {
      s.scaleY = v / crop;
      if (Checked(dialog, kConstrainProp)) s.scaleX = s.scaleY;
    }
    if (HasRecord(dialog, kFileSize)) {
      RefreshOutputFields(dialog);
      ShowField(dialog, kFileSize);
    }
  }
  // With proportions constrained the other dimension has just changed as well, so its field is
  // rewritten.
  if (Checked(dialog, kConstrainProp)) ShowField(dialog, width ? kOutputHeight : kOutputWidth);
  InvalidatePreview(dialog);
}

void OnFileSize(HWND dialog, WPARAM wp, LPARAM lp) {
  if (!IsCommit(wp, lp)) return;
  ReadDlgState& s = *gRead.state;
  double v = ReadValue(dialog, kFileSize, sizeunit::kBytes, NAN);
  if (!CEditField::GetText(Item(dialog, kFileSize)).empty()) {
    // The range test comes before the cast because converting a double that does not fit an
    // int32_t is undefined. NaN, negative values and anything from 2147483648 up become -1, which
    // AnyEmpty treats as a missing value.
    s.fileSize = std::isfinite(v) && v >= 0 && v < 2147483648.0 ? static_cast<int32_t>(v) : -1;
    // The new size is turned into other quantities, with Constrain Dimensions choosing which
    // solver does it. All three that may have moved are shown again.
    if (Checked(dialog, kConstrainDims)) SolveSizeConstrained(s);
    else SolveSizeUnconstrained(s);
    ShowField(dialog, kOutputWidth);
    ShowField(dialog, kOutputHeight);
    ShowField(dialog, kResolution);
  } else {
    CEditField::Clear(Item(dialog, kOutputWidth), s.scaleX);
    CEditField::Clear(Item(dialog, kOutputHeight), s.scaleY);
    // Without a file size the output fields are emptied as well, and the -1 keeps OK from going
    // on.
    s.fileSize = -1;
  }
  InvalidatePreview(dialog);
}

void OnResolution(HWND dialog, WPARAM wp, LPARAM lp) {
  if (!IsCommit(wp, lp)) return;
  ReadDlgState& s = *gRead.state;
  double v = ReadValue(dialog, kResolution, sizeunit::kPixelsPerInch, NAN);
  if (!CEditField::GetText(Item(dialog, kResolution)).empty()) {
    // The old value is saved because OnResolutionChanged needs it along with the new one already
    // in the state.
    double old = s.resolution;
    s.resolution = v;
    if (Checked(dialog, kConstrainDims)) {
      OnResolutionChanged(s, old);
      ShowField(dialog, kFileSize);
    }
    // Needed in either case, since a width or height shown in a physical unit depends on the
    // resolution.
    ShowOutputFields(dialog);
  } else {
    CEditField::Clear(Item(dialog, kOutputWidth), s.scaleX);
    CEditField::Clear(Item(dialog, kOutputHeight), s.scaleY);
    CEditField::ClearInt(Item(dialog, kFileSize), s.fileSize);
    s.resolution = -1.0;
  }
  InvalidatePreview(dialog);
}

void OnResolutionUnits(HWND dialog, uint32_t item) {
  HWND w = Item(dialog, kResolution);
  if (!w || !CEditField::State(w)) return;
  int unit = UnitIndexOfMenuId(static_cast<int>(item));
  CEditField::State(w)->unitIndex = unit;
  // Starts from the resolution in pixels per inch held in the state, so switching units back and
  // forth does not lose precision.
  double v = ConvertUnits(gRead.state->resolution, sizeunit::kPixelsPerInch, unit, gRead.state->resolution,
                          NAN, sizeunit::kPixels);
  CEditField::SetText(w, DoubleToText(v).c_str());
}

void OnColorMode(HWND dialog, uint32_t item) {
  uint32_t key = ModeKeyOfMenuId(item);
  HWND palette = Item(dialog, kPalettePopup);
  if (!palette) return;
  // The palette choice has a meaning for indexed modes alone, so the popup is greyed for the
  // others. Its selection is kept and counts again when an indexed mode returns.
  if (IsIndexedMode(key)) CPopupMenu::Enable(palette);
  else CPopupMenu::Disable(palette);
  gRead.state->colorMode = key;
  // The file size depends on the colour mode, so it is worked out again after colorMode is set.
  RefreshOutputFields(dialog);
  ShowField(dialog, kFileSize);
  InvalidateRect(Item(dialog, kPreviewId), nullptr, TRUE);
}

void ChooseCustomPalette(HWND dialog, uint32_t item) {
  HWND popup = Item(dialog, kPalettePopup);
  // The other palettes need no work here, because ReadDlgOK reads the popup's selection. This
  // return also ends the nested command that selecting kItemOptimal below gives rise to.
  if (!popup || item != kItemCustom) return;
  char path[350] = {};
  char title[256] = {};
  OPENFILENAMEA ofn{};
  ofn.lStructSize = sizeof ofn;
  ofn.hwndOwner = dialog;
  // The filter list must end in two null characters; the literal's own terminator supplies the
  // second.
  ofn.lpstrFilter = "Adobe Color Tables (*.act)\0*.act\0";
  ofn.lpstrFile = path;
  ofn.nMaxFile = sizeof path;
  ofn.lpstrFileTitle = title;
  ofn.nMaxFileTitle = sizeof title;
  ofn.Flags = OFN_PATHMUSTEXIST | OFN_FILEMUSTEXIST;
  bool chosen = GetOpenFileNameA(&ofn) != 0;
  // The palette path is a length-prefixed string: a longer path is refused.
  FileSpec file_ref = gRead.state->options->paletteFile;
  if (chosen && !PathToFileSpec(file_ref.volume, path, &file_ref)) {
    ShowMessage(kPathTooLong);
    chosen = false;
  }
  if (!chosen) {
    // Without a usable file the popup must not stay on the custom item, so it goes back to the
    // optimal palette and the item loses any file name.
    CPopupMenu::SelectItem(popup, kItemOptimal);
    CPopupMenu::RenameItem(popup, kItemCustom, "Custom...");
    return;
  }
  // ReadDlgOK stores the palette's key but not its file, so the file is recorded here.
  gRead.state->options->paletteFile = file_ref;
  std::string label = std::string("Custom... \"") + title + "\"";
  CPopupMenu::RenameItem(popup, kItemCustom, label.c_str());
}

void OnScaleMethod(HWND dialog, int id) {
  static constexpr uint32_t keys[] = {FourCC("vx2%"), FourCC("vx2*"), FourCC("vx2^")};
  // Indexing by id - kScaleHigh requires the three button ids to be consecutive and in the order
  // high, good, low, matching the keys.
  gRead.state->options->scaleMethod = keys[id - kScaleHigh];
  // The radio buttons do not clear one another, so the handler does it. BM_SETCHECK sends no
  // notification, so this does not call the handler again.
  for (int other : {kScaleHigh, kScaleGood, kScaleLow})
    if (other != id) SendMessageA(Item(dialog, other), BM_SETCHECK, 0, 0);
}

void ShowCropOffsets(HWND dialog, bool show) {
  for (int id : std::initializer_list<int>{kCropLeft, kCropRight, kCropTop, kCropBottom, kCropLeftUnits,
                                           kCropRightUnits, kCropTopUnits, kCropBottomUnits})
    ShowWindow(Item(dialog, id), show ? SW_SHOW : SW_HIDE);
}

void ShowCropView(HWND dialog, bool show) { ShowWindow(Item(dialog, kCropViewId), show ? SW_SHOW : SW_HIDE); }
void ShowPreviewView(HWND dialog, bool show) {
  ShowWindow(Item(dialog, kNavigatorId), show ? SW_SHOW : SW_HIDE);
  ShowWindow(Item(dialog, kPreviewId), show ? SW_SHOW : SW_HIDE);
}

void RedrawArea(HWND dialog, RECT r) { RedrawWindow(dialog, &r, nullptr, RDW_INVALIDATE); }

void OnTab(HWND dialog, bool crop) {
  ReadDlgState& s = *gRead.state;
  // A click on the tab already shown changes nothing and avoids a needless redraw.
  if (crop == (s.cropView != 0)) return;
  s.cropView = crop ? 1 : 0;
  // The crop view and the preview occupy the same rectangle, so one is hidden before the other
  // appears. cropView is set earlier because ReadDlgPaint picks the header bitmap by it.
  ShowPreviewView(dialog, !crop);
  ShowCropView(dialog, crop);
  RedrawArea(dialog, {447, 68, 776, 461});
}

void OnResetCrop(HWND dialog) {
  ReadDlgState& s = *gRead.state;
  // The scales are left alone, so the output becomes the same fraction of the whole image: at
  // scale 0.5 an 800 pixel wide file gives 400.
  s.cropLeft = 0, s.cropRight = s.fileWidth, s.cropTop = 0, s.cropBottom = s.fileHeight;
  RefreshOutputFields(dialog);
  ShowField(dialog, kFileSize);
  RefreshCTFields(dialog);
  ShowField(dialog, kOutputWidth);
  ShowField(dialog, kOutputHeight);
  SyncCropThumbnail(dialog);
  InvalidatePreview(dialog);
}

void OnResetOutput(HWND dialog) {
  ReadDlgState& s = *gRead.state;
  s.scaleX = s.scaleY = 1.0;
  s.resolution = s.info->hRes;
  s.colorMode = s.info->colorMode;
  ShowField(dialog, kResolution);
  CPopupMenu::SelectItem(Item(dialog, kColorModePopup), static_cast<uint32_t>(ModeKeyOfMenuId(s.info->colorMode)));
  ShowOutputFields(dialog);
  InvalidatePreview(dialog);
}

// ---- OK ----

// The value typed in the focused field is committed before OK looks at it.
void CommitFocusedField(HWND dialog) {
  // The picture buttons do not take the focus, so a click on OK leaves the edit focused with its
  // last text not yet applied. The commit is sent, not posted, so the state is up to date on
  // return.
  HWND focus = GetFocus();
  if (focus && GetParent(focus) == dialog && CEditField::State(focus))
    SendMessageA(dialog, WM_COMMAND, MAKEWPARAM(GetDlgCtrlID(focus), kCommit),
                 reinterpret_cast<LPARAM>(focus));
}

// Missing values show up in three ways: an empty field, NaN in a crop, scale or resolution value,
// and a negative file size. Fields without a record are passed over.
bool AnyEmpty(HWND dialog) {
  for (int f : {kCropWidth, kCropHeight, kCropLeft, kCropRight, kCropTop, kCropBottom, kOutputWidth,
                kOutputHeight, kFileSize, kResolution})
    if (HasRecord(dialog, f) && CEditField::GetText(Item(dialog, f)).empty()) return true;
  const ReadDlgState& s = *gRead.state;
  for (double v : {s.cropLeft, s.cropRight, s.cropTop, s.cropBottom, s.scaleX, s.scaleY, s.resolution})
    if (std::isnan(v)) return true;
  return s.fileSize < 0;
}

void ReadDlgOK(HWND dialog) {
  // Commits first, then looks for missing values, then checks ranges; nothing is written to the
  // options until all of that has passed. A failed check leaves the dialog open with the entries
  // intact.
  CommitFocusedField(dialog);
  ReadDlgState& s = *gRead.state;
  if (AnyEmpty(dialog)) {
    RunMessageDialog(kMissingValues);
    return;
  }
  if (!ValidateReadFields(s)) {
    RunMessageDialog(kOutOfRange);
    return;
  }
  ReadOptions& o = *s.options;
  OpenImageInfo& info = *s.info;
  // The casts drop the fraction, so 100.9 becomes 100. They rely on ValidateReadFields having
  // accepted the values, as a crop beyond 32,767 would not fit an int16_t.
  o.cropLeft = static_cast<int16_t>(s.cropLeft);
  o.cropRight = static_cast<int16_t>(s.cropRight);
  o.cropTop = static_cast<int16_t>(s.cropTop);
  o.cropBottom = static_cast<int16_t>(s.cropBottom);
  o.outputWidth = OutputWidthPixels(s);
  o.outputHeight = OutputHeightPixels(s);
  // Records whether the user worked in percent, and then the percentage itself: scaleX 0.5 is
  // stored as 50. When the unit is another one, the previous percentage is left untouched.
  info.widthInPercent = CPopupMenu::GetSelectedId(Item(dialog, kOutputWidthUnits)) == kItemPercent;
  if (info.widthInPercent) info.widthPercent = s.scaleX * 100;
  info.heightInPercent = CPopupMenu::GetSelectedId(Item(dialog, kOutputHeightUnits)) == kItemPercent;
  if (info.heightInPercent) info.heightPercent = s.scaleY * 100;
  o.hRes = o.vRes = s.resolution;
  o.colorMode = s.colorMode;
  // An indexed mode is stored as the key of its palette, so the popup's choice replaces the
  // general mode here. Anything but system or custom counts as optimal.
  if (IsIndexedMode(s.colorMode)) {
    uint32_t palette = CPopupMenu::GetSelectedId(Item(dialog, kPalettePopup));
    o.colorMode = palette == kItemSystem ? kModeKeySystem : palette == kItemCustom ? kModeKeyCustom
                                                                                     : kModeKeyOptimal;
  }
  // The dialog ends with 2 for OK and with 1 for Cancel, so a caller can tell them apart.
  EndDialog(dialog, 2);
}

// ---- layout ----

HWND Edit(HWND dialog, int id, int x, int y, int unit) {
  HWND w = CEditField::Create(dialog, "", x, y, 52, 18, 10, id);
  if (w && CEditField::State(w)) CEditField::State(w)->unitIndex = unit;
  return w;
}

HWND Popup(HWND dialog, int id, int x, int y, int width, uint32_t menu) {
  CPopupMenu::Create(dialog, x, y, width, 18, menu, id);
  // CPopupMenu::Create returns the arrow button, so the popup itself is looked up by its id.
  return Item(dialog, id);
}

HWND StdButton(HWND dialog, int id, const char* text, int x, int y) {
  HWND w = CreateWindowExA(0, "button", text, WS_CHILD | WS_VISIBLE | WS_TABSTOP, x, y, 50, 22, dialog,
                           reinterpret_cast<HMENU>(static_cast<INT_PTR>(id)), ModuleInstance(), nullptr);
  // Uses the shared font, which must exist before any button is made and stay alive as long as the
  // button may draw with it.
  SendMessageA(w, WM_SETFONT, reinterpret_cast<WPARAM>(gRead.sansSerif.Get()), 0);
  return w;
}

std::string SizeText(double bytes) {
  char buffer[64];
  // The unit changes at 1048576 bytes: 1536 gives "1.5 K" and 3145728 gives "3.0 M".
  if (bytes < 1048576) std::snprintf(buffer, sizeof buffer, "%.1f K", bytes / 1024);
  else std::snprintf(buffer, sizeof buffer, "%.1f M", bytes / 1048576);
  return buffer;
}

void LayoutOriginalGroup(HWND dialog) {
  const ReadDlgState& s = *gRead.state;
  const OpenImageInfo& info = *s.info;
  struct {
    int id, y, unit;
    double value;
  } texts[] = {{kFileWidthText, 118, sizeunit::kPixels, static_cast<double>(info.width)},
               {kFileHeightText, 139, sizeunit::kPixels, static_cast<double>(info.height)},
               {kFileResText, 160, sizeunit::kPixelsPerInch, std::trunc(info.hRes)}};
  for (const auto& t : texts) {
    HWND w = CStaticText::CreateWithText(dialog, DoubleToText(t.value).c_str(), 121, t.y, 68, 16, 10, t.id, 0);
    // OnFileUnits takes this as the unit of the image's own value, so it must match the value put
    // in the table.
    if (StaticTextStyle* st = CStaticText::Style(w)) st->unitIndex = t.unit;
  }
  // The low 16 bits of the colour mode are the string id of its name, which is cut to 49
  // characters.
  std::string mode = LoadText(info.colorMode & 0xFFFF).substr(0, 49);
  if (info.extraChannels > 0) mode += " + " + std::to_string(info.extraChannels) + " Alpha";
  CStaticText::CreateWithText(dialog, mode.c_str(), 121, 180, 164, 16, 10, kFileModeText, 0);
  double uncompressed = UncompressedSize(s, info.width, info.height);
  double encoded = s.globals ? s.globals->fileSize : 0;
  std::string sizes = SizeText(uncompressed) + ", " + SizeText(encoded) + " Encoded";
  CStaticText::CreateWithText(dialog, sizes.c_str(), 121, 201, 164, 16, 10, kFileSizeText, 0);
  Popup(dialog, kFileWidthUnits, 193, 114, 87, 4096);
  Popup(dialog, kFileHeightUnits, 193, 135, 87, 4096);
  Popup(dialog, kFileResUnits, 193, 156, 87, 4098);
}

// The name behind the path's last backslash, cut to 21 characters and "...".
void LayoutFileName(HWND dialog) {
  const uint8_t* name = gRead.state->info->fileSpec.name;
  // The name is length-prefixed: the first byte is the count and the text starts at the second. No
  // label is made for a path without a backslash or shorter than two characters.
  std::string path(reinterpret_cast<const char*>(name + 1), name[0]);
  size_t slash = path.rfind('\\');
  if (slash == std::string::npos || path.size() < 2) return;
  std::string file = path.substr(slash + 1);
  if (file.size() > 21) file = file.substr(0, 21) + "...";
  HWND w = CStaticText::CreateWithText(dialog, file.c_str(), 459, 112, 302, 16, 10, kFileNameText, 1);
  CStaticText::SetFont(w, gRead.sansSerifBold.Get());
}

void LayoutCropGroup(HWND dialog) {
  Edit(dialog, kCropWidth, 100, 239, sizeunit::kPixels);
  Edit(dialog, kCropHeight, 100, 260, sizeunit::kPixels);
  const int rows[] = {239, 260, 280, 300};
  const int offsets[] = {kCropLeft, kCropRight, kCropTop, kCropBottom};
  // The same row positions serve the offset edits here and their unit popups below, which keeps
  // each pair aligned.
  for (int i = 0; i < 4; ++i) Edit(dialog, offsets[i], 297, rows[i], sizeunit::kPixels);
  StdButton(dialog, kResetCrop, "Reset", 55, 298);
  Button(kToggleOffsets).CreatePictureButton(dialog, 120, 300, 115, 17, 17109, 17110, 17111, kToggleOffsets);
  LayoutFileName(dialog);
  Popup(dialog, kCropWidthUnits, 157, 239, 68, 4096);
  Popup(dialog, kCropHeightUnits, 157, 260, 68, 4096);
  const int units[] = {kCropLeftUnits, kCropRightUnits, kCropTopUnits, kCropBottomUnits};
  for (int i = 0; i < 4; ++i) Popup(dialog, units[i], 354, rows[i], 68, 4096);
}

void LayoutOutputGroup(HWND dialog) {
  const ReadDlgState& s = *gRead.state;
  Edit(dialog, kResolution, 155, 342, sizeunit::kPixelsPerInch);
  Edit(dialog, kFileSize, 155, 363, sizeunit::kBytes);
  Edit(dialog, kOutputWidth, 155, 384, sizeunit::kPercent);
  Edit(dialog, kOutputHeight, 155, 405, sizeunit::kPercent);
  StdButton(dialog, kResetOutput, "Reset", 371, 459);
  Popup(dialog, kOutputWidthUnits, 212, 384, 87, 4097);
  Popup(dialog, kOutputHeightUnits, 212, 405, 87, 4097);
  CCheckBox::Create(dialog, "", 335, 396, 13, 13, kConstrainProp);
  CChainPict::Create(dialog, 301, 390, 15, 24, kPropChain);
  CChainPict::SetState(Item(dialog, kPropChain), Checked(dialog, kConstrainProp));
  // For kFileZEP the scaling buttons are not made at all.
  if (s.info->fileKind != kFileZEP) {
    CRadioButton::Create(dialog, "", 151, 461, 13, 13, kScaleHigh);
    CRadioButton::Create(dialog, "", 199, 461, 13, 13, kScaleGood);
    CRadioButton::Create(dialog, "", 247, 461, 13, 13, kScaleLow);
    uint32_t method = s.options->scaleMethod;
    // A scale method that matches neither of the two keys selects the high button.
    int on = method == FourCC("vx2*") ? kScaleGood : method == FourCC("vx2^") ? kScaleLow : kScaleHigh;
    SendMessageA(Item(dialog, on), BM_SETCHECK, 1, 0);
  }
  HWND mode = Popup(dialog, kColorModePopup, 155, 426, 109, 4099);
  // Greys the output modes that this image's mode cannot be turned into. The seven ids start at
  // 8961, the first item of menu 4099, and grayscale is also barred for kFileZEP.
  if (auto* st = reinterpret_cast<PopupMenuState*>(GetWindowLongPtrA(mode, GWLP_USERDATA)); st && st->submenu) {
    for (uint32_t item = 8961; item <= 8967; ++item) {
      bool allowed = IsOutputModeAllowed(s.info->colorMode, ModeKeyOfMenuId(item)) &&
                     !(s.info->fileKind == kFileZEP && item == kItemGrayscale);
      if (!allowed) EnableMenuItem(st->submenu, item, MF_BYCOMMAND | MF_GRAYED);
    }
  }
  CPopupMenu::SelectItem(mode, ModeKeyOfMenuId(s.options->colorMode));
  HWND palette = Popup(dialog, kPalettePopup, 319, 426, 87, 4100);
  // The palette popup starts from the options' key (a scripted system or
  // custom palette stays what it was).
  uint32_t key = s.options->colorMode;
  CPopupMenu::SelectItem(palette, key == kModeKeySystem ? kItemSystem : key == kModeKeyCustom ? kItemCustom
                                                                                              : kItemOptimal);
  if (key == kModeKeyCustom) {
    const uint8_t* path = s.options->paletteFile.name;
    std::string full(reinterpret_cast<const char*>(path + 1), path[0]);
    // Accepts either kind of slash, and shows the whole path when there is none.
    size_t slash = full.find_last_of("\\/");
    std::string label = "Custom... \"" + (slash == std::string::npos ? full : full.substr(slash + 1)) + "\"";
    CPopupMenu::RenameItem(palette, kItemCustom, label.c_str());
  }
  if (!IsIndexedMode(s.options->colorMode)) CPopupMenu::Disable(palette);
  Popup(dialog, kFileSizeUnits, 212, 363, 87, 4101);
  CPopupMenu::SelectItem(Item(dialog, kFileSizeUnits), kItemMegabytes);
  Popup(dialog, kResolutionUnits, 212, 342, 87, 4098);
  CCheckBox::Create(dialog, "Constrain Dimensions", 335, 355, 13, 13, kConstrainDims);
  CChainPict::Create(dialog, 301, 350, 15, 24, kDimsChain);
}

void LayoutReadDialog(HWND dialog) {
  ReadDlgState& s = *gRead.state;
  RECT frame{0, 0, kClientWidth, kClientHeight};
  // Enlarges the 800 by 566 client area by the borders and caption that the dialog's styles call
  // for, so that the fixed control positions fit inside.
  AdjustWindowRectEx(&frame, static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongPtrA(dialog, GWL_EXSTYLE)));
  HWND host = HostPlatformWindow();
  RECT area{};
  if (host) {
    GetClientRect(host, &area);
  } else {
    WindowDC dc(dialog);
    area = {0, 0, GetDeviceCaps(dc.Get(), HORZRES), GetDeviceCaps(dc.Get(), VERTRES)};
  }
  CenterOverWindow(dialog, host, area, frame.right - frame.left, frame.bottom - frame.top);
  // The fonts come before the controls, as the layout helpers hand them to the windows they
  // create.
  gRead.sansSerif.Reset(MakeFont("MS Sans Serif", 10, 0));
  gRead.sansSerifBold.Reset(MakeFont("MS Sans Serif", 10, kFontBold));
  gRead.times.Reset(MakeFont("Times New Roman", 12, 0));

  // Each class has to be registered before the first control of it is created.
  CCheckBox::Register();
  CRadioButton::Register();
  CPopupMenu::Register();
  CStaticText::Register();
  CChainPict::Register();
  CEditField::Register();
  Button(kHelp).CreatePictureButton(dialog, 568, 427, 46, 23, 17100, 17101, 17102, kHelp);
  Button(kCancel).CreatePictureButton(dialog, 631, 427, 69, 20, 17103, 17104, 17105, kCancel);
  Button(kOk).CreatePictureButton(dialog, 716, 421, 41, 26, 17106, 17107, 17108, kOk);
  Button(kCropTab).CreatePictureButton(dialog, 543, 75, 83, 27, 17114, 17114, 17114, kCropTab);
  Button(kPreviewTab).CreatePictureButton(dialog, 652, 76, 113, 31, 17115, 17115, 17115, kPreviewTab);
  CThumbnailPreviewItem::Register();
  CThumbnailNavItem::Register();
  CThumbnailPreviewItem::Create(dialog, 459, 128, 304, 270, kPreviewId, &s);
  CThumbnailNavItem::Create(dialog, 320, 113, 101, 101, kNavigatorId, &s);
  // ShowReadDialog starts with the crop tab, so the preview and navigator begin hidden.
  ShowPreviewView(dialog, false);

  LayoutOriginalGroup(dialog);
  LayoutCropGroup(dialog);
  LayoutOutputGroup(dialog);

  HWND version = CStaticText::CreateWithText(dialog, GetVersionLabel().c_str(), 736, 538, 50, 16, 10,
                                             kVersionText, 2);
  CStaticText::SetFont(version, gRead.times.Get());
  CThumbnailItem::Register();
  CThumbnailItem::Create(dialog, 459, 128, 304, 270, kCropViewId, &s);
  CCheckBox::Create(dialog, "", 45, 493, 13, 13, kSaveScriptParams);

  const ReadOptions& o = *s.options;
  // The crop is copied before the scales because they divide by its size: an output 400 wide from
  // a crop 800 wide gives scaleX 0.5. ShowField reads these values, so the fields are filled in
  // last.
  s.cropLeft = o.cropLeft, s.cropTop = o.cropTop, s.cropRight = o.cropRight, s.cropBottom = o.cropBottom;
  s.scaleX = o.outputWidth / s.CropWidth();
  s.scaleY = o.outputHeight / s.CropHeight();
  s.resolution = o.hRes;
  s.colorMode = o.colorMode;
  for (int f : {kCropLeft, kCropRight, kCropTop, kCropBottom, kCropWidth, kCropHeight, kOutputHeight,
                kOutputWidth})
    ShowField(dialog, f);
  RefreshOutputFields(dialog);
  ShowField(dialog, kFileSize);
  ShowField(dialog, kResolution);
  SyncCropThumbnail(dialog);
  CThumbnailNavItem::Refresh(&s);
}

void ReadDlgInit(HWND dialog, ReadDlgState* state) {
  // Set before the layout, because the layout helpers and ShowField work through gRead.state.
  gRead.state = state;
  state->cropDragged = OnCropDragged;
  SetOpenOptionsDialog(dialog);
  LoadBitmapPalette(dialog, 17207, gRead.background);
  LoadBitmapPalette(dialog, 17210, gRead.offsetLabels);
  LoadBitmapPalette(dialog, 17112, gRead.cropHeader);
  LoadBitmapPalette(dialog, 17113, gRead.previewHeader);
  gRead.initialising = true;
  // Clears the flag even if the layout throws; otherwise the dialog would go on ignoring its
  // commands.
  struct Clear {
    ~Clear() { gRead.initialising = false; }
  } clear;
  LayoutReadDialog(dialog);
  // Cleared before the preferences are loaded, so that commands raised while they are restored are
  // handled.
  gRead.initialising = false;
  LoadReadPrefs(dialog);
  // Differing scales cannot stand with proportions constrained. This follows LoadReadPrefs so that
  // a stored setting does not override it.
  if (state->scaleY != state->scaleX) SendMessageA(Item(dialog, kConstrainProp), BM_SETCHECK, 0, 0);
  SendMessageA(Item(dialog, kSaveScriptParams), BM_SETCHECK, 1, 0);
  ShowCropOffsets(dialog, state->showOffsets != 0);
}

void ReadDlgPaint(HWND dialog) {
  PaintScope paint(dialog);
  DrawDIB(dialog, paint.Get(), 0, 0, gRead.background);
  DrawDIB(dialog, paint.Get(), 484, 66, gRead.state && gRead.state->cropView ? gRead.cropHeader : gRead.previewHeader);
  if (gRead.state && gRead.state->showOffsets) DrawDIB(dialog, paint.Get(), 238, 241, gRead.offsetLabels);
}

void ReadDlgCommand(HWND dialog, WPARAM wp, LPARAM lp) {
  // Commands may arrive while the controls are being made or after WM_DESTROY has dropped the
  // state; both are ignored.
  if (gRead.initialising || !gRead.state) return;
  const int id = LOWORD(wp);
  // lp depends on the sender: a popup passes the chosen item id, an edit its window handle and a
  // picture button 0. The item is meaningful in the popup cases alone.
  const auto item = static_cast<uint32_t>(lp);
  ReadDlgState& s = *gRead.state;
  switch (id) {
    case kOk: ReadDlgOK(dialog); break;
    case kCancel: EndDialog(dialog, 1); break;
    case kSaveScriptParams: s.info->saveScriptParams = Checked(dialog, kSaveScriptParams) ? 1 : 0; break;
    case kHelp: ShowHelp(dialog); break;
    case kCropTab: OnTab(dialog, true); break;
    case kPreviewTab: OnTab(dialog, false); break;
    case kFileWidthUnits: OnFileUnits(dialog, kFileWidthText, item); break;
    case kFileHeightUnits: OnFileUnits(dialog, kFileHeightText, item); break;
    case kFileResUnits: OnFileUnits(dialog, kFileResText, item); break;
    case kCropWidth: case kCropHeight: case kCropLeft: case kCropRight: case kCropTop: case kCropBottom:
      OnCropField(dialog, id, wp, lp);
      break;
    case kCropWidthUnits: OnFieldUnits(dialog, kCropWidth, item); break;
    case kCropHeightUnits: OnFieldUnits(dialog, kCropHeight, item); break;
    case kCropLeftUnits: OnFieldUnits(dialog, kCropLeft, item); break;
    case kCropRightUnits: OnFieldUnits(dialog, kCropRight, item); break;
    case kCropTopUnits: OnFieldUnits(dialog, kCropTop, item); break;
    case kCropBottomUnits: OnFieldUnits(dialog, kCropBottom, item); break;
    case kResetCrop: OnResetCrop(dialog); break;
    case kToggleOffsets:
      s.showOffsets = !s.showOffsets;
      ShowCropOffsets(dialog, s.showOffsets != 0);
      // The offset labels are part of the dialog's own painting, not controls, so their area is
      // redrawn separately when the edits appear or vanish.
      RedrawArea(dialog, {238, 241, 293, 315});
      break;
    case kOutputWidth: OnOutputSize(dialog, true, wp, lp); break;
    case kOutputHeight: OnOutputSize(dialog, false, wp, lp); break;
    case kOutputWidthUnits: OnFieldUnits(dialog, kOutputWidth, item); break;
    case kOutputHeightUnits: OnFieldUnits(dialog, kOutputHeight, item); break;
    case kConstrainProp: {
      bool on = Checked(dialog, kConstrainProp);
      CChainPict::SetState(Item(dialog, kPropChain), on);
      if (on) ShowField(dialog, kOutputWidth);
      break;
    }
    case kConstrainDims: {
      bool on = Checked(dialog, kConstrainDims);
      CChainPict::SetState(Item(dialog, kDimsChain), on);
      if (on) {
        RefreshOutputFields(dialog);
        ShowField(dialog, kFileSize);
        ShowField(dialog, kResolution);
      }
      break;
    }
    case kScaleHigh: case kScaleGood: case kScaleLow: OnScaleMethod(dialog, id); break;
    case kColorModePopup: OnColorMode(dialog, item); break;
    case kPalettePopup: ChooseCustomPalette(dialog, item); break;
    case kFileSize: OnFileSize(dialog, wp, lp); break;
    case kFileSizeUnits:
      if (HasRecord(dialog, kFileSize)) OnFieldUnits(dialog, kFileSize, item);
      break;
    case kResolution: OnResolution(dialog, wp, lp); break;
    case kResolutionUnits: OnResolutionUnits(dialog, item); break;
    case kResetOutput: OnResetOutput(dialog); break;
    default: break;
  }
}

void ReadDlgDestroy(HWND dialog) {
  // The preferences are saved first, while the child controls and the state still exist.
  // WM_DESTROY reaches the dialog before its children are destroyed.
  SaveReadPrefs(dialog);
  FreeBitmapPalette(gRead.background);
  FreeBitmapPalette(gRead.offsetLabels);
  FreeBitmapPalette(gRead.cropHeader);
  FreeBitmapPalette(gRead.previewHeader);
  gRead.sansSerif.Reset();
  gRead.sansSerifBold.Reset();
  gRead.times.Reset();
  // The callback works through gRead.state, so it is disconnected before that pointer is cleared.
  // The picture buttons need no work here: each forgets its window when that goes, and frees its
  // bitmaps at the next creation.
  if (gRead.state) gRead.state->cropDragged = nullptr;
  gRead.state = nullptr;
  SetOpenOptionsDialog(nullptr);
}

INT_PTR Message(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  switch (msg) {
    case WM_INITDIALOG: ReadDlgInit(dialog, reinterpret_cast<ReadDlgState*>(lp)); return 1;
    case WM_COMMAND: ReadDlgCommand(dialog, wp, lp); return 0;
    case WM_PAINT:
    case WM_ERASEBKGND: ReadDlgPaint(dialog); return 1;
    case WM_KEYUP:
      // Return acts as OK when the key is released, by the same command as the button.
      if (wp == VK_RETURN) SendMessageA(dialog, WM_COMMAND, kOk, 0);
      return 1;
    case WM_DESTROY: ReadDlgDestroy(dialog); return 1;
    default: return 0;
  }
}

INT_PTR CALLBACK ReadDlgProc(HWND dialog, UINT msg, WPARAM wp, LPARAM lp) {
  return CallGuarded(dialog, 0, [&] { return Message(dialog, msg, wp, lp); });
}

}  // namespace

INT_PTR ShowReadDialog(ReadOptions* options, OpenImageInfo* info, const PluginGlobals* globals) {
  // Lives on this stack frame for the whole modal run, and its address reaches ReadDlgInit through
  // WM_INITDIALOG. The crop, output size and colour mode go back to options in ReadDlgOK, while
  // the scale method and palette file are stored as soon as they are chosen.
  ReadDlgState state;
  state.options = options;
  state.info = info;
  state.globals = globals;
  state.fileWidth = info->width;
  state.fileHeight = info->height;
  state.fileColorMode = info->colorMode;
  state.extraChannels = info->extraChannels;
  // Each run starts with the offsets hidden and the crop tab in front; LoadReadPrefs runs before
  // the offsets are shown or hidden.
  state.showOffsets = 0;
  state.cropView = 1;
  return RunModalDialog(ModuleInstance(), "READDLG", HostPlatformWindow(), ReadDlgProc,
                        reinterpret_cast<LPARAM>(&state));
}

}  // namespace vx::ui

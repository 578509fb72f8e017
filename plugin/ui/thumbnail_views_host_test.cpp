// The open-options dialog's thumbnail views on native files that the real
// module saved through the test host; the views themselves run in this
// program, over a parameter block of the test's own.
#include <gtest/gtest.h>


#include <windows.h>

#include <cmath>
#include <cstring>
#include <fstream>
#include <iterator>
#include <limits>
#include <string>
#include <vector>

#include "CException.h"
#include "CallbackGuard.h"
#include "EntryPoint.h"
#include "Interface.h"
#include "QRFGUtil.h"
#include "dialog_watcher.h"
#include "test_host.h"
#include "thumbnail_views.h"
#include "ui_test_window_testonly.h"

namespace vx::ui {
namespace {

using testing::At;
using testing::Pump;
using testing::TestParent;

// What the views drew last through the pixel display.
struct Shown {
  int calls = 0;
  int32_t row = 0, col = 0, width = 0, height = 0;
  std::vector<uint8_t> rgb;
};
Shown gShown;

int16_t VX_HOSTCALL Display(const PSPixelMap* source, const HostRect32* rect, int32_t row, int32_t col,
                            void*) {
  ++gShown.calls;
  gShown.row = row, gShown.col = col;
  gShown.width = rect->right - rect->left;
  gShown.height = rect->bottom - rect->top;
  gShown.rgb.clear();
  for (int32_t y = 0; y < gShown.height; ++y) {
    const auto* p = static_cast<const uint8_t*>(source->baseAddr) + int64_t{y} * source->rowBytes;
    gShown.rgb.insert(gShown.rgb.end(), p, p + gShown.width * 3);
  }
  return 0;
}

// RGB stays RGB; grey becomes three equal components.
int16_t VX_HOSTCALL Colors(ColorServicesInfo* info) {
  if (info->sourceSpace == kSpaceGray) info->colorComponents[1] = info->colorComponents[2] = info->colorComponents[0];
  return 0;
}

std::string TempPath(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + "vx_views_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

// A smooth RGB picture with some structure, saved by the module.
std::vector<uint8_t> SavedFile(int32_t width, int32_t height) {
  TestHost host;
  std::string error;
  EXPECT_TRUE(host.Load(VX_PLUGIN_PATH, &error)) << error;
  Document d;
  d.mode = kModeRGBColor;
  d.planes = 3;
  d.width = width;
  d.height = height;
  d.pixels.resize(static_cast<size_t>(width) * height * 3);
  for (int32_t y = 0; y < height; ++y)
    for (int32_t x = 0; x < width; ++x) {
      uint8_t* p = &d.pixels[(static_cast<size_t>(y) * width + x) * 3];
      p[0] = static_cast<uint8_t>(x * 255 / width);
      p[1] = static_cast<uint8_t>(y * 255 / height);
      p[2] = static_cast<uint8_t>(((x / 40 + y / 40) & 1) * 200);
    }
  std::string path = TempPath(std::to_string(width) + "x" + std::to_string(height) + ".qrf");
  EXPECT_EQ(host.Save(path, d), 0);
  std::ifstream f(path, std::ios::binary);
  std::vector<uint8_t> bytes{std::istreambuf_iterator<char>(f), {}};
  f.close();
  DeleteFileA(path.c_str());
  return bytes;
}

class ThumbnailViewsTest : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { file_ = new std::vector<uint8_t>(SavedFile(1000, 500)); }
  static void TearDownTestSuite() { delete file_; }

  void SetUp() override {
    ASSERT_FALSE(file_->empty());
    record_.displayPixels = Display;
    record_.colorServices = Colors;
    savedParams_ = HostParams;
    HostParams = &record_;
    bytes_ = *file_;
    globals_.fileData = bytes_.data();
    globals_.fileSize = static_cast<uint32_t>(bytes_.size());
    info_.width = 1000, info_.height = 500;
    info_.colorMode = kModeKeyRGB;
    info_.fileKind = kFileNative;
    options_.outputWidth = 1000, options_.outputHeight = 500;
    state_.options = &options_;
    state_.info = &info_;
    state_.globals = &globals_;
    state_.scaleX = state_.scaleY = 1;
    state_.resolution = 72;
    state_.colorMode = kModeKeyRGB;
    CThumbnailItem::Register();
    CThumbnailNavItem::Register();
    CThumbnailPreviewItem::Register();
    gShown = Shown();
  }
  void TearDown() override { HostParams = savedParams_; }

  // Paints `view` now; true when it drew an image.
  bool PaintNow(HWND view) {
    int before = gShown.calls;
    RedrawWindow(view, nullptr, nullptr, RDW_INVALIDATE | RDW_UPDATENOW);
    return gShown.calls > before;
  }

  static std::vector<uint8_t>* file_;
  std::vector<uint8_t> bytes_;
  FormatRecord record_{};
  FormatRecord* savedParams_ = nullptr;
  PluginGlobals globals_{};
  OpenImageInfo info_{};
  ReadOptions options_{};
  ReadDlgState state_;
  TestParent parent_{800, 566};
};
std::vector<uint8_t>* ThumbnailViewsTest::file_ = nullptr;

TEST(ThumbnailFitTest, ReducesToFitAndCentresWithoutEnlarging) {
  struct {
    int w, h, iw, ih;
    int tw, th, originH, originV;
  } cases[] = {
      {304, 270, 1000, 500, 298, 149, 0, 57},  // scale 0.298
      {304, 270, 100, 50, 100, 50, 99, 107},   // smaller: own size, centred
      {101, 101, 1000, 500, 95, 47, 0, 24},    // the navigator
      {304, 270, 0, 50, 0, 0, 0, 0},           // no image
  };
  for (const auto& c : cases) {
    ThumbnailFit f = FitThumbnail(c.w, c.h, c.iw, c.ih);
    EXPECT_EQ(f.width, c.tw) << c.iw << "x" << c.ih;
    EXPECT_EQ(f.height, c.th) << c.iw << "x" << c.ih;
    EXPECT_EQ(f.originH, c.originH) << c.iw << "x" << c.ih;
    EXPECT_EQ(f.originV, c.originV) << c.iw << "x" << c.ih;
  }
  EXPECT_DOUBLE_EQ(FitThumbnail(304, 270, 1000, 500).scale, 0.298);
  EXPECT_EQ(FitThumbnail(304, 270, 100, 50).scale, 1.0);
}

TEST(ThumbnailFitTest, PrefixOfTheFileDecodedForTheSmallViews) {
  const uint32_t head = 600, big = 20000000, mega = 1000000;
  EXPECT_EQ(ThumbnailPrefixSize(head, big, kModeKeyRGB), head + static_cast<uint32_t>((big - head) * 0.2));
  EXPECT_EQ(ThumbnailPrefixSize(head, mega, kModeKeyRGB), head + 65536);
  EXPECT_EQ(ThumbnailPrefixSize(head, mega, kModeKeyOptimal), head + 204800);
  EXPECT_EQ(ThumbnailPrefixSize(head, head + 100, kModeKeyRGB), head + 100);
  EXPECT_EQ(ThumbnailPrefixSize(0, 50, kModeKeyRGB), 50u);  // head unknown: no more than the limit
  EXPECT_EQ(ThumbnailPrefixSize(900, 50, kModeKeyRGB), 50u);
}

TEST(PreviewRegionTest, OutputSizeAndAreaUnderTheFrame) {
  ReadOptions options{};
  options.outputWidth = 1000, options.outputHeight = 500;
  ReadDlgState s;
  s.options = &options;
  ThumbnailFit preview = FitThumbnail(304, 270, 1000, 500);  // 298 x 149
  const uint32_t nav = 47u | 95u << 16;
  using R = CThumbnailPreviewItem::PreviewRegion;
  R r;
  // A reduced output previews as the stored one.
  s.scaleX = s.scaleY = 0.5;
  ASSERT_TRUE(CThumbnailPreviewItem::PreviewRegionOf(s, preview, nav, RECT{19, 10, 47, 24}, &r));
  EXPECT_EQ(r.width, 1000);
  EXPECT_EQ(r.height, 500);
  EXPECT_EQ(r.x, 19 * 1000 / 95);
  EXPECT_EQ(r.areaWidth, 298);
  EXPECT_EQ(r.y, 10 * 500 / 47);
  EXPECT_EQ(r.areaHeight, 149);
  // The frame at the far edge: the area ends inside the output.
  ASSERT_TRUE(CThumbnailPreviewItem::PreviewRegionOf(s, preview, nav, RECT{95, 47, 95, 47}, &r));
  EXPECT_LE(r.x + r.areaWidth, r.width);
  EXPECT_LE(r.y + r.areaHeight, r.height);
  EXPECT_GE(r.x, 0);
  // An output no larger than the pane: the whole output, pane-sized.
  options.outputWidth = 200, options.outputHeight = 100;
  s.scaleX = s.scaleY = 1;
  ASSERT_TRUE(CThumbnailPreviewItem::PreviewRegionOf(s, preview, nav, RECT{0, 0, 0, 0}, &r));
  EXPECT_EQ(r.width, 298);
  EXPECT_EQ(r.areaWidth, 0);
  EXPECT_EQ(r.height, 149);
  EXPECT_EQ(r.areaHeight, 0);
  // Scales that are not finite and positive give nothing to decode.
  for (double bad : {std::nan(""), 0.0, -2.0, std::numeric_limits<double>::infinity(), 1e300}) {
    s.scaleX = bad, s.scaleY = 1;
    EXPECT_FALSE(CThumbnailPreviewItem::PreviewRegionOf(s, preview, nav, RECT{}, &r)) << bad;
    s.scaleX = 1, s.scaleY = bad;
    EXPECT_FALSE(CThumbnailPreviewItem::PreviewRegionOf(s, preview, nav, RECT{}, &r)) << bad;
  }
}

TEST_F(ThumbnailViewsTest, CropViewShowsATurboDecodeOfThePrefix) {
  HWND crop = CThumbnailItem::Create(parent_.Window(), 459, 128, 304, 270, kCropViewId, &state_);
  ASSERT_NE(crop, nullptr);
  const ThumbnailFit& fit = CThumbnailItem::Fit();
  EXPECT_EQ(fit.width, 298);
  EXPECT_EQ(fit.height, 149);
  // Creating the view sets the dialog's crop to the whole image.
  EXPECT_EQ(state_.cropRight, 1000);
  EXPECT_EQ(state_.cropBottom, 500);
  ASSERT_TRUE(PaintNow(crop));
  EXPECT_EQ(gShown.col, 3);
  EXPECT_EQ(gShown.row, 57 + 3);
  ASSERT_EQ(gShown.width, 298);
  ASSERT_EQ(gShown.height, 149);

  NativeDecodeRequest r;
  r.data = bytes_.data();
  r.size = ThumbnailPrefixSize(GetNativeHeadLength(bytes_.data(), static_cast<uint32_t>(bytes_.size())),
                               static_cast<uint32_t>(bytes_.size()), kModeKeyRGB);
  r.colorMode = kModeKeyRGB;
  r.fullWidth = 298, r.fullHeight = 149;
  r.scaleMethod = FourCC("vx2^");
  DecodeNativeImage(&r);
  std::vector<uint8_t> direct(r.pixels, r.pixels + 298 * 149 * 3);
  DisposeMemBlock(r.pixelBlock);
  EXPECT_TRUE(gShown.rgb == direct);

  // A crop of the left half tints the right half: red raised, green and blue halved.
  CThumbnailItem::SetCropRect(crop, 0, 500, 0, 500, &state_, true);
  ASSERT_TRUE(PaintNow(crop));
  const size_t inside = (70 * 298 + 10) * 3, outside = (70 * 298 + 200) * 3;
  EXPECT_EQ(gShown.rgb[inside + 1], direct[inside + 1]);
  EXPECT_EQ(gShown.rgb[outside + 0], static_cast<uint8_t>(direct[outside] * 0.5 + 127.5));
  EXPECT_EQ(gShown.rgb[outside + 1], static_cast<uint8_t>(direct[outside + 1] * 0.5));
  DestroyWindow(crop);
}

TEST_F(ThumbnailViewsTest, CropDragsMoveTheDialogsCrop) {
  static int refreshes;
  refreshes = 0;
  state_.cropDragged = [](HWND) { ++refreshes; };
  HWND crop = CThumbnailItem::Create(parent_.Window(), 459, 128, 304, 270, kCropViewId, &state_);
  ASSERT_NE(crop, nullptr);
  const int ox = 3, oy = 57 + 3;  // thumbnail origin in the window
  // A press inside a whole crop starts no move.
  SendMessageA(crop, WM_LBUTTONDOWN, MK_LBUTTON, At(ox + 150, oy + 70));
  SendMessageA(crop, WM_MOUSEMOVE, MK_LBUTTON, At(ox + 100, oy + 70));
  SendMessageA(crop, WM_LBUTTONUP, 0, At(ox + 100, oy + 70));
  EXPECT_EQ(state_.cropLeft, 0);
  EXPECT_EQ(refreshes, 0);
  // The left edge dragged past the right one stops one pixel short of it.
  SendMessageA(crop, WM_LBUTTONDOWN, MK_LBUTTON, At(ox + 0, oy + 70));
  SendMessageA(crop, WM_MOUSEMOVE, MK_LBUTTON, At(ox + 149, oy + 70));
  EXPECT_EQ(CThumbnailItem::GetCropRect().left, 149);
  EXPECT_EQ(state_.cropLeft, std::trunc(149 / 0.298));
  SendMessageA(crop, WM_MOUSEMOVE, MK_LBUTTON, At(ox + 400, oy + 70));
  EXPECT_EQ(CThumbnailItem::GetCropRect().left, 297);
  SendMessageA(crop, WM_LBUTTONUP, 0, At(ox + 400, oy + 70));
  EXPECT_GE(refreshes, 2);
  // A move keeps the crop's size in image pixels when clamped at the border.
  CThumbnailItem::SetCropRect(crop, 100, 400, 100, 300, &state_, false);
  RECT c = CThumbnailItem::GetCropRect();
  SendMessageA(crop, WM_LBUTTONDOWN, MK_LBUTTON, At(ox + c.left + 20, oy + c.top + 20));
  SendMessageA(crop, WM_MOUSEMOVE, MK_LBUTTON, At(ox + 290, oy + 140));
  SendMessageA(crop, WM_LBUTTONUP, 0, At(ox + 290, oy + 140));
  EXPECT_EQ(state_.cropRight - state_.cropLeft, 300);
  EXPECT_EQ(state_.cropBottom - state_.cropTop, 200);
  EXPECT_EQ(CThumbnailItem::GetCropRect().right, 298);
  DestroyWindow(crop);
}

TEST_F(ThumbnailViewsTest, PreviewSkipsUndefinedScalesAndFollowsTheNavigator) {
  options_.outputWidth = 1000, options_.outputHeight = 500;
  HWND preview = CThumbnailPreviewItem::Create(parent_.Window(), 459, 128, 304, 270, kPreviewId, &state_);
  HWND nav = CThumbnailNavItem::Create(parent_.Window(), 320, 113, 101, 101, kNavigatorId, &state_);
  ASSERT_NE(preview, nullptr);
  ASSERT_NE(nav, nullptr);
  CThumbnailNavItem::Refresh(&state_);
  // An emptied field leaves NaN scales: a blank pane, no decode, the dialog alive.
  state_.scaleX = state_.scaleY = std::nan("");
  EXPECT_FALSE(PaintNow(preview));
  state_.scaleX = state_.scaleY = 2;
  ASSERT_TRUE(PaintNow(preview));
  std::vector<uint8_t> centre = gShown.rgb;
  EXPECT_EQ(gShown.width, 298);
  // Dragging the frame repaints the navigator only; the release repaints
  // the preview, which decodes the newly framed part.
  SendMessageA(nav, WM_LBUTTONDOWN, MK_LBUTTON, At(3 + 2, 24 + 3 + 2));
  SendMessageA(nav, WM_MOUSEMOVE, MK_LBUTTON, At(3 + 3, 24 + 3 + 3));
  RECT frame = CThumbnailNavItem::GetFrame();
  EXPECT_EQ(frame.left, 0);
  EXPECT_EQ(frame.top, 0);
  EXPECT_FALSE(GetUpdateRect(preview, nullptr, FALSE));
  SendMessageA(nav, WM_LBUTTONUP, 0, At(3 + 3, 24 + 3 + 3));
  EXPECT_TRUE(GetUpdateRect(preview, nullptr, FALSE));
  ASSERT_TRUE(PaintNow(preview));
  EXPECT_NE(gShown.rgb, centre);
  // Unchanged inputs paint without decoding again (same pixels).
  std::vector<uint8_t> corner = gShown.rgb;
  ASSERT_TRUE(PaintNow(preview));
  EXPECT_EQ(gShown.rgb, corner);
  DestroyWindow(nav);
  DestroyWindow(preview);
}

TEST_F(ThumbnailViewsTest, DamagedFileIsReportedOnceAndPaintsABlankPane) {
  std::memset(bytes_.data(), 0, 8);  // no signature
  DialogWatcher watcher(GetCurrentThreadId());
  HWND crop = nullptr;
  int16_t code = 0;
  {
    FaultScope scope;
    crop = CThumbnailItem::Create(parent_.Window(), 459, 128, 304, 270, kCropViewId, &state_);
    EXPECT_TRUE(scope.Failed());
    try {
      scope.Rethrow();
    } catch (const CException& e) {
      code = e.Code();
    }
  }
  EXPECT_LT(code, 0);
  EXPECT_EQ(watcher.TakeMessages().size(), 1u);
  ASSERT_NE(crop, nullptr);
  EXPECT_FALSE(PaintNow(crop));  // blank
  DestroyWindow(crop);
}

}  // namespace
}  // namespace vx::ui


// "BV Picture Button": a push button of three bitmaps (normal, hot, pressed)
// that posts WM_COMMAND (id, 0) to its parent when a press is released over
// it. Dialogs keep one static object per button and create its window anew
// on every run.
#pragma once

#include <windows.h>

#include "draw.h"

namespace vx::ui {

class CPictureButton {
 public:
  static inline const HWND kNoWindow = reinterpret_cast<HWND>(0x0DEADEAD);

  CPictureButton();
  CPictureButton(const CPictureButton&) = delete;
  CPictureButton& operator=(const CPictureButton&) = delete;
  ~CPictureButton() { DestroyPictureButton(); }

  bool CreatePictureButton(HWND parent, int x, int y, int width, int height, int normalId,
                           int hotId, int pressedId, int id);
  void DestroyPictureButton();

  HWND Window() const { return window_; }
  bool Hot() const { return hot_ != 0; }
  bool Pressed() const { return pressed_ != 0; }
  // The bitmap a paint shows now: 0 normal, 1 hot, 2 pressed.
  int Look() const { return !hot_ ? 0 : pressed_ ? 2 : 1; }
  const BitmapResource& Bitmap(int look) const {
    return look == 0 ? normal_ : look == 1 ? hotLook_ : pressedLook_;
  }

 private:
  static LRESULT CALLBACK WndProc(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  LRESULT Message(HWND window, UINT msg, WPARAM wp, LPARAM lp);
  bool Inside(int x, int y) const { return x >= 1 && x < width_ && y >= 1 && y < height_; }
  void RedrawNow();
  void Paint();

  int32_t hot_ = 0;
  int32_t pressed_ = 0;
  int32_t width_ = 0;
  int32_t height_ = 0;
  int id_ = 0;
  HWND parent_ = nullptr;
  HWND window_ = kNoWindow;
  BitmapResource normal_;
  BitmapResource hotLook_;
  BitmapResource pressedLook_;
};

}  // namespace vx::ui

/*
 * Does the arithmetic and pixel copying behind a file icon without keeping any state. The sides
 * that FitToAspect computes become a picture's size, PlaceInIcon turns that size into a rectangle,
 * and BuildIconCanvases copies the pixels into the rectangle and clears the mask there.
 * KeptByteCount stands apart and decides how many leading bytes are worth reading.
 */
#include "thumbnail.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace vx::icon {

uint64_t KeptByteCount(uint64_t fileLength) {
  constexpr uint64_t kMinimum = 65536;
  const uint64_t tenth = fileLength / 10;
  const uint64_t kept = std::max(kMinimum, tenth);
  return fileLength < kept ? fileLength : kept;
}

void FitToAspect(uint32_t width, uint32_t height, int& cx, int& cy) {
  if (width == 0 || height == 0) return;
  if (width > height) {
    // Adding 0.5 before floor rounds to nearest: 300 x 100 in a box of 32 gives 10.67, so cy
    // becomes 11.
    cy = static_cast<int>(std::floor(static_cast<double>(height) / width * cy + 0.5));
  } else {
    cx = static_cast<int>(std::floor(static_cast<double>(width) / height * cx + 0.5));
  }
  cx = std::max(cx, 1);
  cy = std::max(cy, 1);
}

IconPlacement PlaceInIcon(int cx, int cy, int n) {
  if (cx > cy) {
    // An odd margin puts the spare row below: n = 32 and cy = 11 leave 10 rows above, 11 below.
    const int y0 = (n - cy) / 2;
    return {0, y0, cx, y0 + cy};
  }
  const int x0 = (n - cx) / 2;
  return {x0, 0, x0 + cx, cy};
}

void BuildIconCanvases(const Thumbnail& picture, int n, int stride, std::vector<uint8_t>& colour,
                       std::vector<uint8_t>& mask) {
  const size_t size = static_cast<size_t>(stride) * n;
  colour.assign(size, 0);
  mask.assign(size, 0xFF);
  const IconPlacement d = PlaceInIcon(picture.cx, picture.cy, n);
  // The picture is never larger than the icon; clip anyway.
  const int rows = std::min(d.y1, n) - d.y0;
  const int cols = std::min(d.x1, n) - d.x0;
  if (rows <= 0 || cols <= 0 || d.x0 < 0 || d.y0 < 0) return;
  const size_t srcStride = static_cast<size_t>(picture.cx) * 3;
  // A buffer shorter than cx * cy triplets would be read past its end below, so the canvases stay
  // blank.
  if (picture.bgr.size() < srcStride * picture.cy) return;
  const int copyRows = std::min(rows, picture.cy);
  const int copyCols = std::min(cols, picture.cx);
  for (int y = 0; y < rows; ++y) {
    uint8_t* c = colour.data() + static_cast<size_t>(d.y0 + y) * stride + d.x0 * 3;
    uint8_t* m = mask.data() + static_cast<size_t>(d.y0 + y) * stride + d.x0 * 3;
    std::memset(m, 0, static_cast<size_t>(cols) * 3);
    if (y < copyRows) std::memcpy(c, picture.bgr.data() + y * srcStride, static_cast<size_t>(copyCols) * 3);
  }
}

}  // namespace vx::icon

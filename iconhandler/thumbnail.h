// The icon handler's pictures, apart from Windows: how much of a file is
// kept, how an image is fitted into a square icon, the decode of the kept
// head through the codec's decoder interface, and the colour and mask
// canvases of an icon.
#pragma once

#include <cstdint>
#include <vector>

namespace vx::icon {

// Bytes kept from a file of `fileLength` bytes: the whole file below 64 KiB,
// else the larger of 64 KiB and a tenth of the file.
uint64_t KeptByteCount(uint64_t fileLength);

// Fits an n x n box (cx = cy = n on entry) to an image of width x height:
// the longer side stays n, the other is scaled and rounded, and never
// below 1. An empty image leaves the box as it is.
void FitToAspect(uint32_t width, uint32_t height, int& cx, int& cy);

// Where a cx x cy picture sits in an n x n icon: centred on the short side.
struct IconPlacement {
  int x0, y0, x1, y1;
};
IconPlacement PlaceInIcon(int cx, int cy, int n);

// A decoded picture: rows of cx B, G, R triplets, top-down, packed.
struct Thumbnail {
  int cx = 0;
  int cy = 0;
  std::vector<uint8_t> bgr;
};

// Decodes the kept head of a native file at icon size n with the image's
// aspect ratio. Only images stored as 8-bit RGB give a picture; false for
// anything else (foreign, damaged, grey, indexed, too short).
bool DecodeThumbnail(const uint8_t* kept, uint32_t keptCount, int n, Thumbnail& out);

// The two canvases of an n x n icon, as 24-bit B, G, R rows of `stride`
// bytes, top-down: the colour canvas is black with the picture at its
// placement; the mask canvas is white (transparent) with the placement black.
void BuildIconCanvases(const Thumbnail& picture, int n, int stride, std::vector<uint8_t>& colour,
                       std::vector<uint8_t>& mask);

// Row stride of a 24-bit device-independent bitmap of width n.
inline int DibStride24(int n) { return (n * 3 + 3) & ~3; }

}  // namespace vx::icon

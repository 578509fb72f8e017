/*
 * Answers questions about a pixel-format code from one constant table indexed by the code itself.
 * The lookups by mode compare the code with the table size first and return a fallback for larger
 * ones, so an unknown code never reads outside the table.
 */
#include "imagemodel/color_mode.h"

namespace vx {
namespace {

struct ModeTraits {
  i16 bits;
  u16 channels;
  ImageKind kind;
  FrameLayout frame;
};

// A row's position is its mode, so inserting or reordering rows changes the meaning of the codes.
constexpr ModeTraits kModes[kColorModeCount] = {
    {8, 0, 0, {0, 8, 8}},     {8, 0, 0, {0, 8, 8}},     {-9, 0, 0, {0, -9, -9}},
    {9, 0, 0, {0, 9, 9}},     {12, 0, 0, {0, 12, 12}},  {16, 0, 0, {0, 16, 16}},
    {8, 1, 1, {1, 8, 8}},     {12, 1, 2, {1, 12, 12}},  {16, 1, 2, {1, 16, 16}},
    {8, 3, 4, {3, 8, 8}},     {-9, 3, 4, {3, -9, -9}},  {-9, 3, 5, {4, -9, -9}},
    {8, 1, 3, {1, 8, 8}},     {8, 1, 3, {1, 8, 8}},     {16, 1, 4, {1, 16, 8}},
    {16, 1, 4, {1, 16, 8}},   {8, 3, 4, {3, 8, 8}},     {8, 4, 5, {4, 8, 8}},
    {9, 4, 5, {4, 9, 8}},     {8, 3, 6, {3, 8, 8}},
};

// Several modes can share a kind and one stands for them: mode 13 has kind 3, which leads back to
// mode 12.
constexpr ColorMode kModeOfKind[7] = {0, 6, 7, 12, 16, 17, 19};

}  // namespace

i16 BitsOfColorMode(ColorMode mode) { return mode < kColorModeCount ? kModes[mode].bits : 0; }

u16 ChannelsOfColorMode(ColorMode mode) {
  return mode < kColorModeCount ? kModes[mode].channels : 0;
}

ImageKind KindOfColorMode(ColorMode mode) {
  return mode < kColorModeCount ? kModes[mode].kind : static_cast<ImageKind>(mode & 0xFF);
}

ColorMode ColorModeOfKind(u32 kind) { return kind < 7 ? kModeOfKind[kind] : kind; }

FrameLayout FrameLayoutOfColorMode(ColorMode mode) {
  return mode < kColorModeCount ? kModes[mode].frame : FrameLayout{1, 8, 8};
}

}  // namespace vx

// Status numbers of the decode session, the planner and the region resolver
// (mapped to the public codes at the C interface).
#pragma once

#include "imagemodel/types.h"

namespace vx {

inline constexpr u32 kDecodeNoContainer = 20;
inline constexpr u32 kDecodeNoPalette = 21;
inline constexpr u32 kDecodePaletteNotAllowed = 22;
inline constexpr u32 kDecodeBadSource = 23;
inline constexpr u32 kDecodeTargetOutside = 24;
inline constexpr u32 kDecodeNoFormat = 25;
inline constexpr u32 kDecodeEmptyOutput = 26;  // also Prepare before SetRects
inline constexpr u32 kDecodeNotOpen = 28;
inline constexpr u32 kDecodeNoRenderer = 29;
inline constexpr u32 kDecodeRendererBusy = 30;
inline constexpr u32 kDecodeTooManyChannels = 31;
inline constexpr u32 kDecodeMoreExtrasThanImage = 32;
inline constexpr u32 kDecodeChannelIndex = 33;
inline constexpr u32 kDecodeNeedsChannels = 34;
inline constexpr u32 kDecodeModeNotProducible = 35;
inline constexpr u32 kDecodeViewSize = 36;
inline constexpr u32 kDecodeNoUsableEntry = 37;
inline constexpr u32 kDecodeNoSequence = 40;
inline constexpr u32 kDecodeNoImageIndex = 41;
inline constexpr u32 kDecodeImageIndex = 42;
inline constexpr u32 kDecodeNewerVersion = 43;
inline constexpr u32 kDecodeOlderVersion = 47;

}  // namespace vx

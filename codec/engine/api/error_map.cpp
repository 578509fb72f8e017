/*
 * Turns internal status numbers into public error codes by a linear search through a constant
 * table. Zero means success and is answered before the search. Several numbers share one code, so
 * a public code cannot be traced back to a single status.
 */
#include "engine/api/error_map.h"

namespace vx {
namespace {

// The u16 is widened for the comparison, so a large status such as 65537 does not match row 1.
struct Mapping {
  u16 status;
  CodecError code;
};

// Each status appears once, in ascending order. The first match wins, so a second row for the same
// number would have no effect.
constexpr Mapping kMap[] = {
    {1, kCodecErrOutOfMemory},
    {2, kCodecErrBadData},
    {3, kCodecErrReadPastEnd},
    {4, kCodecErrBadData},
    {10, kCodecErrNothingOpen},
    {11, kCodecErrBadPalette},
    {13, kCodecErrUnsupportedFormat},
    {14, kCodecErrBadImageIndex},
    {15, kCodecErrBadImageIndex},
    {16, kCodecErrNothingOpen},
    {17, kCodecErrNoOutput},
    {20, kCodecErrNothingOpen},
    {21, kCodecErrBadPalette},
    {22, kCodecErrPaletteNotAllowed},
    {23, kCodecErrEmptySize},
    {24, kCodecErrOutsideArea},
    {25, kCodecErrUnsupportedFormat},
    {26, kCodecErrEmptySize},
    {28, kCodecErrContainerNotOpen},
    {29, kCodecErrBadImageIndex},
    {30, kCodecErrRendererBusy},
    {31, kCodecErrTooManyChannels},
    {32, kCodecErrTooManyChannels},
    {33, kCodecErrBadChannelIndex},
    {34, kCodecErrChannelListNeeded},
    {35, kCodecErrUnsupportedFormat},
    {36, kCodecErrOutsideArea},
    {37, kCodecErrPaletteNotAllowed},
    {40, kCodecErrNoSequence},
    {41, kCodecErrBadImageIndex},
    {42, kCodecErrBadImageIndex},
    {43, kCodecErrNewerVersion},
    {45, kCodecErrNewerVersion},
    {46, kCodecErrBadData},
    {47, kCodecErrOlderVersion},
    {50, kCodecErrPaletteNotAllowed},
    {51, kCodecErrBadPairTable},
    {52, kCodecErrBadPairTable},
    {53, kCodecErrEmptySize},
    {60, kCodecErrBadData},
    {61, kCodecErrBadData},
    {62, kCodecErrBadData},
    {63, kCodecErrBadData},
    {64, kCodecErrBadData},
    {65, kCodecErrBadData},
    {66, kCodecErrBadData},
    {100, kCodecErrNothingOpen},
    {101, kCodecErrBadScaleMethod},
    {104, kCodecErrUnsupportedFormat},
    {105, kCodecErrBadScalerRegion},
    {106, kCodecErrBadScalerRegion},
    {107, kCodecErrOutsideArea},
    {108, kCodecErrUnsupportedFormat},
};

}  // namespace

CodecError MapErrorCode(u32 status) {
  if (status == 0) return kCodecOk;
  for (const Mapping& m : kMap)
    if (m.status == status) return m.code;
  // Numbers in the gaps, such as 5 or 27, end here. Callers see the same code for a record of the
  // wrong size, so a new status needs its own row to be told apart.
  return kCodecErrBadRecordSize;
}

}  // namespace vx

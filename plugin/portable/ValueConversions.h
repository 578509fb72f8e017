// Numbers from outside the plug-in (scripting descriptors, the host's
// parameter block, image resources) turned into the plug-in's own: every
// conversion is defined for every input. Portable: no Windows calls.
#pragma once

#include <cstddef>
#include <cstdint>

// A double as a signed 16-bit value: truncated toward zero, clamped to the
// 16-bit range; NaN gives 0.
int16_t ClampToInt16(double value);

// 16.16 fixed point. DoubleToFixed truncates toward zero; values beyond the
// 32-bit range are clamped to it and NaN gives 0.
int32_t DoubleToFixed(double value);
double FixedToDouble(int32_t value);

// A scripted crop against a stored image of width x height: left into
// 0 .. width - 1, top into 0 .. height - 1, right = left + cropWidth and
// bottom = top + cropHeight, each at least one pixel past left and top and at
// most the image's edge.
struct CropRect {
  int32_t left, top, right, bottom;
};
CropRect ClampScriptedCrop(int32_t left, int32_t top, int32_t cropWidth, int32_t cropHeight, int32_t width,
                           int32_t height);

// Bytes a save may take: trunc(planes x width x height x b x c) +
// trunc(header x a) + 2,048, where header is 768 for an indexed image, plus
// the image resources, plus 20. Computed in 64 bits; -1 when the result does
// not fit 31 bits.
int64_t EstimateSaveBytes(int32_t planes, int32_t width, int32_t height, bool indexed, int32_t resourceBytes,
                          double a, double b, double c);

// Resolution of an image-resource block ("8BIM" records, big-endian): stores
// the two 16.16 values at data offsets 0 and 8 of the first "8BIM" record
// with id 1005 whose data hold at least 12 bytes. Every name and size is
// bounded by the block; the walk stops at the first record that does not
// fit. True when a record was patched.
bool PatchResolutionResource(uint8_t* block, size_t size, int32_t hResFixed, int32_t vResFixed);

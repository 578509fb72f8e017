// The head of a native file decoded at icon size through the codec's
// decoder interface.
#include <cstring>

#include "thumbnail.h"
#include "engine/vx_codec.h"

namespace vx::icon {
namespace {

// B, G, R, interleaved, rows top-down.
constexpr uint32_t kBgrTopDown = 0x2101;
// The stored image's public code that gives a thumbnail: 8-bit RGB.
constexpr uint32_t kStoredRgb = 0;
// A decode that has not finished after this many steps is given up.
constexpr int kMaxSteps = 1 << 24;

template <class Record>
Record Sized() {
  Record r;
  // The memset comes before the size is stored, because it would wipe it. Fields the caller does
  // not set stay zero.
  std::memset(&r, 0, sizeof r);
  r.size = sizeof r;
  return r;
}

// Walks the decoder through open, file info, image 0, setup, steps and close. Early returns skip
// CloseSource and leave the handle to DecodeThumbnail, which destroys it whatever the result.
bool Decode(CodecHandle h, const uint8_t* kept, uint32_t keptCount, int n, Thumbnail& out) {
  MemoryInputParams input = Sized<MemoryInputParams>();
  input.byte_count = keptCount;
  input.data = kept;
  if (OpenMemory(h, &input) != kCodecOk) return false;
  FileInfoParams file = Sized<FileInfoParams>();
  if (GetFileInfo(h, &file) != kCodecOk || file.image_count == 0) return false;
  ImageDescription image = Sized<ImageDescription>();
  image.image_index = 0;
  if (GetImageDescription(h, &image) != kCodecOk) return false;
  // Sides of zero or less must be refused before the casts to unsigned below, where a negative one
  // would turn huge.
  if (image.pixel_format != kStoredRgb || image.width <= 0 || image.height <= 0) return false;

  int cx = n, cy = n;
  FitToAspect(static_cast<uint32_t>(image.width), static_cast<uint32_t>(image.height), cx, cy);

  DecodeSetup setup = Sized<DecodeSetup>();
  setup.image_index = 0;
  setup.output_width = cx;
  setup.output_height = cy;
  setup.area_width = cx;
  setup.area_height = cy;
  setup.pixel_format = kBgrTopDown;
  setup.full_size = 1;
  setup.scale_method = kScaleHighQuality;
  setup.palette.special_index = 0xFFFF;
  if (SetupDecode(h, &setup) != kCodecOk) return false;

  out.cx = cx;
  out.cy = cy;
  // The buffer takes its final size before its address goes into planes; resizing it during the
  // steps would leave that pointer dangling.
  out.bgr.assign(static_cast<size_t>(cx) * cy * 3, 0);
  void* const planes[1] = {out.bgr.data()};
  const int32_t strides[1] = {cx * 3};
  bool complete = false;
  // Ends at progress 100, at a failing step or at the step limit; only the first counts as
  // complete.
  for (int step = 0; step < kMaxSteps && !complete; ++step) {
    DecodeStepParams params = Sized<DecodeStepParams>();
    params.planes = planes;
    params.strides = strides;
    params.step_mode = 0;
    if (DecodeStep(h, &params) != kCodecOk) break;
    complete = params.progress >= 100;
  }
  const bool closed = CloseSource(h) == kCodecOk;
  return complete && closed;
}

}  // namespace

bool DecodeThumbnail(const uint8_t* kept, uint32_t keptCount, int n, Thumbnail& out) {
  out = Thumbnail();
  if (!kept || n <= 0) return false;
  // The probe's return value is ignored, so this flag alone decides, and it starts as not native.
  int isNative = 0;
  (void)ProbeSignature(kept, keptCount, &isNative);
  if (!isNative) return false;
  CodecHandle h = 0;
  if (CreateDecoder(&h) != kCodecOk) return false;
  bool ok = Decode(h, kept, keptCount, n, out);
  if (DestroyDecoder(h) != kCodecOk) ok = false;
  // Decode may have sized or partly filled the picture before failing, so it is emptied again.
  if (!ok) out = Thumbnail();
  return ok;
}

}  // namespace vx::icon

// The decoder's set-up and its decode state machine.
#include <algorithm>

#include "engine/api/error_map.h"
#include "engine/decode/decoder.h"
#include "engine/decode/region_resolver.h"
#include "imagemodel/alloc.h"
#include "scaling/resampler.h"

namespace vx {

namespace {

// A single image starts at kStateWrap, because SetupDecode has already configured and prepared the
// session, and then repeats kStateRun until the session finishes. In band mode each completed band
// leads back to kStateWrap, so the next call can bring other planes. A sequence goes round the
// first four states once per image, composing into frame_, and ends through one of the two
// composite states.
enum : u32 {
  kStateNextImage = 0,
  kStateConfigure = 1,
  kStateWrap = 2,
  kStateRun = 3,
  kStateCopyComposite = 4,
  kStateResampleComposite = 5,
};

// Channels passes a pointer into the middle of this table, so first + count must stay within it:
// first 2 and count 3 read the entries 2, 3, 4.
constexpr u16 kIdentity[kMaxChannels] = {0, 1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11,
                                         12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23};

bool IsIndexed(ColorMode mode) { return mode == 12 || mode == 13; }

// One reserved entry is enough to make the palette depend on the decoded images: ReturnPalette
// then fetches the built one, and SetupSequence refuses to keep an old composite.
bool HasReserved(const Palette& p) {
  for (u32 i = 0; i < p.count && p.entries != nullptr; ++i)
    if (p.entries[i].flag == kEntryReserved) return true;
  return false;
}

// An unknown code fails and leaves *method as it was; ApplyDecodeSetup passes the error on, so the
// set-up fails too.
CodecError MethodOfScaleCode(u32 code, u32* method) {
  switch (code) {
    case kScaleHighQuality: *method = kResampleCombined; return kCodecOk;
    case kScaleWeightedBlockMatch: *method = kResampleBlockMatchWeighted; return kCodecOk;
    case kScaleTurbo: *method = kResampleCubicFixed; return kCodecOk;
    case kScaleFast: *method = kResampleEdgeDirected; return kCodecOk;
    default: return kCodecErrBadScaleMethod;
  }
}

// 64-bit percent of done over total, below 100 while the decode goes on.
u32 Percent(u32 done, u32 total) {
  // Guards the division: a session with no total yet reports 0.
  if (total == 0) return 0;
  // The product needs 64 bits: 50,000,000 steps times 100 is 5,000,000,000, more than a u32 holds.
  const u64 p = static_cast<u64>(done) * 100u / total;
  // 200 of 200 gives 100 and is reported as 99. DecodeStep reports 100 only once done_ is set, so
  // a caller may loop until it sees 100.
  return p > 99 ? 99 : static_cast<u32>(p);
}

// Copies or resamples one group of channels into the caller's view.
CodecError Transfer(const ImageView& source, const ImageView& target, u16 bytes, bool resample) {
  // A group with nothing to copy counts as success.
  if (target.rect.IsEmpty() || source.rect.IsEmpty()) return kCodecOk;
  if (!resample) return MapErrorCode(target.CopyFrom(source));
  // The composite is always resampled with the cubic method, whichever method_ scaled the images
  // into it.
  CImageOp* op = CreateResampler(kResampleCubic, bytes);
  if (op == nullptr) return kCodecErrOutOfMemory;
  Status s;
  // Prepare gets the two sizes as rectangles at the origin; the positions stay in the views handed
  // to ProcessImages.
  if (op->NeedsPrepare() != 0)
    s = op->Prepare(Rect(0, 0, source.rect.Height(), source.rect.Width()),
                    Rect(0, 0, target.rect.Height(), target.rect.Width()));
  if (s.ok()) s = op->ProcessImages(source, target);
  // Runs after a failed step as well as a good one, so a transient resampler is not leaked on the
  // error path.
  if (op->IsTransient() != 0) delete op;
  return MapErrorCode(s);
}

// Channels first .. first + count - 1 of a view.
ImageView Channels(const ImageView& v, u16 first, u16 count) {
  ImageView out;
  out.InitChannels(v, count, kIdentity + first);
  return out;
}

}  // namespace

// ---------------------------------------------------------------------------
// Set-up

CodecError CDecoder::ApplyDecodeSetup(const DecodeSetup* p) {
  // Widened to 64 bits so that the bounds check cannot wrap: x and width of 2,000,000,000 each add
  // up to more than an i32 holds.
  const i64 ax = p->area_x, ay = p->area_y, aw = p->area_width, ah = p->area_height;
  output_ = Rect(0, 0, p->output_height, p->output_width);
  if (output_.IsEmpty()) return kCodecErrEmptySize;
  // A width or height of zero or less asks for the whole output, and area_x and area_y are then
  // ignored.
  if (aw <= 0 || ah <= 0) {
    area_ = output_;
  } else {
    if (ax < 0 || ay < 0 || ax + aw > p->output_width || ay + ah > p->output_height) return kCodecErrOutsideArea;
    // Rect takes top, left, bottom, right. An area at x 25, y 15 of 45 x 30 becomes Rect(15, 25,
    // 45, 70).
    area_ = Rect(static_cast<i32>(ay), static_cast<i32>(ax), static_cast<i32>(ay + ah), static_cast<i32>(ax + aw));
  }
  // The cast loses nothing, since SetupDecode has already refused counts above kMaxChannels.
  extra_count_ = static_cast<u16>(p->extra_count);
  // The flag is turned round: full_size 0 lets the data at hand limit the size of the output,
  // other values ask for the full size.
  limit_ = p->full_size == 0 ? 1 : 0;
  band_mode_ = p->band_mode == 1 ? 1 : 0;
  CodecError e = MethodOfScaleCode(p->scale_method, &method_);
  if (e != kCodecOk) return e;
  format_word_ = p->pixel_format & 0xFFFF;
  e = DecodePixelFormat(format_word_, &format_);
  if (e == kCodecOk) e = CheckExtraLayout(format_, extra_count_);
  if (e != kCodecOk) return e;
  // Layouts that put every channel in one pixel or one plane each hold at
  // most 24.
  if (format_.layout != kLayoutMixed && format_.components + extra_count_ > kMaxChannels)
    return kCodecErrTooManyChannels;
  // With no extra channels the caller's list is not read, which is why SetupDecode accepts a null
  // list in that case.
  for (u16 i = 0; i < extra_count_; ++i) channels_[i] = static_cast<u16>(p->channels[i]);

  // Clears what an earlier set-up left, so that a format without a palette does not pick up the
  // previous one or write it back.
  palette_.Init();
  return_palette_ = 0;
  palette_data_ = nullptr;
  if (IsIndexed(format_.color_mode)) {
    if (p->palette.count <= 0) return kCodecErrBadPalette;
    if (p->palette.data == nullptr) return kCodecErrNullPointer;
    e = PaletteFromApi(&p->palette, &palette_);
    if (e != kCodecOk) return e;
    // Only the pointer is kept. PaletteToApi may write through it when the decode ends, so the
    // caller's arrays must live until then.
    palette_data_ = p->palette.data;
    palette_layout_ = p->palette.layout;
  }
  return kCodecOk;
}

// Prepares the planner, then either keeps the composite in frame_ or allocates a new one. No image
// is decoded here; the steps do that, starting from kStateNextImage. Bands are refused before the
// planner is touched.
CodecError CDecoder::SetupSequence() {
  if (band_mode_ != 0) return kCodecErrSequenceBands;
  Status s = planner_.Attach(&container_);
  if (s.ok()) s = planner_.SetRects(output_, area_);
  if (s.ok()) s = planner_.SetLastImage(requested_);
  if (s.failed()) return MapErrorCode(s);
  // The settings to compare with those the present composite was made with; the image index is
  // left out, because a later image can be composed on top of an earlier result.
  FrameKey key;
  key.output = output_;
  key.area = area_;
  key.format_word = format_word_;
  key.extra_count = extra_count_;
  key.method = method_;
  key.limit = limit_;
  std::copy(channels_, channels_ + extra_count_, key.channels);
  // The composite made so far serves when it was made the same way and the
  // image shown is not before the last one composed. A palette built from
  // the images is built again.
  const bool keep = frame_ready_ != 0 && k_ != 0 && key == frame_key_ && requested_ + 1 >= k_ &&
                    !(IsIndexed(format_.color_mode) && HasReserved(palette_));
  // k_ is one past the last image composed. After images 0 to 2 it is 3, so asking for image 2
  // keeps the frame (2 + 1 >= 3), while asking for image 1 starts again, as image 2 cannot be
  // taken off.
  if (!keep) {
    // Both are cleared before Allocate, and the key is stored after it, so a failed allocation
    // leaves no frame that a later set-up could take for a finished one.
    k_ = 0;
    frame_ready_ = 0;
    frame_.SetFormat(format_.color_mode, extra_count_);
    frame_.SetRect(area_);
    s = frame_.Allocate();
    if (s.failed()) return MapErrorCode(s);
    frame_key_ = key;
    frame_ready_ = 1;
  }
  state_ = kStateNextImage;
  return kCodecOk;
}

// Checks the request, applies the settings, prepares a sequence or a single image, and writes the
// first band's geometry back into p. set_up_ is raised last, so DecodeStep does not run on a
// set-up that failed part way.
CodecError CDecoder::SetupDecode(DecodeSetup* p) {
  // Whatever runs ends before any setting changes; a failure leaves the
  // decoder not set up.
  EndDecode();
  done_ = 0;
  // ComputeRegion sets the offsets only when the output shrinks, so old values would shift the
  // next picture.
  offset_x_ = offset_y_ = 0;
  band_ = Rect();
  if (source_ == nullptr || container_.IsOpen() == 0) return kCodecErrNoHead;
  if (p->image_index >= image_count_) return kCodecErrBadImageIndex;
  if (p->extra_count != 0 && p->channels == nullptr) return kCodecErrNullPointer;
  // Compared at full width, before the count is narrowed to u16: 65537 would otherwise turn into
  // 1.
  if (p->extra_count > kMaxChannels) return kCodecErrTooManyChannels;
  if (p->output_width < 1 || p->output_height < 1) return kCodecErrEmptySize;
  CodecError e = ApplyDecodeSetup(p);
  if (e != kCodecOk) return e;
  requested_ = p->image_index;

  if (sequence_ != 0) {
    e = SetupSequence();
  } else {
    // A single image is configured here and not in a step, so its errors come from the set-up and
    // the first band is known on return.
    k_ = requested_;
    current_source_ = output_;
    current_target_ = area_;
    e = ConfigureSession();
    if (e == kCodecOk) e = MapErrorCode(session_.Prepare(k_, &band_));
    state_ = kStateWrap;
  }
  if (e != kCodecOk) {
    // The status of the reset is dropped so that the caller gets the error that stopped the
    // set-up.
    session_.Reset().Ignore();
    return e;
  }

  // The first band is reported in coordinates of the caller's area, hence the centring offset; the
  // caller can size its planes from it.
  if (band_mode_ != 0) {
    Rect done;
    session_.GetDoneRect(&done);
    p->band_x = band_.left + offset_x_;
    p->band_y = band_.top + offset_y_;
    p->band_width = band_.Width();
    p->band_height = band_.Height();
    p->done_width = done.Width();
    p->done_height = done.Height();
  } else {
    p->band_x = p->band_y = 0;
    p->band_width = p->done_width = area_.Width();
    p->band_height = p->done_height = area_.Height();
  }
  set_up_ = 1;
  return kCodecOk;
}

// Used by SetupDecode for a single image and by kStateConfigure for each image of a sequence. An
// empty palette is passed as null.
CodecError CDecoder::ConfigureSession() {
  Status s = session_.SetScale(method_, 0);
  if (s.ok())
    s = session_.SetFormat(format_.color_mode, extra_count_, channels_, palette_.count != 0 ? &palette_ : nullptr);
  if (s.failed()) return MapErrorCode(s);
  // A sequence is composed at full size first; NextImage works out its reduction once all images
  // are in the frame.
  if (limit_ != 0 && sequence_ == 0) {
    const CodecError e = ComputeRegion(&current_source_, &current_target_);
    if (e != kCodecOk) return e;
  }
  // The session counts from the corner of the image. A source of (10, 20, 40, 60) and a target of
  // (15, 25, 40, 60) are handed over as (0, 0, 30, 40) and (5, 5, 30, 40).
  const Rect source(0, 0, current_source_.Height(), current_source_.Width());
  const Rect target = current_target_.RelativeTo(current_source_.TopLeft());
  return MapErrorCode(session_.SetRects(source, target));
}

// Finds the output size the available data supports. Without a pair table the full output is used
// and limit_ is switched off.
CodecError CDecoder::ComputeRegion(Rect* source, Rect* target) {
  if (container_.HasPairTable() == 0) {
    *source = output_;
    *target = area_;
    limit_ = 0;
    return kCodecOk;
  }
  CRegionResolver resolver;
  Status s = resolver.Attach(&container_);
  if (s.failed()) return MapErrorCode(s);
  resolver.output = output_;
  resolver.area = area_;
  resolver.image = k_;
  s = resolver.Resolve(source, target);
  if (s.failed()) return MapErrorCode(s);
  // Centres the smaller picture in the area. A target 101 wide in an area of 128 gets offset 27 /
  // 2 = 13, and the odd column falls on the right.
  if (target->Width() != area_.Width() || target->Height() != area_.Height()) {
    offset_x_ = (area_.Width() - target->Width()) / 2;
    offset_y_ = (area_.Height() - target->Height()) / 2;
  }
  return kCodecOk;
}

// Starts from the base views each time, so calling it again does not add the offset twice.
void CDecoder::SetupViews(const Rect& source, const Rect& target) {
  color_ = base_color_;
  extra_ = base_extra_;
  alpha_ = base_alpha_;
  current_source_ = source;
  current_target_ = target;
  if (offset_x_ == 0 && offset_y_ == 0) return;
  // The target's size at the offset, in area coordinates: 64 x 48 centred in 128 x 96 gives
  // Rect(24, 32, 72, 96).
  const Rect o(offset_y_, offset_x_, offset_y_ + target.Height(), offset_x_ + target.Width());
  if (format_.planes > 0 && !color_.rect.IsEmpty()) color_ = base_color_.SubView(o);
  if (!alpha_.rect.IsEmpty()) alpha_ = base_alpha_.SubView(o);
  if (extra_count_ > 0) extra_ = base_extra_.SubView(o);
}

// Takes over the palette the session built. Once its entries are marked fixed, the next image of a
// sequence returns at the first line and return_palette_ stays set. The caller's arrays are
// written later, after the last pixels.
CodecError CDecoder::ReturnPalette() {
  if (!HasReserved(palette_)) return kCodecOk;
  const Status s = session_.GetPalette(&palette_);
  if (s.failed()) return MapErrorCode(s);
  // Later images of a sequence map to the palette the first one built.
  for (u32 i = 0; i < palette_.count; ++i)
    if (palette_.entries[i].flag == kEntryReserved) palette_.entries[i].flag = kEntryFixed;
  palette_.DropMaps();
  return_palette_ = 1;
  return kCodecOk;
}

// Frees the scratch and stops further steps. frame_ and its key are left alone, so a sequence set
// up again after this can still reuse its composite.
CodecError CDecoder::CloseSource() {
  set_up_ = 0;
  delete[] scratch_;
  scratch_ = nullptr;
  scratch_bytes_ = 0;
  return MapErrorCode(session_.Reset());
}

// ---------------------------------------------------------------------------
// Steps

CodecError CDecoder::DecodeStep(DecodeStepParams* p) {
  // Only the two arrays are checked here; the planes they point to are checked in WrapPlanes,
  // which knows which ones the layout needs.
  if (p->planes == nullptr || p->strides == nullptr) return kCodecErrNullPointer;
  if (session_.IsOpen() == 0 || set_up_ == 0) return kCodecErrNothingOpen;
  Rect written;
  // A call after the end runs nothing and reports an empty rectangle with progress 100.
  if (done_ == 0) {
    for (u32 count = 1;; ++count) {
      const CodecError e = RunState(p->planes, p->strides, &written);
      if (e != kCodecOk) return e;
      // Mode 0 runs one state, mode 1 up to six, others go on to the end. All stop at kStateWrap,
      // where the caller's planes are taken up. Three images in mode 2 therefore take four calls:
      // the first stops after configuring image 0, two more each finish an image and configure the
      // next, and the fourth finishes image 2 and copies the composite.
      if (p->step_mode == 0 || done_ != 0 || (p->step_mode == 1 && count >= 6) || state_ == kStateWrap) break;
    }
  }
  // Rectangles from the session start at the reduced picture's corner; the offset moves them into
  // the caller's area.
  const Point offset{offset_x_, offset_y_};
  const OriginSize w = written.IsEmpty() ? OriginSize{} : written.Offsetted(offset).ToOriginSize();
  p->done_x = w.x;
  p->done_y = w.y;
  p->done_width = w.width;
  p->done_height = w.height;
  OriginSize next;
  // A next band exists only while waiting at kStateWrap in band mode; otherwise zeros are
  // reported.
  if (done_ == 0 && band_mode_ != 0 && state_ == kStateWrap) next = band_.Offsetted(offset).ToOriginSize();
  p->next_x = next.x;
  p->next_y = next.y;
  p->next_width = next.width;
  p->next_height = next.height;
  p->progress = done_ != 0 ? 100 : Percent(session_.Progress(), session_.ProgressTotal());
  return kCodecOk;
}

// Runs exactly one state and picks the next. An error leaves state_ unchanged in the wrap state,
// so a call with corrected planes can try again.
CodecError CDecoder::RunState(void* const* planes, const i32* strides, Rect* written) {
  switch (state_) {
    case kStateNextImage:
      return NextImage();
    case kStateConfigure: {
      const CodecError e = ConfigureSession();
      if (e != kCodecOk) return e;
      const Status s = session_.Prepare(k_, &band_);
      if (s.failed()) return MapErrorCode(s);
      state_ = kStateWrap;
      return kCodecOk;
    }
    case kStateWrap: {
      const CodecError e = WrapPlanes(planes, strides);
      if (e != kCodecOk) return e;
      // Sequences render into frame_ and bands use the base views directly, so only a whole single
      // image needs narrowed views here.
      if (sequence_ == 0 && band_mode_ == 0) SetupViews(current_source_, current_target_);
      state_ = kStateRun;
      return kCodecOk;
    }
    case kStateRun:
      return RunSession(written);
    case kStateCopyComposite:
    case kStateResampleComposite: {
      // Into the planes of this call, narrowed to the centred reduced
      // output when resampling.
      const CodecError e = WrapPlanes(planes, strides);
      if (e != kCodecOk) return e;
      SetupViews(current_source_, current_target_);
      return DeliverComposite(state_ == kStateResampleComposite, written);
    }
    default:
      return kCodecErrNothingOpen;
  }
}

// Asks the planner for the next image to compose after k_. When none is left it chooses how the
// composite reaches the caller: copied as it is, or resampled to the reduced size.
CodecError CDecoder::NextImage() {
  u32 image = 0, finished = 0;
  Rect rect, clipped;
  const Status s = planner_.NextStep(k_, &image, &rect, &clipped, &finished);
  if (s.failed()) return MapErrorCode(s);
  if (finished == 0) {
    k_ = image;
    current_source_ = rect;
    current_target_ = clipped;
    state_ = kStateConfigure;
    return kCodecOk;
  }
  offset_x_ = offset_y_ = 0;
  current_source_ = output_;
  current_target_ = area_;
  if (limit_ != 0) {
    Rect source, target;
    const CodecError e = ComputeRegion(&source, &target);
    if (e != kCodecOk) return e;
    if (source.Width() != output_.Width() && source.Height() != output_.Height()) {
      current_source_ = source;
      current_target_ = target;
      state_ = kStateResampleComposite;
      return kCodecOk;
    }
    // ComputeRegion may have set offsets; a plain copy fills the whole area and must not be
    // shifted.
    offset_x_ = offset_y_ = 0;
  }
  state_ = kStateCopyComposite;
  return kCodecOk;
}

// Builds the base views over the caller's memory without copying, after checking the pointers and
// strides the layout uses. It runs again for every band, whose planes may be different ones.
CodecError CDecoder::WrapPlanes(void* const* planes, const i32* strides) {
  const Rect plane = band_mode_ != 0 ? Rect(0, 0, band_.Height(), band_.Width())
                                     : Rect(0, 0, area_.Height(), area_.Width());
  const u32 w = static_cast<u32>(plane.Width()), h = static_cast<u32>(plane.Height());
  u32 count = 0;
  // The sample count must fit in 32 bits: 65536 x 65536 is refused.
  if (!CheckedMul(w, h, &count)) return kCodecErrEmptySize;
  const u16 c = format_.colors, t = format_.components, e = extra_count_;
  const u16 cb = format_.ColorBytes(), eb = format_.ExtraBytes();
  const u16* map = format_.channel_map;
  const u32 bottom_up = format_.bottom_up;
  // A row of `bytes` bytes must fit in the stride.
  auto stride_ok = [](i32 stride, u64 bytes) { return stride >= 0 && static_cast<u64>(stride) >= bytes; };
  base_color_ = base_extra_ = base_alpha_ = ImageView();
  color_bytes_ = cb;
  extra_bytes_ = eb;

  if (format_.layout == kLayoutInterleaved || format_.layout == kLayoutPlanar) {
    const u16 components = static_cast<u16>(t + e);
    // Planar layouts need the plane of each delivered channel; interleaved ones only plane 0.
    for (u16 k = 0; k < c + e; ++k)
      if (planes[format_.layout == kLayoutPlanar ? map[k] : 0] == nullptr) return kCodecErrNullPointer;
    CSampleBuffer* buffer = nullptr;
    if (format_.layout == kLayoutInterleaved) {
      if (!stride_ok(strides[0], static_cast<u64>(w) * components * cb)) return kCodecErrOutsideArea;
      pixels_.SetPlaneCount(components);
      pixels_.SetBits(static_cast<i16>(format_.color_bits));
      pixels_.SetExternalData(count, planes[0]);
      buffer = &pixels_;
    } else {
      if (!stride_ok(strides[0], static_cast<u64>(w) * cb)) return kCodecErrOutsideArea;
      planes_.SetPlaneCount(components);
      planes_.SetBits(static_cast<i16>(format_.color_bits));
      planes_.SetExternalPlanes(count, planes);
      buffer = &planes_;
    }
    if (c > 0) base_color_.Init(plane, buffer, strides[0], h, c, map, bottom_up);
    if (e > 0) base_extra_.Init(plane, buffer, strides[0], h, e, map + c, bottom_up);
    return kCodecOk;
  }

  // Mixed: the colour components interleaved in plane 0, the extra channels
  // in planes of their own from plane P, or the first one in the pixels'
  // alpha component.
  const u16 p = format_.planes;
  if (p > 0) {
    if (planes[0] == nullptr) return kCodecErrNullPointer;
    // t also counts a component that is not a colour, such as alpha: 100 RGBA pixels of one byte
    // per component need a stride of 400.
    if (!stride_ok(strides[0], static_cast<u64>(w) * t * cb)) return kCodecErrOutsideArea;
    pixels_.SetPlaneCount(t);
    pixels_.SetBits(static_cast<i16>(format_.color_bits));
    pixels_.SetExternalData(count, planes[0]);
    base_color_.Init(plane, &pixels_, strides[0], h, c, map, bottom_up);
  }
  if (e == 0) return kCodecOk;
  const bool alpha = format_.alpha != 0 && p > 0;
  if (alpha) base_alpha_.Init(plane, &pixels_, strides[0], h, 1, map + c, bottom_up);
  // A lone extra channel can be decoded straight into the alpha component, so it needs neither
  // scratch nor copy.
  if (alpha && e == 1) {
    base_extra_ = base_alpha_;
    return kCodecOk;
  }
  const u16 own = alpha ? static_cast<u16>(e - 1) : e;
  for (u16 j = 0; j < own; ++j)
    if (planes[p + j] == nullptr) return kCodecErrNullPointer;
  // All extra planes share the stride of the first one, and so does the scratch.
  const i32 stride = strides[p];
  if (!stride_ok(stride, static_cast<u64>(w) * eb)) return kCodecErrOutsideArea;
  void* extra_planes[kMaxChannels] = {};
  u16 n = 0;
  if (alpha) {
    // The first extra channel is decoded into a plane of its own and copied
    // into the alpha component as each band completes.
    const u64 bytes = static_cast<u64>(h - 1) * static_cast<u64>(stride) + static_cast<u64>(w) * eb;
    // The last row needs no padding: 50 rows of 70 one-byte samples with stride 80 take 49 * 80 +
    // 70 = 3990 bytes.
    if (bytes > SIZE_MAX) return kCodecErrOutOfMemory;
    u8* scratch = NewUninitialisedArray<u8>(static_cast<std::size_t>(bytes));
    if (scratch == nullptr) return kCodecErrOutOfMemory;
    // The old scratch is freed only after the new one was obtained, so scratch_ never points to
    // freed memory when the allocation fails.
    delete[] scratch_;
    scratch_ = scratch;
    scratch_bytes_ = static_cast<std::size_t>(bytes);
    extra_planes[n++] = scratch_;
  }
  // The scratch comes first, so extra channel k lies in plane k and kIdentity serves as the map.
  for (u16 j = 0; j < own; ++j) extra_planes[n++] = planes[p + j];
  planes_.SetPlaneCount(e);
  planes_.SetBits(static_cast<i16>(format_.extra_bits));
  planes_.SetExternalPlanes(count, extra_planes);
  base_extra_.Init(plane, &planes_, stride, h, e, kIdentity, bottom_up);
  return kCodecOk;
}

// The condition matches the case in which WrapPlanes allocated a scratch; for other layouts there
// is nothing to copy.
CodecError CDecoder::CopyAlphaScratch() {
  if (!(format_.alpha != 0 && extra_count_ > 1 && format_.layout == kLayoutMixed && format_.planes > 0))
    return kCodecOk;
  // SetupViews does not run in band mode, so there the base views are the current ones.
  const ImageView& extra = band_mode_ != 0 ? base_extra_ : extra_;
  const ImageView& alpha = band_mode_ != 0 ? base_alpha_ : alpha_;
  return MapErrorCode(alpha.CopyFrom(Channels(extra, 0, 1)));
}

CodecError CDecoder::RunSession(Rect* written) {
  // The views follow band_, which the previous RunStep or Prepare set, and so are renewed before
  // each step.
  if (!band_.IsEmpty()) {
    ImageView color, extra;
    if (band_mode_ != 0) {
      color = base_color_;
      extra = base_extra_;
    } else if (sequence_ != 0) {
      // Narrowed twice: to the image's place in the composite, then to the band, which is relative
      // to that place.
      color = frame_.ColorSubView(current_target_).SubView(band_);
      extra = frame_.ExtraSubView(current_target_).SubView(band_);
    } else {
      color = color_.SubView(band_);
      extra = extra_.SubView(band_);
    }
    const Status s = session_.SetViews(color, extra);
    if (s.failed()) return MapErrorCode(s);
  }
  u32 finished = 0;
  Status s = session_.RunStep(&band_, written, &finished);
  if (s.failed()) return MapErrorCode(s);
  if (finished != 0) {
    // The palette has to be fetched before the session is closed.
    CodecError e = IsIndexed(format_.color_mode) ? ReturnPalette() : kCodecOk;
    if (e != kCodecOk) return e;
    s = session_.Close();
    if (s.failed()) return MapErrorCode(s);
    if (sequence_ != 0) {
      // The image went into the frame and not into the caller's planes, so no written rectangle is
      // reported for it.
      state_ = kStateNextImage;
      ++k_;
      *written = Rect();
      return kCodecOk;
    }
    e = CopyAlphaScratch();
    if (e == kCodecOk && return_palette_ != 0) e = PaletteToApi(&palette_, palette_data_, palette_layout_);
    if (e != kCodecOk) return e;
    // Set only after the alpha and the palette have been delivered, so progress 100 means that
    // everything is in place.
    done_ = 1;
    return kCodecOk;
  }
  if (band_mode_ != 0 && !band_.IsEmpty()) {
    // The band just written is complete.
    const CodecError e = CopyAlphaScratch();
    if (e != kCodecOk) return e;
    state_ = kStateWrap;
  }
  return kCodecOk;
}

// Colours and extra channels are transferred separately because their sample sizes can differ. The
// alpha copy comes after the extras, since it reads the first of them from the scratch.
CodecError CDecoder::DeliverComposite(bool resample, Rect* written) {
  CodecError e = kCodecOk;
  if (format_.colors > 0) e = Transfer(frame_.ColorSubView(area_), color_, color_bytes_, resample);
  if (e == kCodecOk && extra_count_ > 0) e = Transfer(frame_.ExtraSubView(area_), extra_, extra_bytes_, resample);
  if (e == kCodecOk) e = CopyAlphaScratch();
  if (e == kCodecOk && return_palette_ != 0) e = PaletteToApi(&palette_, palette_data_, palette_layout_);
  if (e != kCodecOk) return e;
  *written = resample ? Rect(0, 0, current_target_.Height(), current_target_.Width())
                      : Rect(0, 0, area_.Height(), area_.Width());
  done_ = 1;
  return kCodecOk;
}

}  // namespace vx

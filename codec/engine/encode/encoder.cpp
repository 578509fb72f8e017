/*
 * Takes caller pixels through a request to a finished container in memory, one image at a time.
 * OpenOutput and SetOptions prepare the writer, BeginImage validates and commits a setup, and
 * WritePixels steps a state machine that wraps the caller's planes as views, narrows a sequence
 * image to what changed and feeds the session. GetOutputSize then closes the file and ReadOutput
 * copies it out. state_, ended_ and done_ keep the place between calls, so WritePixels can be
 * called again after a failure.
 */
#include "engine/encode/encoder.h"

#include <cstring>

#include "engine/api/error_map.h"
#include "imagemodel/alloc.h"
#include "imagemodel/diff_bounds.h"

namespace vx {
namespace {

// Edges are summed in 64 bits and compared with this, so 0x7FFFFFF0 + 40 = 0x80000018 is refused
// instead of wrapping.
constexpr i64 kMaxCoordinate = 0x7FFFFFFF;

// x, y, width, height as a Rect; false (with the code) when the rectangle
// is empty, negative or beyond what the container stores.
CodecError RectOf(i32 x, i32 y, i32 w, i32 h, Rect* out) {
  if (w <= 0 || h <= 0) return kCodecErrEmptySize;
  const i64 right = static_cast<i64>(x) + w, bottom = static_cast<i64>(y) + h;
  if (x < 0 || y < 0 || right > kMaxCoordinate || bottom > kMaxCoordinate) return kCodecErrOutsideArea;
  // Both edges can be in range while the area is not: 70000 by 70000 is 4,900,000,000. Wrap
  // multiplies width and height in 32 bits and relies on this limit.
  if (static_cast<u64>(w) * static_cast<u64>(h) > 0xFFFFFFFFull) return kCodecErrOutsideArea;
  *out = Rect(y, x, static_cast<i32>(bottom), static_cast<i32>(right));
  return kCodecOk;
}

// Rect is built as top, left, bottom, right, so Rect(3, 5, 80, 136) comes back as x 5, y 3, width
// 131, height 77.
void PutRect(const Rect& r, i32* x, i32* y, i32* w, i32* h) {
  *x = r.left;
  *y = r.top;
  *w = r.Width();
  *h = r.Height();
}

ImageView ChannelsOf(const ImageView& v, u16 first, u16 count) {
  u16 list[kMaxChannels];
  for (u16 c = 0; c < count && c < kMaxChannels; ++c) list[c] = static_cast<u16>(first + c);
  ImageView out;
  out.InitChannels(v, count, list);
  return out;
}

// Wrap leaves a view without a buffer when the format has no such channels; it passes through here
// uncut, so Feed can treat both views alike.
ImageView SubOf(const ImageView& v, const Rect& r) { return v.buffer == nullptr ? v : v.SubView(r); }

}  // namespace

CEncoder::~CEncoder() {
  request_.DropSession();
  delete previous_;
  previous_ = nullptr;
  delete[] alpha_plane_;
  alpha_plane_ = nullptr;
  palette_.Init();
  open_flag_ = 0;
  tag_ = 0;
}

// Starts a new file, also over an unfinished one. The session goes before the writer is created
// again. band_mode_ is left alone, which lets options be set before the output is opened.
CodecError CEncoder::OpenOutput(const EncodeOutputParams& p) {
  request_.DropSession();
  if (writer_.Create().failed()) return kCodecErrOutOfMemory;
  images_begun_ = images_completed_ = sessions_opened_ = 0;
  bytes_left_ = output_size_ = output_taken_ = 0;
  done_ = ended_ = state_ = 0;
  delete previous_;
  previous_ = nullptr;
  sequence_open_ = p.sequence_flag != 0 ? 1 : 0;
  request_.Attach(&writer_).Ignore();
  return MapErrorCode(request_.Open(p.sequence_flag, p.sequence_value));
}

CodecError CEncoder::SetOptions(const EncodeOptions& p) {
  if (output_taken_ != 0) return kCodecErrNothingOpen;
  if (ImageOpen()) return kCodecErrBadImageIndex;
  if (sequence_open_ != 0 && p.band_mode != 0) return kCodecErrOptionsInSequence;
  if (p.coding_method > 1) return kCodecErrBadCodingMethod;
  if (p.scale_method != kScaleTurbo) return kCodecErrBadScaleMethod;
  band_mode_ = p.band_mode == 1 ? 1 : 0;
  request_.SetCodingMethod(p.coding_method);
  request_.SetScaleMode(0);
  if (images_begun_ == 0) images_completed_ = 0;
  // Options may come before OpenOutput. A writer attached here satisfies IsOpen but not opened(),
  // which is how BeginImage tells the two apart.
  if (!request_.IsOpen()) request_.Attach(&writer_).Ignore();
  return kCodecOk;
}

CodecError CEncoder::CheckPalette(const ApiPalette* api, ColorMode mode) {
  // Modes 12 and 13 cannot do without a palette; the other modes accept one but do not need it.
  if (api == nullptr) return (mode == 12 || mode == 13) ? kCodecErrBadPalette : kCodecOk;
  if (api->count < 1 || api->count > 256 || api->layout > 2) return kCodecErrBadPalette;
  const u32 special = api->special_index & 0xFFFF;
  // An index equal to the count is already too high: 16 entries allow 0 to 15, or kNoSpecialIndex
  // for none.
  if (special != kNoSpecialIndex && special >= static_cast<u32>(api->count)) return kCodecErrBadPalette;
  if (api->data == nullptr) return kCodecErrNullPointer;
  // Layout 1 reads one pointer through data and layout 2 reads three, so data itself has to be
  // tested first.
  if (api->layout == 1 && *static_cast<void* const*>(api->data) == nullptr) return kCodecErrNullPointer;
  if (api->layout == 2) {
    void* const* p = static_cast<void* const*>(api->data);
    if (p[0] == nullptr || p[1] == nullptr || p[2] == nullptr) return kCodecErrNullPointer;
  }
  return kCodecOk;
}

// Fills out and leaves the encoder's members alone, so a refused setup changes nothing. The order
// of the tests decides which error is reported when several things are wrong.
CodecError CEncoder::CheckSetup(const ImageSetup& p, Setup* out) {
  if (CodecError e = DecodePixelFormat(p.pixel_format & 0xFFFF, &out->format); e != kCodecOk) return e;
  out->code = p.pixel_format & 0xFF;
  // SetOptions refuses bands once a sequence is open, but options set before OpenOutput get past
  // it, so the pair is tested again here.
  if (sequence_open_ != 0 && band_mode_ != 0) return kCodecErrOptionsInSequence;
  if (CodecError e = RectOf(p.source_x, p.source_y, p.source_width, p.source_height, &out->source); e != kCodecOk)
    return e;
  if (CodecError e = RectOf(p.stored_x, p.stored_y, p.stored_width, p.stored_height, &out->stored); e != kCodecOk)
    return e;
  out->extras = static_cast<u16>(p.extra_count & 0xFFFF);
  const u32 channels = static_cast<u32>(out->format.colors) + out->extras;
  if (channels == 0) return kCodecErrUnsupportedFormat;
  if (channels > kMaxChannels) return kCodecErrTooManyChannels;
  if (CodecError e = CheckExtraLayout(out->format, out->extras); e != kCodecOk) return e;
  // In these layouts Wrap makes one buffer of components + extras planes, and components is a
  // separate count from colors, so this sum needs its own limit.
  if (out->format.layout != kLayoutMixed &&
      static_cast<u32>(out->format.components) + out->extras > kMaxChannels)
    return kCodecErrTooManyChannels;
  if (sequence_open_ != 0) {
    if (!(out->source == out->stored)) return kCodecErrSequenceImage;
    if (images_completed_ > 0 &&
        (!(out->stored == stored_rect_) || out->code != format_code_ || out->extras != extra_count_))
      return kCodecErrSequenceImage;
  }
  if (CodecError e = CheckPalette(p.palette, out->format.color_mode); e != kCodecOk) return e;
  if (out->extras > 0 && p.extras != nullptr) {
    // Summed in 64 bits; the limit below then lets BeginImage add the same counts in 32 bits.
    u64 total = 0;
    for (u16 j = 0; j < out->extras; ++j) {
      if (p.extras[j].byte_count > 0 && p.extras[j].data == nullptr) return kCodecErrNullPointer;
      total += p.extras[j].byte_count;
    }
    if (total > 0x7FFFFFFF) return kCodecErrOutOfMemory;
  }
  return kCodecOk;
}

// images_begun_ rises only at the end, so a failure on the way does not open an image, and the
// next attempt gets the same index.
CodecError CEncoder::BeginImage(ImageSetup* p) {
  if (output_taken_ != 0 || !request_.IsOpen()) return kCodecErrNothingOpen;
  if (!request_.opened()) return MapErrorCode(kStatusNotOpened);
  if (ImageOpen()) return kCodecErrBadImageIndex;
  Setup setup;
  if (CodecError e = CheckSetup(*p, &setup); e != kCodecOk) return e;

  // Every check has passed: commit.
  Palette incoming;
  if (p->palette != nullptr) {
    if (CodecError e = PaletteFromApi(p->palette, &incoming); e != kCodecOk) return e;
  }
  const bool later_sequence_image = sequence_open_ != 0 && images_completed_ > 0;
  u32 palette_index = 0xFFFFFFFF;
  if (p->palette != nullptr) {
    // The palette is held twice: a heap copy handed to the writer, not deleted here once
    // AddPalette was called, and palette_, whose address goes to the request.
    Palette* copy = New<Palette>();
    if (copy == nullptr || copy->Assign(incoming).failed()) {
      delete copy;
      return kCodecErrOutOfMemory;
    }
    if (Status s = writer_.AddPalette(copy, &palette_index); s.failed()) return MapErrorCode(s);
    if (palette_.Assign(incoming).failed()) return kCodecErrOutOfMemory;
  } else {
    palette_.Init();
  }
  source_rect_ = setup.source;
  if (!later_sequence_image) {
    stored_rect_ = setup.stored;
    format_code_ = setup.code;
    extra_count_ = setup.extras;
    format_ = setup.format;
    color_mode_ = setup.format.color_mode;
  }
  sequence_value_ = p->sequence_value;
  if (Status s = request_.BeginImage(color_mode_, extra_count_, palette_index, &palette_); s.failed())
    return MapErrorCode(s);
  if (extra_count_ > 0) {
    // The extras' bytes are packed back to back in one stream and told apart by sizes: 4, 0 and 6
    // give 10 bytes. Without an extras array all sizes stay 0.
    u32 sizes[kMaxChannels] = {};
    CMemoryStream bytes;
    u32 total = 0;
    if (p->extras != nullptr)
      for (u16 j = 0; j < extra_count_; ++j) {
        sizes[j] = p->extras[j].byte_count;
        total += sizes[j];
      }
    if (bytes.Allocate(total).failed()) return kCodecErrOutOfMemory;
    for (u16 j = 0; p->extras != nullptr && j < extra_count_; ++j) {
      u32 n = sizes[j];
      if (n > 0 && bytes.Write(p->extras[j].data, &n).failed()) return kCodecErrOutOfMemory;
    }
    bytes.position = 0;
    if (Status s = request_.AddChannelData(sizes, &bytes); s.failed())
      return s == kStatusOutOfMemory ? kCodecErrOutOfMemory : MapErrorCode(s);
  }
  // Starts as the whole source; FindChanges narrows it for later sequence images. A value left
  // from the image before would make Feed cut the new views wrongly.
  code_rect_ = Rect(0, 0, source_rect_.Height(), source_rect_.Width());
  // The session of a sequence image waits for state 2, because the rectangle to code is known only
  // after comparing pixels. Until then sessions_opened_ lags and AddItem refuses the image.
  if (sequence_open_ != 0) {
    PutRect(source_rect_, &p->region_x, &p->region_y, &p->region_width, &p->region_height);
    p->max_region_width = source_rect_.Width();
    p->max_region_height = source_rect_.Height();
  } else {
    if (Status s = request_.SetRects(source_rect_, stored_rect_, sequence_value_); s.failed())
      return MapErrorCode(s);
    if (Status s = request_.CreateSession(images_completed_, &wanted_rect_); s.failed()) return MapErrorCode(s);
    sessions_opened_ += 1;
    if (band_mode_ != 0) {
      // wanted_rect_ is relative to the source: with the source at x 5, a wanted left edge of 256
      // is reported as 261.
      PutRect(wanted_rect_.Offsetted(source_rect_.TopLeft()), &p->region_x, &p->region_y, &p->region_width,
              &p->region_height);
      const Rect largest = request_.GetLargestRegion();
      p->max_region_width = largest.Width();
      p->max_region_height = largest.Height();
    } else {
      PutRect(source_rect_, &p->region_x, &p->region_y, &p->region_width, &p->region_height);
      p->max_region_width = source_rect_.Width();
      p->max_region_height = source_rect_.Height();
    }
  }
  p->image_index = images_begun_;
  images_begun_ += 1;
  done_ = 0;
  ended_ = 0;
  state_ = 0;
  return kCodecOk;
}

CodecError CEncoder::Wrap(const EncodeStepParams& p) {
  // With bands the caller's planes hold just the band, so the view starts at (0, 0). Otherwise it
  // lies at the source rectangle inside them, and plane_height is the bottom edge: y 3 and height
  // 77 need 80 rows.
  const Rect r = band_mode_ != 0 ? Rect(0, 0, wanted_rect_.Height(), wanted_rect_.Width()) : source_rect_;
  colour_view_ = ImageView();
  extra_view_ = ImageView();
  if (r.IsEmpty()) return kCodecOk;
  const u32 count = static_cast<u32>(r.Width()) * static_cast<u32>(r.Height());
  const u16 C = format_.colors, T = format_.components, E = extra_count_, P = format_.planes;
  const u32 plane_height = static_cast<u32>(r.bottom);
  const u32 bu = format_.bottom_up;
  void* const* planes = const_cast<void* const*>(p.planes);
  u16 identity[kMaxChannels];
  for (u16 c = 0; c < kMaxChannels; ++c) identity[c] = c;
  // These two layouts keep colour and extras in one buffer with one stride; the views are its
  // first C channels and the E after them.
  if (format_.layout != kLayoutMixed) {
    CSampleBuffer* buffer = nullptr;
    const u16 n = static_cast<u16>(T + E);
    if (format_.layout == kLayoutPlanar) {
      planar_.SetPlaneCount(n);
      planar_.SetBits(static_cast<i16>(format_.color_bits));
      planar_.SetExternalPlanes(count, planes);
      buffer = &planar_;
    } else {
      interleaved_.SetPlaneCount(n);
      interleaved_.SetBits(static_cast<i16>(format_.color_bits));
      interleaved_.SetExternalData(count, planes[0]);
      buffer = &interleaved_;
    }
    ImageView all;
    all.Init(r, buffer, p.strides[0], plane_height, static_cast<u16>(C + E), format_.channel_map, bu);
    if (C > 0) colour_view_ = ChannelsOf(all, 0, C);
    if (E > 0) extra_view_ = ChannelsOf(all, C, E);
    return kCodecOk;
  }
  if (P > 0) {
    interleaved_.SetPlaneCount(T);
    interleaved_.SetBits(static_cast<i16>(format_.color_bits));
    interleaved_.SetExternalData(count, planes[0]);
    colour_view_.Init(r, &interleaved_, p.strides[0], plane_height, C, format_.channel_map, bu);
  }
  if (E == 0) return kCodecOk;
  if (format_.alpha == 0) {
    extra_planes_.SetPlaneCount(E);
    extra_planes_.SetBits(static_cast<i16>(format_.extra_bits));
    extra_planes_.SetExternalPlanes(count, planes + P);
    extra_view_.Init(r, &extra_planes_, p.strides[P], plane_height, E, identity, bu);
    return kCodecOk;
  }
  ImageView pixels;
  pixels.Init(r, &interleaved_, p.strides[0], plane_height, T, format_.channel_map, bu);
  const ImageView alpha = ChannelsOf(pixels, 3, 1);
  // A single extra is read where it lies, as the fourth component of the pixel. With more extras
  // alpha must be copied, since extra_view_ reads from one set of planes.
  if (E == 1) {
    extra_view_ = alpha;
    return kCodecOk;
  }
  // The alpha component goes to a plane of the encoder's own beside the
  // caller's further extra planes, all with their row stride.
  const i32 stride = p.strides[P];
  const u16 bytes = format_.ExtraBytes();
  // The encoder's plane takes the caller's stride, which must hold a row up to the right edge: 600
  // one-byte samples pass with 600 and fail with 599.
  if (stride <= 0 || static_cast<i64>(stride) < static_cast<i64>(r.right) * bytes) return kCodecErrOutsideArea;
  const u64 need = static_cast<u64>(stride) * plane_height;
  if (need > static_cast<u64>(SIZE_MAX)) return kCodecErrOutOfMemory;
  // The plane is reused between bands and images and grows when too small. Zeroing the capacity
  // first means a failed allocation leaves a null plane of size 0.
  if (alpha_plane_ == nullptr || alpha_capacity_ < need) {
    delete[] alpha_plane_;
    alpha_capacity_ = 0;
    alpha_plane_ = NewUninitialisedArray<u8>(static_cast<std::size_t>(need));
    if (alpha_plane_ == nullptr) return kCodecErrOutOfMemory;
    alpha_capacity_ = static_cast<std::size_t>(need);
  }
  void* list[kMaxChannels] = {};
  list[0] = alpha_plane_;
  // Slot 0 is alpha, so the caller's extras move up one: with P 1 and E 3, planes[1] and planes[2]
  // fill slots 1 and 2.
  for (u16 j = 1; j < E; ++j) list[j] = planes[P + j - 1];
  extra_planes_.SetPlaneCount(E);
  extra_planes_.SetBits(static_cast<i16>(format_.extra_bits));
  extra_planes_.SetExternalPlanes(count, list);
  extra_view_.Init(r, &extra_planes_, stride, plane_height, E, identity, bu);
  return MapErrorCode(ChannelsOf(extra_view_, 0, 1).CopyFrom(alpha));
}

// Unites the colour and extra bounds: rows 40 to 99, columns 270 to 289 and one sample at row 5,
// column 120 give Rect(5, 120, 100, 290). previous_ is set by now, because an image is done only
// after EndImage has stored its frame.
CodecError CEncoder::FindChanges() {
  Rect dc, de;
  if (colour_view_.buffer != nullptr) {
    const Status s = GetDiffBounds(colour_view_.BytesPerSample())
                         ->Compute(colour_view_, previous_->ColorSubView(colour_view_.rect), dc);
    if (s.failed()) return MapErrorCode(s);
  }
  if (extra_view_.buffer != nullptr) {
    const Status s = GetDiffBounds(extra_view_.BytesPerSample())
                         ->Compute(extra_view_, previous_->ExtraSubView(extra_view_.rect), de);
    if (s.failed()) return MapErrorCode(s);
  }
  code_rect_ = dc.Union(de);
  if (code_rect_.IsEmpty()) code_rect_ = Rect();
  return kCodecOk;
}

CodecError CEncoder::Feed() {
  if (!wanted_rect_.IsEmpty()) {
    Status s = kStatusOk;
    if (band_mode_ != 0) {
      s = request_.Configure(colour_view_, extra_view_);
    } else {
      // Region r of the current image lies at the view + the code
      // rectangle's offset + r.
      s = request_.Configure(SubOf(SubOf(colour_view_, code_rect_), wanted_rect_),
                             SubOf(SubOf(extra_view_, code_rect_), wanted_rect_));
    }
    if (s.failed()) return MapErrorCode(s);
  }
  u32 finished = 0;
  if (Status s = request_.Step(&wanted_rect_, &finished); s.failed()) return MapErrorCode(s);
  // State 0 makes WritePixels return for the new band and Wrap look at the new planes. finished is
  // tested afterwards and wins.
  if (band_mode_ != 0 && !wanted_rect_.IsEmpty()) state_ = 0;
  if (finished != 0) state_ = 5;
  return kCodecOk;
}

CodecError CEncoder::KeepPrevious() {
  previous_ = New<COutputFrame>();
  if (previous_ == nullptr) return kCodecErrOutOfMemory;
  previous_->SetFormat(color_mode_, extra_count_);
  previous_->SetRect(stored_rect_);
  // A frame that could not be allocated is deleted at once; left in place, a retried EndImage
  // would take it as ready and copy into it.
  if (Status s = previous_->Allocate(); s.failed()) {
    delete previous_;
    previous_ = nullptr;
    return s == kStatusOutOfMemory ? kCodecErrOutOfMemory : MapErrorCode(s);
  }
  return kCodecOk;
}

CodecError CEncoder::EndImage() {
  // ended_ guards what must happen once: if storing the frame below fails, state 5 runs again
  // without ending the session or counting the image twice.
  if (ended_ == 0) {
    if (Status s = request_.EndImage(); s.failed()) return MapErrorCode(s);
    images_completed_ += 1;
    ended_ = 1;
  }
  if (sequence_open_ != 0) {
    if (previous_ == nullptr) {
      if (CodecError e = KeepPrevious(); e != kCodecOk) return e;
    }
    if (colour_view_.buffer != nullptr) {
      if (Status s = previous_->ColorSubView(colour_view_.rect).CopyFrom(colour_view_); s.failed())
        return MapErrorCode(s);
    }
    if (extra_view_.buffer != nullptr) {
      if (Status s = previous_->ExtraSubView(extra_view_.rect).CopyFrom(extra_view_); s.failed())
        return MapErrorCode(s);
    }
  }
  done_ = 1;
  return kCodecOk;
}

CodecError CEncoder::RunState(const EncodeStepParams& p) {
  switch (state_) {
    case 0: {
      if (CodecError e = Wrap(p); e != kCodecOk) return e;
      // A plain image already has its session and goes on to feeding. The first sequence image has
      // nothing to compare with and skips state 1.
      state_ = sequence_open_ == 0 ? 3 : images_completed_ == 0 ? 2 : 1;
      return kCodecOk;
    }
    case 1:
      if (CodecError e = FindChanges(); e != kCodecOk) return e;
      state_ = 2;
      return kCodecOk;
    case 2: {
      // Moves the changed area to its stored place: (5, 120, 100, 290) stored at top 1, left 2
      // becomes (6, 122, 101, 292). Source and stored agree in a sequence, so one rectangle serves
      // both.
      const Rect code = code_rect_.Offsetted(stored_rect_.TopLeft());
      if (Status s = request_.SetRects(code, code, sequence_value_); s.failed()) return MapErrorCode(s);
      if (Status s = request_.CreateSession(images_completed_, &wanted_rect_); s.failed())
        return MapErrorCode(s);
      sessions_opened_ += 1;
      // Set before Feed, so that after a failing Feed the retry goes on feeding and does not open
      // a second session.
      state_ = 4;
      return Feed();
    }
    case 3:
    case 4:
      return Feed();
    case 5:
      return EndImage();
    default:
      return kCodecOk;
  }
}

CodecError CEncoder::WritePixels(EncodeStepParams* p) {
  if (output_taken_ != 0 || !request_.IsOpen() || images_begun_ == 0) return kCodecErrNothingOpen;
  u32 steps = 0;
  while (done_ == 0) {
    if (CodecError e = RunState(*p); e != kCodecOk) return e;
    steps += 1;
    // Mode 0 returns after one step and mode 1 after six; other modes run until done. State 0 ends
    // the call in each mode, since the next band must come from the caller.
    if (p->step_mode == 0 || (p->step_mode == 1 && steps > 5) || state_ == 0) break;
  }
  p->next_x = p->next_y = p->next_width = p->next_height = 0;
  if (done_ != 0) {
    p->progress = 100;
  } else {
    if (band_mode_ != 0 && state_ == 0)
      PutRect(wanted_rect_.Offsetted(source_rect_.TopLeft()), &p->next_x, &p->next_y, &p->next_width,
              &p->next_height);
    const u64 total = request_.ProgressTotal();
    p->progress = static_cast<u32>(static_cast<u64>(request_.Progress()) * 100 / (total == 0 ? 1 : total));
  }
  return kCodecOk;
}

CodecError CEncoder::AddItem(const AddItemParams& p) {
  if (output_taken_ != 0 || !request_.IsOpen()) return kCodecErrNothingOpen;
  if (p.image_index != -1) {
    const u32 k = static_cast<u32>(p.image_index);
    // The image must have begun and have its session; the second test matters in a sequence, where
    // the session opens later.
    if (p.image_index < 0 || k >= images_begun_ || k >= sessions_opened_) return kCodecErrBadImageIndex;
  }
  if (p.byte_count > 0 && p.data == nullptr) return kCodecErrNullPointer;
  CMemoryStream* stream = New<CMemoryStream>();
  if (stream == nullptr || stream->Allocate(p.byte_count).failed()) {
    delete stream;
    return kCodecErrOutOfMemory;
  }
  u32 n = p.byte_count;
  if (n > 0 && stream->Write(p.data, &n).failed()) {
    delete stream;
    return kCodecErrOutOfMemory;
  }
  stream->position = 0;
  return MapErrorCode(writer_.AddItem(p.image_index, p.key, stream));
}

CodecError CEncoder::GetOutputSize(OutputSizeParams* p) {
  // Asking again does not finish the file twice; it rewinds and makes the full size readable once
  // more.
  if (output_taken_ != 0) {
    writer_.Rewind();
    bytes_left_ = output_size_;
    p->output_size = output_size_;
    return kCodecOk;
  }
  u32 size = 0;
  if (done_ != 0 && images_completed_ > 0 && request_.IsOpen()) {
    if (Status s = request_.BytesReady(&size); s.failed()) return MapErrorCode(s);
    if (size == 0) return kCodecErrNoOutput;
    if (Status s = request_.Finish(); s.failed()) return MapErrorCode(s);
    if (Status s = request_.BytesReady(&size); s.failed()) return MapErrorCode(s);
    output_taken_ = 1;
    output_size_ = size;
    writer_.Rewind();
  } else {
    // Nothing complete to hand out: the file built so far is discarded.
    request_.DropSession();
    writer_.Reset();
    size = 0;
  }
  bytes_left_ = size;
  p->output_size = size;
  return kCodecOk;
}

CodecError CEncoder::ReadOutput(const ReadOutputParams& p) {
  // 0 asks for all that is left. With nothing left the call succeeds before the buffer is even
  // tested for null.
  u32 n = p.byte_count != 0 ? p.byte_count : bytes_left_;
  if (n == 0) return kCodecOk;
  if (output_taken_ == 0) return kCodecErrNoOutput;
  if (p.buffer == nullptr) return kCodecErrNullPointer;
  CMemoryStream sink(p.buffer, n);
  if (Status s = request_.ReadOutput(&sink, &n); s.failed()) return MapErrorCode(s);
  // The last read may ask for more than remains: 2500 bytes read by 1000 leave 1500, 500 and then
  // 0.
  bytes_left_ = n < bytes_left_ ? bytes_left_ - n : 0;
  return kCodecOk;
}

}  // namespace vx

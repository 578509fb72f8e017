/*
 * Turns a decode request into a running renderer and reports its progress to the caller. The
 * setters check and store settings; Prepare tests them against the file, replaces an earlier
 * renderer and starts the new one. RunStep then translates the renderer's state into a band that
 * needs views, a piece of work, or the end. A non-null renderer_ marks a decode in being, and it
 * has to be gone before palette_ is freed, because it works on that same object.
 */
#include "engine/decode/decode_session.h"

#include "engine/decode/decode_status.h"
#include "imagemodel/alloc.h"
#include "imagemodel/system.h"

namespace vx {

namespace {

bool IsIndexed(ColorMode mode) { return mode == 12 || mode == 13; }

}  // namespace

CDecodeSession::~CDecodeSession() { Close().Ignore(); }

void CDecodeSession::EndDecode() {
  delete renderer_;  // stops and joins its workers
  renderer_ = nullptr;
}

Status CDecodeSession::Attach(CLockedContainer* container) {
  container_ = container;
  return kStatusOk;
}

Status CDecodeSession::SetScale(u32 main_method, u32 reduction_method) {
  main_method_ = main_method;
  reduction_method_ = reduction_method;
  return kStatusOk;
}

Status CDecodeSession::SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list,
                                 const Palette* palette) {
  const bool has_entries = palette != nullptr && palette->count != 0;
  if (IsIndexed(mode)) {
    if (!has_entries) return kDecodeNoPalette;
  } else if (has_entries) {
    return kDecodePaletteNotAllowed;
  }
  // extra_list_ has room for kMaxChannels values, so the count is tested before the copy below.
  if (extra_count > kMaxChannels) return kDecodeTooManyChannels;
  if (has_entries) {
    bool usable = false;
    // One fixed or reserved entry is enough. A palette with a count but null entries skips the
    // loop and is refused as having none.
    for (u32 i = 0; i < palette->count && palette->entries != nullptr; ++i)
      usable = usable || palette->entries[i].flag == kEntryFixed || palette->entries[i].flag == kEntryReserved;
    if (!usable) return kDecodeNoUsableEntry;
  }
  // The checks above touch no member, so a format they refuse leaves the earlier settings and a
  // live decode as they were.
  mode_ = mode;
  extra_count_ = extra_count;
  for (u16 i = 0; i < extra_count; ++i) extra_list_[i] = extra_list[i];
  // A live renderer's job reads the palette: the decode ends before the
  // palette is replaced or dropped.
  if (has_entries || (!IsIndexed(mode) && palette_ != nullptr)) {
    EndDecode();
    delete palette_;
    palette_ = nullptr;
  }
  if (has_entries) {
    palette_ = New<Palette>();
    if (palette_ == nullptr || palette_->Assign(*palette).failed()) {
      delete palette_;
      palette_ = nullptr;
      return kStatusOutOfMemory;
    }
  }
  format_set_ = 1;
  return kStatusOk;
}

Status CDecodeSession::SetRects(const Rect& source, const Rect& target) {
  if (source.IsEmpty() || source.top != 0 || source.left != 0) return kDecodeBadSource;
  source_ = source;
  // The target lies inside the source exactly when joining the two changes nothing. For source 0,
  // 0, 100, 200 and target 10, 10, 101, 20 the union reaches row 101, so the target is refused.
  if (!target.IsEmpty() && !(source.Union(target) == source)) return kDecodeTargetOutside;
  target_ = target.IsEmpty() ? source : target;
  rects_set_ = 1;
  return kStatusOk;
}

Status CDecodeSession::Validate() {
  const u32 channels = info_.block.count;
  // The count is compared before the indices, so listing channel 0 twice for an image with one
  // channel fails here although each index is valid.
  if (extra_count_ > channels) return kDecodeMoreExtrasThanImage;
  for (u16 i = 0; i < extra_count_; ++i)
    if (extra_list_[i] >= channels) return kDecodeChannelIndex;
  const ImageKind kind = info_.block.kind;
  // This stays 0 for modes 0 to 5 and for modes above 19, and SetViews then does not check the
  // colour view's size.
  color_output_ = 0;
  if (mode_ <= 5) {
    if (extra_count_ == 0) return kDecodeNeedsChannels;
  } else if (mode_ <= 16 && mode_ != 11) {
    if (kind == 0 || kind == 5 || kind == 6) return kDecodeModeNotProducible;
    color_output_ = 1;
  } else if (mode_ == 11 || mode_ == 17 || mode_ == 18) {
    if (kind != 5) return kDecodeModeNotProducible;
    color_output_ = 1;
  } else if (mode_ == 19) {
    if (kind != 6) return kDecodeModeNotProducible;
    color_output_ = 1;
  }
  return kStatusOk;
}

Status CDecodeSession::Prepare(u32 index, Rect* first) {
  if (container_ == nullptr) return kDecodeNoContainer;
  if (container_->IsOpen() == 0) return kDecodeNotOpen;
  if (format_set_ == 0) return kDecodeNoFormat;
  if (rects_set_ == 0) return kDecodeEmptyOutput;
  ContainerHeader header;
  Status s = container_->GetHeader(&header);
  if (s.failed()) return s;
  // The low 16 bits hold the version that is compared; 9 and 10 are accepted.
  const u32 version = header.version & 0xFFFF;
  if (version < 9) return kDecodeOlderVersion;
  if (version > 10) return kDecodeNewerVersion;
  if (index >= header.image_count) return kDecodeImageIndex;
  index_ = index;
  s = container_->GetImageInfo(index, &info_);
  if (s.failed()) return s;
  // A kind beyond the table comes only from a damaged file.
  if (info_.block.kind > kMaxImageKind) return kStatusBadData;
  s = Validate();
  if (s.failed()) return s;

  // A request refused above returns before this point, so the earlier renderer survives it. From
  // here on the old one is gone whatever happens next.
  EndDecode();
  Palette* palette = IsIndexed(mode_) ? palette_ : nullptr;
  // The number of passes has to be known first, because together with the processor count it
  // decides which renderer is built.
  renderer_ = NewRenderer(GetProcessorCount(), NeedsTwoPasses(mode_, palette));
  if (renderer_ == nullptr) return kStatusOutOfMemory;
  if (renderer_->Attach(container_).failed()) {
    EndDecode();
    return kStatusOutOfMemory;
  }
  renderer_->SetScaleMethod(main_method_, reduction_method_);
  s = renderer_->SetFormat(mode_, extra_count_, extra_list_, palette);
  if (s.failed()) return s;
  renderer_->SetRects(source_, target_);
  s = renderer_->SetImage(index, info_);
  // Configure comes after the scale methods, format, rectangles and image have been handed over,
  // and before Start.
  if (s.ok()) s = renderer_->Configure();
  if (s.failed()) return s;
  s = renderer_->Start();
  if (s.failed()) {
    // A renderer that failed to start is stopped at once but kept; the next Prepare or Close
    // deletes it.
    renderer_->Stop();
    return s;
  }
  s = renderer_->Begin();
  if (s.failed()) return s;
  renderer_->GetOutputRect(first);
  return kStatusOk;
}

Status CDecodeSession::SetViews(const ImageView& color, const ImageView& extra) {
  if (renderer_ == nullptr) return kDecodeNoRenderer;
  Rect out;
  renderer_->GetOutputRect(&out);
  // Sizes are compared, not positions, so the caller may place the band anywhere in its own
  // buffer. A view for output that was not requested is not checked.
  if (color_output_ != 0 && (color.rect.Width() != out.Width() || color.rect.Height() != out.Height()))
    return kDecodeViewSize;
  if (extra_count_ != 0 && (extra.rect.Width() != out.Width() || extra.rect.Height() != out.Height()))
    return kDecodeViewSize;
  renderer_->SetViews(color, extra);
  return kStatusOk;
}

Status CDecodeSession::RunStep(Rect* band, Rect* written, u32* finished) {
  if (container_ == nullptr) return kDecodeNoContainer;
  if (renderer_ == nullptr) return kDecodeNoRenderer;
  // Both rectangles are cleared first, so a non-empty band after a successful call means that
  // views are due now.
  band->ClearRect();
  written->ClearRect();
  *finished = 0;
  switch (renderer_->GetState()) {
    case kRendererIdle:
      // Nothing is decoded in this state; the caller answers the band with SetViews.
      renderer_->GetOutputRect(band);
      return kStatusOk;
    case kRendererBusy:
      return renderer_->Step();
    case kRendererFinished:
      // The finished flag is set even when Finish fails, so the returned status has to be looked
      // at first.
      renderer_->GetSourceRect(written);
      *finished = 1;
      return renderer_->Finish();
    default:
      // In other states the caller gets success, an empty band and finished 0, and simply calls
      // again.
      return kStatusOk;
  }
}

Status CDecodeSession::GetPalette(Palette* out) {
  if (container_ == nullptr) return kDecodeNoContainer;
  if (container_->IsOpen() == 0) return kDecodeNotOpen;
  if (renderer_ == nullptr) return kDecodeNoRenderer;
  // The renderer was given palette_ itself and may still be completing it, so a copy is handed out
  // after the image has finished.
  if (renderer_->GetState() != kRendererFinished) return kDecodeRendererBusy;
  if (palette_ == nullptr) return kDecodeNoPalette;
  return out->Assign(*palette_);
}

Status CDecodeSession::Close() {
  // The renderer goes first because its job reads the palette. Both pointers end up null, so a
  // second Close finds nothing to free.
  EndDecode();
  delete palette_;
  palette_ = nullptr;
  return kStatusOk;
}

u32 CDecodeSession::Progress() const { return renderer_ != nullptr ? renderer_->Progress() : 0; }

// Without a renderer the total is 1, so progress reads as 0 of 1 and a caller can divide by it.
u32 CDecodeSession::ProgressTotal() const { return renderer_ != nullptr ? renderer_->ProgressTotal() : 1; }

void CDecodeSession::GetDoneRect(Rect* rect) const {
  if (renderer_ != nullptr) {
    renderer_->GetDoneRect(rect);
  } else {
    rect->ClearRect();
  }
}

}  // namespace vx

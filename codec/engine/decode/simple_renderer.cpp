/*
 * Renders one image part by part on the calling thread, as a state machine that advances a little
 * with each Step. BeginPart takes a part from the job, works out its rectangles and starts
 * decoding; each plane is then decoded, joined to its neighbours, smoothed and scaled as the plan
 * asks. The colour planes are converted together into the caller's view, and each extra channel
 * follows by itself. The job is reference counted and holds the settings, the seam strips and the
 * order of parts, while decoder, buffers and scalers belong to this object. With a first pass, the
 * parts run once to feed the quantizer and then again for output.
 */
#include "engine/decode/simple_renderer.h"

#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

// Deletes an operator only if it reports itself transient; another kind is left alive and merely
// forgotten here.
template <typename T>
void DropTransient(T** op) {
  if (*op != nullptr && (*op)->IsTransient()) delete *op;
  *op = nullptr;
}

// Each edge is shifted and rounded by itself, so rectangles that share an edge still share it
// afterwards.
Rect ShiftRect(const Rect& r, i16 n) {
  return Rect(ShiftRound(r.top, n), ShiftRound(r.left, n), ShiftRound(r.bottom, n), ShiftRound(r.right, n));
}

ImageView Channel(const ImageView& v, u16 k) {
  ImageView out;
  out.InitChannels(v, 1, &k);
  return out;
}

// A top-down view of every plane of buf over (0, 0, height, width); 4 when
// the buffer's planes do not hold that many samples.
Status ViewOver(CPlanarBuffer* buf, i32 height, i32 width, ImageView* view) {
  // Negative extents count as 0, and the product is taken in 64 bits: 70000 x 70000 would not fit
  // in 32.
  const u64 samples = static_cast<u64>(height > 0 ? height : 0) * static_cast<u64>(width > 0 ? width : 0);
  if (buf->plane_count() > 0 && samples > buf->GetCount(0)) return kStatusBadData;
  view->InitFromBuffer(Rect(0, 0, height, width), buf);
  return kStatusOk;
}

}  // namespace

// A job passed in may be shared with other renderers, so this object takes its own reference and
// gives it back in the destructor.
CSimpleRenderer::CSimpleRenderer(CDecodeJob* job) : job_(job) {
  if (job_ != nullptr) job_->AddRef();
}

CSimpleRenderer::~CSimpleRenderer() {
  // Stop still uses the job, so it comes before the release.
  CSimpleRenderer::Stop();
  if (job_ != nullptr) job_->Release();
}

u32 CSimpleRenderer::GetState() {
  if (state_ >= kFinished) return kRendererFinished;
  return state_ == kAwaitViews ? kRendererIdle : kRendererBusy;
}

void CSimpleRenderer::GetSourceRect(Rect* rect) {
  if (job_ != nullptr)
    job_->GetSourceRect(rect);
  else
    *rect = Rect();
}

void CSimpleRenderer::GetDoneRect(Rect* rect) {
  if (job_ != nullptr)
    job_->GetDoneRect(rect);
  else
    *rect = Rect();
}

u32 CSimpleRenderer::ProgressTotal() { return job_ != nullptr ? job_->ProgressTotal() : 1; }
u32 CSimpleRenderer::IsEnlarging() { return job_ != nullptr ? job_->IsEnlarging() : 0; }

// Before Attach there is no job to hold settings: this call and the setters below then do nothing,
// and those with a status report success.
void CSimpleRenderer::SetScaleMethod(u32 main_method, u32 reduction_method) {
  if (job_ != nullptr) job_->SetScaleMethod(main_method, reduction_method);
}

Status CSimpleRenderer::SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) {
  return job_ != nullptr ? job_->SetFormat(mode, extra_count, extra_list, palette) : Status(kStatusOk);
}

void CSimpleRenderer::SetRects(const Rect& extent, const Rect& area) {
  if (job_ != nullptr) job_->SetRects(extent, area);
}

Status CSimpleRenderer::SetImage(u32 image, const ImageInfo& info) {
  return job_ != nullptr ? job_->SetImage(image, info) : Status(kStatusOk);
}

Status CSimpleRenderer::Configure() { return job_ != nullptr ? job_->Configure() : Status(kStatusOk); }

Status CSimpleRenderer::Attach(CLockedContainer* container) {
  // A job given to the constructor is kept, so the container passed here is then not used.
  if (job_ != nullptr) return kStatusOk;
  job_ = New<CDecodeJob>(container);
  return job_ == nullptr ? kStatusOutOfMemory : kStatusOk;
}

void CSimpleRenderer::SetViews(const ImageView& color, const ImageView& extra) {
  // Calls in another state are dropped, so views cannot change while a band is being worked on.
  if (state_ != kAwaitViews) return;
  color_view_ = color;
  extra_view_ = extra;
  state_ = kDecode;
}

Status CSimpleRenderer::Start() {
  if (job_ == nullptr) return kStatusOk;
  // The flag is set before Run, so that Stop also ends the job's side when Run fails.
  if (!started_) {
    const Status s = job_->Start();
    if (s.failed()) return s;
    started_ = true;
  }
  // The slots carry addresses of the members, which lets Run fill in the operators this renderer
  // works with.
  RendererSlots slots;
  slots.band_decoder = &decoder_;
  slots.smoother = &smoother_;
  slots.buffer1 = &buffer1_;
  slots.buffer2 = &buffer2_;
  slots.enlarger = &enlarger_;
  slots.reducer = &reducer_;
  slots.color_converter = &color_converter_;
  slots.extra_converter = &extra_converter_;
  slots.first_pass = &first_pass_;
  return job_->Run(slots);
}

// The pointers are cleared after deletion, because Finish and later the destructor both come
// through here.
void CSimpleRenderer::ReleaseOwn() {
  delete decoder_;
  decoder_ = nullptr;
  buffer1_.Free();
  buffer2_.Free();
  delete smoother_;
  smoother_ = nullptr;
  DropTransient(&enlarger_);
  DropTransient(&reducer_);
  DropTransient(&color_converter_);
  DropTransient(&extra_converter_);
}

void CSimpleRenderer::Stop() {
  ReleaseOwn();
  // Calls the job's Stop only to match a successful Start of this object, and once for each.
  if (job_ != nullptr && started_) job_->Stop();
  started_ = false;
}

Status CSimpleRenderer::Begin() {
  key_ = kNoKey;
  if (job_ == nullptr) return kStatusOk;
  job_->Begin().Ignore();  // always 0
  return BeginPart();
}

Status CSimpleRenderer::Finish() {
  Stop();  // a worker renderer ends its thread here
  return job_ != nullptr ? job_->Finish() : Status(kStatusOk);
}

// Position counted in work units, at most total - 1. With 3 planes for each part, 10 units for
// each plane, part 1, pass 2 and 4 units within the plane, it is (3 * 1 + 2) * 10 + 4 = 54. In the
// second pass of a total of 120, half is added: 114.
u32 CSimpleRenderer::Progress() {
  if (job_ == nullptr) return 0;
  const u32 total = job_->ProgressTotal();
  if (state_ == kFirstPassOver) return total >> 1;
  if (state_ >= kFinished) return total - 1;
  const u32 states = job_->decoder_state_count();
  u32 within = 0;
  // A first-pass part stands at the same point of its plane as a conversion, so it is counted as
  // one.
  switch (state_ == kFirstPassPart ? kConvert : state_) {
    case kAwaitViews: within = 0; break;
    case kDecode: within = 1 + (decoder_ != nullptr ? decoder_->GetState() : 0); break;
    default: within = state_ == kFirstPassPart ? kConvert - 2 + states : state_ - 2 + states; break;
  }
  u64 p = (static_cast<u64>(job_->planes_per_part()) * part_ + pass_) * job_->units_per_plane() + within;
  if (job_->has_quantizer() && job_->palette_pending() == 0) p += total >> 1;
  return p >= total ? total - 1 : static_cast<u32>(p);
}

// ---- The step machine ----

Status CSimpleRenderer::Step() {
  if (job_ == nullptr) return kStatusOk;
  // A failure reported by the job ends the step before any work is done on the current state.
  Status r = job_->Step();
  if (r.failed()) return r;
  r = RunState();
  // The job receives the status of each step that ran, so a failure here becomes known to the
  // shared job.
  job_->Cancel(r);
  return r;
}

Status CSimpleRenderer::RunState() {
  switch (state_) {
    case kFirstPassPart: {
      // In the first pass the part's colours go to the quantizer instead of the caller's views,
      // and the next part follows without a conversion.
      const Status s = job_->AddToQuantizer(ConversionSource());
      if (s.failed()) return s;
      return BeginPart();
    }
    case kFirstPassOver: {
      // The palette has to be finished before the converter can be given it below.
      job_->FinishFirstPass();
      Status s = job_->Step();
      if (s.failed()) return s;
      s = job_->SetConverterPalette(color_converter_, decoder_->GetPalette());
      if (s.failed()) return s;
      // Cleared before BeginPart, which passes it to NextPart and chooses the next state by it.
      first_pass_ = 0;
      return BeginPart();
    }
    case kDecode: {
      // One decoder step for each call; the state stays kDecode until the decoder is idle.
      if (!decoder_->IsIdle()) return decoder_->Step();
      Status s = decoder_->EndRegion();
      if (s.failed()) return s;
      // Comes before smoothing, which changes the decoded samples in place: the strips kept for
      // neighbours must hold unfiltered samples.
      s = ExchangeSeams();
      if (s.failed()) return s;
      if (job_->smoothing()) {
        state_ = kSmooth;
        return kStatusOk;
      }
      return AfterDecode();
    }
    case kSmooth: {
      const Status s = Smooth();
      if (s.failed()) return s;
      return AfterDecode();
    }
    case kEnlarge: {
      // When enlarging alone, each colour plane keeps its own plane of the buffer until all are
      // converted together. When a reduction follows, plane 0 serves each pass, since the reducer
      // reads it before the next plane is decoded. Extra channels also use plane 0.
      const u16 t = job_->plan_mode() == kPlanEnlarge && pass_ < job_->color_planes() ? pass_ : 0;
      ImageView source = OutputView();
      if (!source.rect.IsEmpty()) source = source.SubView(enlarger_source_);
      const Status s = enlarger_->ProcessImages(source, Channel(view1_, t));
      if (s.failed()) return s;
      if (job_->plan_mode() == kPlanEnlargeReduce) {
        state_ = kReduce;
        return kStatusOk;
      }
      return NextPlane();
    }
    case kReduce: {
      // The reduced colour planes are kept side by side for the joint conversion; an extra channel
      // may overwrite plane 0 because the colours are converted by then.
      const u16 t = pass_ < job_->color_planes() ? pass_ : 0;
      const Status s = reducer_->ProcessImages(ReductionSource(), Channel(view2_, t));
      if (s.failed()) return s;
      return NextPlane();
    }
    case kConvert:
      return Convert();
    default:  // waiting for views, or finished
      return kStatusOk;
  }
}

Status CSimpleRenderer::AfterDecode() {
  switch (job_->plan_mode()) {
    case kPlanSame:
      return NextPlane();
    case kPlanReduce:
      state_ = kReduce;
      return kStatusOk;
    default:
      state_ = kEnlarge;
      return kStatusOk;
  }
}

// Holds back the conversion until the last colour plane is ready. With 3 colour planes, passes 0
// and 1 lead to the next plane and pass 2 to the conversion; passes from 3 on are extra channels
// and are converted one at a time.
Status CSimpleRenderer::NextPlane() {
  const u16 c = job_->color_planes();
  if (c > 1 && pass_ < c - 1) {
    ++pass_;
    return StartPlane(pass_);
  }
  state_ = first_pass_ && job_->palette_pending() ? kFirstPassPart : kConvert;
  return kStatusOk;
}

u16 CSimpleRenderer::ChannelOfPass(u16 pass) const {
  const u16 c = job_->color_planes();
  // Extra channels lie after the decoder's colour channels. With 3 colour planes, 3 decoder colour
  // channels and the extra list {0, 2}, pass 4 reads channel 3 + 2 = 5.
  return pass < c ? pass : static_cast<u16>(job_->decoder_color_channels() + job_->extra_list()[pass - c]);
}

Status CSimpleRenderer::StartPlane(u16 pass) {
  // After the last plane the part is done and the next one is taken.
  if (pass >= job_->planes_per_part()) return BeginPart();
  const Status s = decoder_->DecodeRegion(part_, ChannelOfPass(pass));
  if (s.failed()) return s;
  state_ = kDecode;
  return kStatusOk;
}

// Sets up all rectangles of the next part and starts its first plane. The ticket decides the way
// on: wait means the first pass has no more parts to hand out, and a part number at or past the
// count ends the image.
Status CSimpleRenderer::BeginPart() {
  PartTicket ticket;
  Status s = job_->NextPart(first_pass_, &ticket);
  if (s.failed()) return s;
  if (ticket.wait) {
    state_ = kFirstPassOver;
    return kStatusOk;
  }
  if (ticket.part >= job_->part_count()) {
    part_ = ticket.part;  // no part left: keys after every real part
    state_ = kFinished;
    return kStatusOk;
  }
  key_ = ticket.key;
  part_ = ticket.part;
  PartInfo info;
  s = job_->container()->GetPartInfo(job_->image_index(), part_, &info);
  if (s.failed()) return s;
  const Rect& R = info.rect;
  const Rect& A = job_->target_area();
  Rect c = job_->MapToOutput(R).Intersect(A);
  // A set flag means the band reaches that edge of the target area, so no strip is exchanged on
  // that side.
  left_ = c.left == A.left;
  top_ = c.top == A.top;
  right_ = c.right == A.right;
  bottom_ = c.bottom == A.bottom;

  const i16 level = job_->level();
  Point origin = R.TopLeft();
  decode_rect_ = R;
  left_margin_ = top_margin_ = 0;
  if (level > 0 || job_->smoothing()) {
    // Inner edges move up and left by cut, and decoding starts margin samples earlier to give the
    // filters context. When enlarging, a part from 256 to 512 yields the band 252 to 508 and is
    // decoded from 248. Its right neighbour starts its band at 508, so the bands meet without a
    // gap.
    const i32 cut = level > 0 ? 4 : static_cast<i32>(job_->smoother_margin());
    const i32 margin = level > 0 ? 8 : static_cast<i32>(job_->smoother_margin());
    Rect moved = R;
    if (!left_) moved.left -= cut;
    if (!top_) moved.top -= cut;
    if (!right_) moved.right -= cut;
    if (!bottom_) moved.bottom -= cut;
    c = job_->MapToOutput(moved).Intersect(A);
    left_margin_ = left_ ? 0 : static_cast<u32>(margin);
    top_margin_ = top_ ? 0 : static_cast<u32>(margin);
    if (!left_) decode_rect_.left -= margin;
    if (!top_) decode_rect_.top -= margin;
    // The origin moves even at an outer edge, where the decoded rectangle does not. With margin 8,
    // a part at left 0 therefore starts at column 8 of the decoder's view, and an inner part at
    // column 0.
    origin = Point{R.left - margin, R.top - margin};
  }
  const Rect shifted = ShiftRect(decode_rect_, level);  // D in enlarged coordinates

  pass_ = 0;
  s = decoder_->DecodeRegion(part_, ChannelOfPass(0));
  if (s.failed()) return s;
  output_rect_ = c.RelativeTo(A.TopLeft());
  // Views and band buffers are sized by the largest band: a damaged part
  // that does not fit is refused rather than written past them.
  Rect largest;
  job_->GetDoneRect(&largest);
  if (output_rect_.Width() > largest.Width() || output_rect_.Height() > largest.Height()) return kStatusBadData;

  const Point neg_origin{-origin.x, -origin.y};
  // The inverse factors take the band from output coordinates back to those of the shifted
  // rectangle: at scale 0.5, output column 100 is column 200 there.
  const float ix = 1.0f / job_->scale_x();
  const float iy = 1.0f / job_->scale_y();
  const Rect band(ScaleRound(c.top, iy), ScaleRound(c.left, ix), ScaleRound(c.bottom, iy), ScaleRound(c.right, ix));
  switch (job_->plan_mode()) {
    case kPlanSame:
      // Nothing is scaled, so output coordinates are image coordinates and need just the shift to
      // the view's origin.
      conversion_source_ = c.Offsetted(neg_origin);
      break;
    case kPlanEnlarge: {
      enlarger_source_ = decode_rect_.Offsetted(neg_origin);
      // The whole decoded rectangle is enlarged, margins included; the conversion then picks the
      // band out of it.
      const Rect S = shifted.ScaleRound(job_->scale_x(), job_->scale_y());
      s = ViewOver(&buffer1_, S.Height(), S.Width(), &view1_);
      if (s.failed()) return s;
      conversion_source_ = view1_.rect.IsEmpty() ? Rect() : c.RelativeTo(S.TopLeft());
      break;
    }
    case kPlanReduce: {
      ImageView out;
      decoder_->GetOutputView(&out);
      // The decoder may not go below its own level, so the larger of the two is used and the band
      // is shifted by the difference to match the samples delivered.
      const i16 lv = level > decoder_->GetMinLevelBias() ? level : decoder_->GetMinLevelBias();
      const Rect b2 = ShiftRect(band, static_cast<i16>(lv - level));
      const Point o2{ShiftRound(origin.x, lv), ShiftRound(origin.y, lv)};
      // Rounding can push the band past the decoded samples, so it is cut to the view.
      reducer_source_ = b2.RelativeTo(o2).Intersect(out.rect);
      s = ViewOver(&buffer2_, c.Height(), c.Width(), &view2_);
      if (s.failed()) return s;
      conversion_source_ = view2_.rect;
      break;
    }
    default: {  // enlarge, then reduce
      enlarger_source_ = decode_rect_.Offsetted(neg_origin);
      s = ViewOver(&buffer1_, shifted.Height(), shifted.Width(), &view1_);
      if (s.failed()) return s;
      reducer_source_ = band.RelativeTo(shifted.TopLeft());
      s = ViewOver(&buffer2_, c.Height(), c.Width(), &view2_);
      if (s.failed()) return s;
      conversion_source_ = view2_.rect;
      break;
    }
  }
  // A first pass writes nothing and needs no views, unless there is a
  // single part (whose band is then asked for twice).
  state_ = first_pass_ && job_->part_count() > 1 ? kDecode : kAwaitViews;
  return kStatusOk;
}

ImageView CSimpleRenderer::OutputView() const {
  ImageView v;
  decoder_->GetOutputView(&v);
  return v;
}

// Passes strips of samples between neighbouring parts through the job's store, so that filters can
// read across a part's edge. It first takes the strips above and to the left, then leaves its own
// right and bottom strips for later parts.
Status CSimpleRenderer::ExchangeSeams() {
  if (!job_->IsEnlarging() && !job_->smoothing()) return kStatusOk;
  // The strips of earlier parts must be in the store before it is read or changed.
  Status s = job_->WaitForResult(key_, pass_);
  if (s.failed()) return s;
  CRegionStage& store = job_->seam_store();
  store.UpdateRegion(decode_rect_, pass_);
  if (!(left_ && top_ && right_ && bottom_)) {
    ImageView vr, vc;
    store.MakeRegionView(&vr, pass_);
    store.MakeBufferView(&vc, pass_);
    vr = Channel(vr, pass_);
    vc = Channel(vc, pass_);
    const i32 m = static_cast<i32>(store.size_e);
    const ImageView V = OutputView();
    const i32 w = V.rect.Width();
    const i32 h = V.rect.Height();
    // At an outer edge the first m columns or rows of the view hold no decoded samples, so the
    // strips start after them.
    const i32 L = left_ ? m : 0;
    const i32 T = top_ ? m : 0;
    // Both incoming copies come first: the bottom strip goes into the same row store that the top
    // one is read from, and the right strip also takes in the rows just copied from above.
    if (!top_ && (s = V.SubView(Rect(0, L, m, w)).CopyFrom(vr)).failed()) return s;
    if (!left_ && (s = V.SubView(Rect(T, 0, h, m)).CopyFrom(vc)).failed()) return s;
    if (!right_ && (s = vc.CopyFrom(V.SubView(Rect(T, w - m, h, w)))).failed()) return s;
    if (!bottom_ && (s = vr.CopyFrom(V.SubView(Rect(h - m, L, h, w)))).failed()) return s;
  }
  // Posted after the strips are stored, because a part waiting for this result reads them next.
  job_->PostResult(part_, pass_);
  return kStatusOk;
}

Status CSimpleRenderer::Smooth() {
  const ImageView V = OutputView();
  i32 low = 0, high = 0;
  if (V.buffer != nullptr) EdgeSmootherRange(V.buffer->bits(), &low, &high);
  smoother_->SetRange(low, high);
  const u32 s = job_->smoother_margin();
  // The margin is 0 at an outer edge, where there is no seam to smooth. Otherwise the seam lies at
  // column left_margin_, and filtering starts s samples before it.
  if (left_margin_ >= s) {
    u8* first = V.SampleAddress(0, static_cast<i32>(left_margin_ - s), 0);
    if (first != nullptr)
      smoother_->Filter(first, V.pixel_stride, V.row_stride, static_cast<u32>(V.rect.Height()));
  }
  // The same for the horizontal seam, with the two strides swapped; it works on samples the first
  // filter may already have changed.
  if (top_margin_ >= s) {
    u8* first = V.SampleAddress(0, 0, static_cast<i32>(top_margin_ - s));
    if (first != nullptr)
      smoother_->Filter(first, V.row_stride, V.pixel_stride, static_cast<u32>(V.rect.Width()));
  }
  return kStatusOk;
}

// Chooses the samples to convert: straight from the decoder when nothing is scaled, else from the
// buffer written by the last scaling step, cut down to the band.
ImageView CSimpleRenderer::ConversionSource() const {
  const u16 c = job_->color_planes();
  ImageView v;
  switch (job_->plan_mode()) {
    case kPlanSame:
      if (pass_ < c)
        decoder_->GetWorkView(&v);
      else
        decoder_->GetOutputView(&v);
      break;
    case kPlanEnlarge: v = view1_; break;
    default: v = view2_; break;
  }
  // An extra channel is scaled into plane 0.
  if (pass_ >= c) v = Channel(v, 0);
  if (!v.rect.IsEmpty()) v = v.SubView(conversion_source_);
  return v;
}

ImageView CSimpleRenderer::ReductionSource() const {
  // A plain reduction reads the decoder's samples; after an enlargement the enlarged buffer is the
  // input.
  ImageView v = job_->plan_mode() == kPlanReduce ? OutputView() : view1_;
  if (!v.rect.IsEmpty()) v = v.SubView(reducer_source_);
  return v;
}

Status CSimpleRenderer::Convert() {
  const u16 c = job_->color_planes();
  Status s;
  // The pass still stands at the last colour plane here, and one call converts all colour planes.
  if (pass_ < c) {
    if (job_->has_margin_stage()) {
      // Error-diffused outputs share one carry store: one part at a time, in
      // the order the parts were handed out.
      s = job_->WaitForTurn(key_);
      if (s.failed()) return s;
      s = job_->PrepareMarginStage(output_rect_, color_converter_);
      if (s.failed()) return s;
      s = color_converter_->ConvertImages(ConversionSource(), color_view_);
      if (s.failed()) return s;
      // The turn moves on only after the conversion has finished with the carry store.
      job_->SetTurn(part_);
    } else {
      s = color_converter_->ConvertImages(ConversionSource(), color_view_);
      if (s.failed()) return s;
    }
  } else {
    const ImageView target = Channel(extra_view_, static_cast<u16>(pass_ - c));
    s = extra_converter_->ConvertImages(ConversionSource(), target);
    if (s.failed()) return s;
  }
  // Adding the same rectangle again for each extra channel leaves the bounding rectangle as it
  // was.
  job_->AddWrittenRect(output_rect_);
  // Goes from the last colour plane to the first extra channel, or past the last plane, where
  // StartPlane takes the next part.
  ++pass_;
  return StartPlane(pass_);
}

}  // namespace vx

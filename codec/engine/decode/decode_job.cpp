/*
 * Holds what the renderers of one decode share: the scaling plan, the part dispenser, the waiting
 * points between threads and the first error. The setters come first, then Configure, which
 * derives level and scale from the sizes; Start creates the lock and signals that the later calls
 * use, and Run equips one renderer's slots from the plan. Renderers then draw parts from NextPart
 * and keep their order through turns and posted results. With reserved palette entries the parts
 * are handed out twice, and FinishFirstPass switches between the rounds. Cancel records a failure
 * and wakes the waiters.
 */
#include "engine/decode/decode_job.h"

#include <cmath>
#include <cstdlib>

#include "engine/decode/conversion.h"
#include "format/bands/lossless_band_decoder.h"
#include "format/bands/wavelet_band_decoder.h"
#include "format/container/locked_container.h"
#include "imagemodel/alloc.h"
#include "scaling/resampler.h"

namespace vx {
namespace {

constexpr i64 kMaxCoordinate = INT32_MAX;
// Progress totals stay well inside 32 bits (the session computes percent
// from them).
constexpr u64 kMaxProgressTotal = 0x7FFFFFFF;

// ShiftRound in 64 bits: v << n for n >= 0, rounded v >> -n otherwise.
i64 Shift64(i64 v, i16 n) {
  // Rounds halves up on the way down: Shift64(5, -1) is (5 + 1) >> 1 = 3. The cap of 62 keeps the
  // shift count valid for 64 bits.
  if (n >= 0) return v << n;
  const int s = -n > 62 ? 62 : -n;
  return (v + (i64{1} << (s - 1))) >> s;
}

// Shared operations are not the slot's to delete. The slot is nulled in either case, so it can be
// refilled or dropped again.
void DropOp(CImageOp** op) {
  if (*op != nullptr && (*op)->IsTransient()) delete *op;
  *op = nullptr;
}

void DropConverter(CPixelConverter** c) {
  if (*c != nullptr && (*c)->IsTransient()) delete *c;
  *c = nullptr;
}

bool HasReservedEntry(const Palette* p) {
  if (p == nullptr || p->entries == nullptr) return false;
  for (u32 i = 0; i < p->count; ++i)
    if (p->entries[i].flag == kEntryReserved) return true;
  return false;
}

// A resampler that writes: null when out of memory, the shared do-nothing
// operation replaced by an error.
Status MakeResampler(ResampleMethod method, u16 bytes, CImageOp** out) {
  *out = CreateResampler(method, bytes);
  if (*out == nullptr) return kStatusOutOfMemory;
  if (*out == SharedNullResampler()) {
    *out = nullptr;
    return kStatusNoConversion;
  }
  return kStatusOk;
}

}  // namespace

// A reserved entry gets its colour from the picture, so the quantizer must see the parts once
// before indexes can be written. Other output modes have no palette to build.
bool NeedsTwoPasses(ColorMode output_mode, const Palette* palette) {
  return (output_mode == 12 || output_mode == 13) && HasReservedEntry(palette);
}

CDecodeJob::CDecodeJob(CLockedContainer* container) : container_(container) {}

CDecodeJob::~CDecodeJob() {
  ReleaseShared();
  info_.block.Release();
}

// The last reference deletes the job, so a caller must not touch it after giving up its own.
void CDecodeJob::Release() {
  if (--references_ == 0) delete this;
}

void CDecodeJob::GetSourceRect(Rect* rect) {
  CSemaphoreLock lock(lock_);
  *rect = written_;
}

void CDecodeJob::SetScaleMethod(u32 main_method, u32 reduction_method) {
  main_method_ = main_method;
  reduction_method_ = reduction_method;
}

// The count is checked before anything is stored. The palette is kept as a pointer and must
// outlive the decode. Extra channels follow the sample size of the output: mode 4 for 12-bit
// outputs, 5 for 16-bit ones, 0 for the rest up to 19; a mode above 19 leaves extra_mode_ as it
// was.
Status CDecodeJob::SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) {
  if (extra_count > kMaxChannels) return kStatusTooManyChannels;
  output_mode_ = mode;
  extra_count_ = extra_count;
  for (u16 i = 0; i < extra_count; ++i) extra_list_[i] = extra_list[i];
  palette_ = palette;
  if (mode == 4 || mode == 7)
    extra_mode_ = 4;
  else if (mode == 5 || mode == 8)
    extra_mode_ = 5;
  else if (mode <= 19)
    extra_mode_ = 0;
  return kStatusOk;
}

void CDecodeJob::SetRects(const Rect& extent, const Rect& area) {
  extent_ = extent;
  area_ = area;
}

Status CDecodeJob::SetImage(u32 image, const ImageInfo& info) {
  image_ = image;
  const Status s = info_.CopyFrom(info);
  if (s.failed()) return s;
  part_count_ = info_.part_count;
  image_rect_ = info_.rect;
  kind_ = info_.block.kind;
  return kStatusOk;
}

// Splits the size change into a power of two (level_, negative for halvings) and a remaining
// factor per axis. Needs the rectangles, the image and the scale method set before.
Status CDecodeJob::Configure() {
  level_ = 0;
  palette_pending_.store(0, std::memory_order_relaxed);
  // A damaged file's empty image would never be reached by doubling.
  if (image_rect_.IsEmpty()) return kStatusOverflow;
  if (extent_.IsEmpty()) return kStatusSizeOutOfRange;
  const u64 w0 = static_cast<u64>(image_rect_.Width());
  const u64 h0 = static_cast<u64>(image_rect_.Height());
  const u64 W = static_cast<u64>(extent_.Width());
  const u64 H = static_cast<u64>(extent_.Height());
  scale_x_ = scale_y_ = 1.0f;
  if (W == w0 && H == h0) {
    plan_mode_ = kPlanSame;
  } else if (W <= w0 && H <= h0) {
    u64 a = (w0 + 1) >> 1;
    u64 b = (h0 + 1) >> 1;
    while (W <= a) {
      // Both axes share one level, so the loop ends as soon as the requested height no longer fits
      // the halved one, or when a side is down to one sample.
      if (H > b || a == 1 || b == 1) break;
      --level_;
      a = (a + 1) >> 1;
      b = (b + 1) >> 1;
    }
    // One halving is given back, so the resampler still has at least a few samples to average. For
    // 1000 x 800 to 200 x 160 the loop stops at -2; level -1 decodes 500 x 400 and leaves a scale
    // of 0.4.
    if (level_ < 0) ++level_;
    const i64 wd = Shift64(static_cast<i64>(w0), level_);
    const i64 hd = Shift64(static_cast<i64>(h0), level_);
    if (wd <= 0 || hd <= 0) return kStatusSizeOutOfRange;
    plan_mode_ = kPlanReduce;
    scale_x_ = static_cast<float>(static_cast<double>(W) / static_cast<double>(wd));
    scale_y_ = static_cast<float>(static_cast<double>(H) / static_cast<double>(hd));
  } else {
    // Doubles until both sides cover the request: 100 x 80 to 250 x 200 needs 400 x 320, so level
    // 2 and scale 0.625. A request larger on one axis only also comes here: 150 x 40 gives level 1
    // with scales 0.75 and 0.25.
    u64 w = w0, h = h0;
    do {
      ++level_;
      w *= 2;
      h *= 2;
    } while (W > w || H > h);
    // Every image coordinate must stay a 32-bit value once enlarged.
    if (w > static_cast<u64>(kMaxCoordinate) || h > static_cast<u64>(kMaxCoordinate) ||
        Shift64(image_rect_.right, level_) > kMaxCoordinate ||
        Shift64(image_rect_.bottom, level_) > kMaxCoordinate)
      return kStatusSizeOutOfRange;
    scale_x_ = static_cast<float>(static_cast<double>(W) / static_cast<double>(w));
    scale_y_ = static_cast<float>(static_cast<double>(H) / static_cast<double>(h));
    // These methods work at the doubled size, so any remaining factor needs a second, reducing
    // step. Other methods go to the final size in one step.
    if (IsEnlargementMethod(main_method_))
      plan_mode_ = scale_x_ == 1.0f && scale_y_ == 1.0f ? kPlanEnlarge : kPlanEnlargeReduce;
    else
      plan_mode_ = kPlanEnlarge;
  }
  return kStatusOk;
}

// Maps the edges and not the sizes. Neighbouring parts share an edge, and the same edge gives the
// same output coordinate, so no gap or overlap arises between them.
Rect CDecodeJob::MapToOutput(const Rect& r) const {
  const i32 t = ShiftRound(r.top, level_);
  const i32 l = ShiftRound(r.left, level_);
  const i32 b = ShiftRound(r.bottom, level_);
  const i32 rr = ShiftRound(r.right, level_);
  return Rect(ScaleRound(t, scale_y_), ScaleRound(l, scale_x_), ScaleRound(b, scale_y_),
              ScaleRound(rr, scale_x_));
}

// Starts are counted. The first creates the lock and signals and clears the status; if one of them
// fails, all three are closed and the count stays 0.
Status CDecodeJob::Start() {
  if (starts_ == 0) {
    if (lock_.Create().failed() || turn_signal_.Create().failed() || result_signal_.Create().failed()) {
      lock_.Close();
      turn_signal_.Close();
      result_signal_.Close();
      return kStatusOutOfMemory;
    }
    status_.store(0, std::memory_order_release);
  }
  ++starts_;
  return kStatusOk;
}

void CDecodeJob::Stop() {
  if (starts_ == 0) return;
  if (--starts_ == 0) ReleaseShared();
}

// Reached from the last Stop and from the destructor, so each freed pointer is nulled. Run relies
// on that too: it creates the quantizer, the margin stage and the results only where they are
// missing.
void CDecodeJob::ReleaseShared() {
  seams_.Free();
  delete margin_stage_;
  margin_stage_ = nullptr;
  if (quantizer_ != nullptr && quantizer_->IsTransient()) delete quantizer_;
  quantizer_ = nullptr;
  lock_.Close();
  turn_signal_.Close();
  result_signal_.Close();
  delete[] results_;
  results_ = nullptr;
  results_size_ = 0;
}

// Rewinds the dispenser; -1 stands before the first part, since NextPart advances before it looks.
Status CDecodeJob::Finish() {
  CSemaphoreLock lock(lock_);
  written_ = Rect();
  next_part_ = -1;
  return kStatusOk;
}

CBandDecoder* CDecodeJob::CreateBandDecoder() {
  if (kind_ == 3) return New<CLosslessBandDecoder>(container_);
  if (kind_ <= 6) return New<CWaveletBandDecoder>(container_);
  return nullptr;
}

// The plan must be in place before the decoder is configured; its modes and channel counts are
// read only after that has succeeded. planes_ counts the extra channels and the colour channels
// together.
Status CDecodeJob::ConfigureBandDecoder(CBandDecoder* d) {
  d->SetOption(plan_mode_);
  d->SetLevelBias(level_);
  d->SetOutputMode(output_mode_);
  const Status s = d->Configure(image_, info_);
  if (s.failed()) return s;
  if (d->GetChannelCount() > kMaxChannels) return kStatusTooManyChannels;
  smoothing_ = d->IsPartialData();
  decoded_mode_ = d->GetColorMode();
  decoder_colors_ = d->GetColorChannelCount();
  // Outputs of extra channels only take no colour plane (the indexed
  // decoder at the stored size reports its index plane all the same).
  colors_ = ChannelsOfColorMode(output_mode_) == 0 ? 0 : decoder_colors_;
  planes_ = static_cast<u16>(extra_count_ + colors_);
  return kStatusOk;
}

// Fills one renderer's slots and, where still missing, the shared seams, quantizer, margin stage
// and results. No lock is held while these are created, so calls for several renderers must not
// overlap.
Status CDecodeJob::Run(const RendererSlots& slots) {
  *slots.first_pass = 0;
  delete *slots.band_decoder;
  *slots.band_decoder = CreateBandDecoder();
  CBandDecoder* d = *slots.band_decoder;
  if (d == nullptr) return kStatusOutOfMemory;
  Status s = ConfigureBandDecoder(d);
  if (s.failed()) return s;

  const i16 bits = d->GetSampleBits();
  // The bit count can be negative, so its magnitude decides: 12 bits give (12 + 7) >> 3 = 2 bytes.
  const u16 bytes = static_cast<u16>((std::abs(bits) + 7) >> 3);
  if (smoothing_) {
    delete *slots.smoother;
    *slots.smoother = CreateEdgeSmoother(bytes);
    if (*slots.smoother == nullptr) return kStatusOutOfMemory;
    smoother_margin_ = (*slots.smoother)->GetMargin();
    (*slots.smoother)->SetParameter(info_.availability);
  }

  u32 pw = 0, ph = 0;
  s = d->GetMaxPartSize(&pw, &ph);
  if (s.failed()) return s;
  // The margin widens the largest part on both axes: with 128 x 128 parts and a margin of 8 the
  // band is 136 x 136, and the region passed on is {8, 8, 136, 136}.
  const u32 m = IsEnlarging() ? 8 : smoothing_ ? smoother_margin_ : 0;
  const i64 bw = static_cast<i64>(pw) + m;
  const i64 bh = static_cast<i64>(ph) + m;
  if (bw > kMaxCoordinate || bh > kMaxCoordinate) return kStatusSizeOutOfRange;
  const u32 region[4] = {m, m, static_cast<u32>(bh), static_cast<u32>(bw)};
  d->SetRegion(region);
  s = d->PrepareConversion();
  if (s.failed()) return s;

  // An output of extra channels only still needs one plane to work in.
  const u16 n = colors_ > 0 ? colors_ : 1;
  u16 planes1 = 0, planes2 = 0;
  switch (plan_mode_) {
    case kPlanEnlarge: planes1 = n; break;
    case kPlanReduce: planes2 = n; break;
    // The enlarged samples are only an intermediate, so one plane is enough for them; the reduced
    // result has a plane for each colour.
    case kPlanEnlargeReduce: planes1 = 1; planes2 = n; break;
    default: break;
  }
  slots.buffer1->Free();
  slots.buffer2->Free();
  slots.buffer1->SetPlaneCount(planes1);
  slots.buffer2->SetPlaneCount(planes2);
  slots.buffer1->SetBits(bits);
  slots.buffer2->SetBits(bits);

  const i64 wl = Shift64(bw, level_);
  const i64 hl = Shift64(bh, level_);
  // An upper bound for a part's output size. Edges are rounded one by one, so a reduced part can
  // come out a sample larger than its plain product: 100 at 0.4 gives 100.5 * 0.4 = 40.2, hence 41
  // and not 40.
  const auto scaled = [](i64 v, float f) {
    const double d = static_cast<double>(f);
    return static_cast<i64>(std::ceil(d < 1.0 ? (static_cast<double>(v) + 0.5) * d : static_cast<double>(v) * d));
  };
  const i64 sw = scaled(wl, scale_x_);
  const i64 sh = scaled(hl, scale_y_);
  if (wl > kMaxCoordinate || hl > kMaxCoordinate || sw > kMaxCoordinate || sh > kMaxCoordinate)
    return kStatusSizeOutOfRange;
  // With a reducing step to follow, the first buffer holds the doubled size; otherwise it already
  // holds the final one.
  const u64 samples1 = plan_mode_ == kPlanEnlargeReduce ? static_cast<u64>(wl) * static_cast<u64>(hl)
                                                        : static_cast<u64>(sw) * static_cast<u64>(sh);
  const u64 samples2 = static_cast<u64>(sw) * static_cast<u64>(sh);
  if (planes1 > 0) {
    // Two sides that each fit 32 bits can have a product that does not: 70000 x 70000 is 4.9
    // billion, above the 32-bit count.
    if (samples1 > UINT32_MAX) return kStatusOutOfMemory;
    slots.buffer1->SetAllCounts(static_cast<u32>(samples1));
    s = slots.buffer1->Allocate();
    if (s.failed()) return s;
  }
  if (planes2 > 0) {
    if (samples2 > UINT32_MAX) return kStatusOutOfMemory;
    slots.buffer2->SetAllCounts(static_cast<u32>(samples2));
    s = slots.buffer2->Allocate();
    if (s.failed()) return s;
  }
  // At the same size a smoothed part's band reaches the margin further than
  // the part (the last part of a row or column): (0, 0, ph + m, pw + m).
  band_rect_ = plan_mode_ == kPlanSame ? Rect(0, 0, static_cast<i32>(bh), static_cast<i32>(bw))
                                       : Rect(0, 0, static_cast<i32>(sh), static_cast<i32>(sw));

  // The seams are shared between renderers, so only the first Run that needs them allocates them.
  if ((IsEnlarging() || smoothing_) && seams_.first_buffer() == nullptr) {
    seams_.planes = planes_;
    seams_.SetSampleBits(bits);
    seams_.size_a = static_cast<u32>(image_rect_.Width());
    seams_.size_b = static_cast<u32>(image_rect_.Height());
    seams_.size_c = static_cast<u32>(bw);
    seams_.size_d = static_cast<u32>(bh);
    seams_.size_e = m;
    seams_.size_f = m;
    s = seams_.Allocate();
    if (s.failed()) return s;
  }

  DropOp(slots.enlarger);
  DropOp(slots.reducer);
  if (IsEnlarging()) {
    s = MakeResampler(main_method_, bytes, slots.enlarger);
    if (s.failed()) return s;
    CImageOp* e = *slots.enlarger;
    // Prepared for the largest part, margin included, with the same target size that the buffers
    // were measured for.
    if (e->NeedsPrepare()) {
      const Rect target = plan_mode_ == kPlanEnlargeReduce
                              ? Rect(0, 0, static_cast<i32>(hl), static_cast<i32>(wl))
                              : Rect(0, 0, static_cast<i32>(sh), static_cast<i32>(sw));
      s = e->Prepare(Rect(0, 0, static_cast<i32>(bh), static_cast<i32>(bw)), target);
      if (s.failed()) return s;
    }
  }
  if (plan_mode_ == kPlanReduce || plan_mode_ == kPlanEnlargeReduce) {
    u32 method = reduction_method_;
    // Method 0 leaves the choice to the scale: 0.6 on both axes takes kResampleCubicFixed, while
    // 0.4 on either takes kResampleCubic.
    if (method == 0) method = scale_x_ >= 0.5f && scale_y_ >= 0.5f ? kResampleCubicFixed : kResampleCubic;
    s = MakeResampler(method, bytes, slots.reducer);
    if (s.failed()) return s;
    CImageOp* r = *slots.reducer;
    if (r->NeedsPrepare()) {
      s = r->Prepare(Rect(0, 0, static_cast<i32>(hl), static_cast<i32>(wl)),
                     Rect(0, 0, static_cast<i32>(sh), static_cast<i32>(sw)));
      if (s.failed()) return s;
    }
  }

  DropConverter(slots.color_converter);
  DropConverter(slots.extra_converter);
  if (colors_ > 0) {
    s = ChooseConverter(decoded_mode_, output_mode_, slots.color_converter);
    if (s.failed()) return s;
    CPixelConverter* c = *slots.color_converter;
    Palette* image_palette = d->GetPalette();
    const bool indexed_source = (decoded_mode_ == 12 || decoded_mode_ == 13) && image_palette != nullptr;
    if (output_mode_ == 12 || output_mode_ == 13) {
      s = c->SetPalette(image_palette, palette_);
      if (s.failed()) return s;
      // Only the call that creates the quantizer sets first_pass and marks the palette as pending;
      // NextPart and FinishFirstPass go by that mark.
      if (HasReservedEntry(palette_) && quantizer_ == nullptr) {
        quantizer_ = CreateQuantizer(decoded_mode_);
        if (quantizer_ == nullptr) return kStatusOutOfMemory;
        quantizer_->SetColorCount(palette_->count);
        if (indexed_source) quantizer_->SetSourcePalette(image_palette);
        *slots.first_pass = 1;
        palette_pending_.store(1, std::memory_order_release);
      }
    } else if (indexed_source) {
      s = c->SetPalette(image_palette, nullptr);
      if (s.failed()) return s;
    }
    if ((output_mode_ == 13 || output_mode_ == 15) && margin_stage_ == nullptr) {
      margin_stage_ = New<CDiffusionStage>();
      if (margin_stage_ == nullptr) return kStatusOutOfMemory;
      // An indexed source has one plane of samples but diffuses its palette colours, which takes
      // three.
      margin_stage_->planes = decoded_mode_ == 12 || decoded_mode_ == 13 ? 3 : n;
      // The carry samples are 16-bit: 12-bit samples carry no more bits
      // than 11-bit ones would.
      margin_stage_->SetSampleBits(bits > 11 ? 11 : bits);
      margin_stage_->size_a = static_cast<u32>(area_.Width());
      margin_stage_->size_b = static_cast<u32>(area_.Height());
      margin_stage_->size_c = static_cast<u32>(sw);
      margin_stage_->size_d = static_cast<u32>(sh);
      s = margin_stage_->Allocate();
      if (s.failed()) return s;
    }
  }
  if (extra_count_ > 0) {
    s = ChooseConverter(d->GetExtraColorMode(), extra_mode_, slots.extra_converter);
    if (s.failed()) return s;
  }

  decoder_states_ = d->GetStateCount();
  units_ = decoder_states_ + 6;
  // Progress counts units per plane and part. Ten parts, four planes and three decoder states give
  // 10 * 9 * 4 + 1 = 361, or 722 when a first pass is needed. The 1 keeps the total above zero
  // without planes.
  u64 total = static_cast<u64>(part_count_) * units_ * planes_ + 1;
  if (quantizer_ != nullptr) total *= 2;
  // A part count no real image has.
  if (total > kMaxProgressTotal) return kStatusOverflow;
  total_ = static_cast<u32>(total);
  progress_.store(0, std::memory_order_release);

  if (results_ == nullptr) {
    const u16 count = planes_ > 0 ? planes_ : 1;
    results_ = NewArray<i32>(count);
    if (results_ == nullptr) return kStatusOutOfMemory;
    results_size_ = count;
    for (u16 i = 0; i < count; ++i) results_[i] = -1;
    // -1 equals the key of the first ticket, so the first part finds its turn already there.
    turn_ = -1;
    turn_waiters_ = 0;
    result_waiters_ = 0;
  }
  return kStatusOk;
}

// ---- Part dispenser and monitor ----

Status CDecodeJob::NextPart(u32 first_pass, PartTicket* ticket) {
  // A ticket whose part equals part_count_ means that nothing is left. The key is the part handed
  // out before this one, skipped parts not counted: if only parts 0 and 3 are visible, their keys
  // are -1 and 0, so part 3 can wait for part 0.
  CSemaphoreLock lock(lock_);
  ticket->part = part_count_;
  ticket->key = static_cast<u32>(next_part_);
  if (next_part_ != -1 && static_cast<u32>(next_part_) < part_count_) {
    u64 done = (static_cast<u64>(next_part_) + 1) * planes_ * units_;
    if (quantizer_ != nullptr && !first_pass) done += total_ >> 1;
    // Parts finish in varying order, so the stored value is only ever raised.
    if (done > progress_.load(std::memory_order_relaxed))
      progress_.store(static_cast<u32>(done), std::memory_order_release);
  }
  ticket->wait = 0;
  // Another thread has already closed the first pass; the caller gets no part and is told to wait.
  if (first_pass && palette_pending_.load(std::memory_order_acquire) == 0) {
    ticket->wait = 1;
    return kStatusOk;
  }
  for (;;) {
    ++next_part_;
    if (static_cast<u32>(next_part_) >= part_count_) {
      // Stays at the end, so further calls do not count past it.
      next_part_ = static_cast<i32>(part_count_);
      if (first_pass) ticket->wait = 1;
      return kStatusOk;
    }
    PartInfo info;
    const Status s = container_->GetPartInfo(image_, static_cast<u32>(next_part_), &info);
    if (s.failed()) return s;
    const Rect r = MapToOutput(info.rect);
    if (r.IsEmpty()) continue;
    const Rect c = r.Intersect(area_);
    if (c.IsEmpty()) continue;
    // When enlarging, a part's output is taken to lie 4 image samples up and left, except along
    // the area's own edges. At level 1 and scale 1, columns 64 to 128 map to 128 to 256. If the
    // area runs from 250 to 600, the right edge moves to 124, output 248, so the part adds nothing
    // and is skipped.
    if (level_ > 0) {
      Rect moved = info.rect;
      if (c.left != area_.left) moved.left -= 4;
      if (c.top != area_.top) moved.top -= 4;
      if (c.right != area_.right) moved.right -= 4;
      if (c.bottom != area_.bottom) moved.bottom -= 4;
      if (MapToOutput(moved).Intersect(area_).IsEmpty()) continue;
    }
    ticket->part = static_cast<u32>(next_part_);
    return kStatusOk;
  }
}

void CDecodeJob::FinishFirstPass() {
  Status s;
  {
    // The first caller builds the palette and rewinds the dispenser and results; later callers
    // find nothing pending and return. The lock must end with this block, because Cancel takes it
    // again.
    CSemaphoreLock lock(lock_);
    if (palette_pending_.load(std::memory_order_acquire) == 0) return;
    if (quantizer_ != nullptr && palette_ != nullptr) s = quantizer_->BuildPalette(*palette_);
    palette_pending_.store(0, std::memory_order_release);
    next_part_ = -1;
    progress_.store(total_ >> 1, std::memory_order_release);
    for (u16 i = 0; i < results_size_; ++i) results_[i] = -1;
  }
  // A palette that cannot be built fails the job like any other step.
  Cancel(s);
}

// Sleeps until the watched value equals the key or the job has failed, and returns the status in
// both cases.
Status CDecodeJob::WaitFor(const i32* watched, u32 key, CSemaphore* signal, i32* waiters) {
  lock_.Wait(kInfinite);
  while (status_.load(std::memory_order_acquire) == 0 && *watched != static_cast<i32>(key)) {
    // Counted while the lock is still held. Were the lock released first, a Post in between would
    // see no waiter and send no signal.
    ++*waiters;
    lock_.Release();
    signal->Wait(kInfinite);
    // The lock passes along the chain of woken waiters.
    --*waiters;
    if (*waiters > 0)
      signal->Release();
    else
      lock_.Release();
    // A woken waiter takes the lock afresh and tests again, since one signal serves waiters with
    // different keys.
    lock_.Wait(kInfinite);
  }
  lock_.Release();
  return status_.load(std::memory_order_acquire);
}

// With waiters present the lock is not released but handed to the first one woken. So no thread
// can start a new wait and catch a signal meant for those already asleep.
void CDecodeJob::Post(i32* watched, u32 value, CSemaphore* signal, const i32* waiters) {
  lock_.Wait(kInfinite);
  if (watched != nullptr) *watched = static_cast<i32>(value);
  if (*waiters > 0)
    signal->Release();
  else
    lock_.Release();
}

Status CDecodeJob::WaitForResult(u32 key, u16 plane) {
  // An unknown plane has nothing to wait for.
  if (results_ == nullptr || plane >= results_size_) return status_.load(std::memory_order_acquire);
  return WaitFor(&results_[plane], key, &result_signal_, &result_waiters_);
}

void CDecodeJob::PostResult(u32 value, u16 plane) {
  Post(results_ != nullptr && plane < results_size_ ? &results_[plane] : nullptr, value, &result_signal_,
       &result_waiters_);
}

Status CDecodeJob::WaitForTurn(u32 key) { return WaitFor(&turn_, key, &turn_signal_, &turn_waiters_); }

void CDecodeJob::SetTurn(u32 value) { Post(&turn_, value, &turn_signal_, &turn_waiters_); }

// Only the first failure is kept. The lock is released before the two posts, which take it
// themselves. Their value 0 does not matter: waiters leave on the status, and one post on plane 0
// reaches those of every plane, as they share a signal.
void CDecodeJob::Cancel(u32 status) {
  if (status == 0) return;
  lock_.Wait(kInfinite);
  const bool first = status_.load(std::memory_order_acquire) == 0;
  if (first) status_.store(status, std::memory_order_release);
  lock_.Release();
  if (first) {
    SetTurn(0);
    PostResult(0, 0);
  }
}

void CDecodeJob::AddWrittenRect(const Rect& r) {
  CSemaphoreLock lock(lock_);
  written_ = written_.Union(r);
}

// Renderers add parts side by side, and the quantizer is shared, so additions take turns under the
// lock that BuildPalette also runs under.
Status CDecodeJob::AddToQuantizer(const ImageView& view) {
  CSemaphoreLock lock(lock_);
  return quantizer_ != nullptr ? quantizer_->AddImage(view) : Status();
}

// The lock keeps the palette from being rebuilt while the converter reads it.
Status CDecodeJob::SetConverterPalette(CPixelConverter* converter, Palette* source_palette) {
  CSemaphoreLock lock(lock_);
  return converter->SetPalette(source_palette, palette_);
}

// The stage is shared and holds one converter at a time. No lock is taken, so calls for different
// parts must not overlap.
Status CDecodeJob::PrepareMarginStage(const Rect& output_rect, CPixelConverter* converter) {
  if (margin_stage_ == nullptr) return kStatusOk;
  margin_stage_->SetConverter(converter);
  return margin_stage_->Process(output_rect);
}

}  // namespace vx

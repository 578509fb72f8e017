// The decode job: the unit of decode work for one image that every renderer
// of that image shares. It keeps the output format, the rectangles and the
// resampling methods, computes the plan (decode level, enlarge or reduce,
// scales), builds each starting renderer's working objects (Run), and holds
// what the renderers share: the part dispenser, the seam store, the carry
// store of error-diffused outputs, the palette quantiser of a two-pass
// decode, progress, the first failure, and the lock and signals through
// which renderers take turns (a monitor; see NextPart and the waits).
//
// Reference-counted: each renderer that uses it holds one reference.
#pragma once

#include <atomic>

#include "engine/decode/renderer.h"
#include "format/bands/band_decoder.h"
#include "format/bands/edge_smoother.h"
#include "format/bands/image_stage.h"
#include "format/container/container_records.h"
#include "imagemodel/color_mode.h"
#include "imagemodel/geometry.h"
#include "imagemodel/image_op.h"
#include "imagemodel/palette.h"
#include "imagemodel/pixel_converter.h"
#include "imagemodel/quantizer.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/system.h"
#include "imagemodel/types.h"

namespace vx {

class CLockedContainer;

// Plan modes.
enum : u32 { kPlanSame = 0, kPlanEnlarge = 1, kPlanReduce = 2, kPlanEnlargeReduce = 3 };

// An output mode that no conversion of the decoded samples produces.
inline constexpr u32 kStatusNoConversion = 35;
// Sizes of the plan that do not fit the codec's 32-bit coordinates (reported
// as an empty size: no such output can be made).
inline constexpr u32 kStatusSizeOutOfRange = 53;

// A renderer's own working objects, filled by CDecodeJob::Run.
struct RendererSlots {
  CBandDecoder** band_decoder = nullptr;
  CEdgeSmoother** smoother = nullptr;
  CPlanarBuffer* buffer1 = nullptr;  // enlarged planes
  CPlanarBuffer* buffer2 = nullptr;  // reduced planes
  CImageOp** enlarger = nullptr;
  CImageOp** reducer = nullptr;
  CPixelConverter** color_converter = nullptr;
  CPixelConverter** extra_converter = nullptr;
  u32* first_pass = nullptr;
};

// What NextPart hands out.
struct PartTicket {
  u32 part = 0;       // the part, or the part count when none is left
  u32 key = 0;        // the part handed out just before it (kNoKey for the first)
  u32 wait = 0;       // 1: the first pass is over for this renderer
};

inline constexpr u32 kNoKey = 0xFFFFFFFFu;

class CDecodeJob : public CRenderer {
 public:
  explicit CDecodeJob(CLockedContainer* container);
  ~CDecodeJob() override;

  // CRenderer: the job's side of the twenty operations.
  u32 GetState() override { return kRendererFinished; }
  void GetSourceRect(Rect* rect) override;
  void GetOutputRect(Rect* rect) override { *rect = Rect(); }
  void GetDoneRect(Rect* rect) override { *rect = band_rect_; }
  u32 Progress() override { return progress_.load(std::memory_order_acquire); }
  u32 ProgressTotal() override { return total_; }
  u32 IsEnlarging() override { return plan_mode_ == kPlanEnlarge || plan_mode_ == kPlanEnlargeReduce; }
  void SetScaleMethod(u32 main_method, u32 reduction_method) override;
  Status SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) override;
  void SetRects(const Rect& extent, const Rect& area) override;
  void SetViews(const ImageView&, const ImageView&) override {}
  Status SetImage(u32 image, const ImageInfo& info) override;
  Status Configure() override;
  Status Attach(CLockedContainer*) override { return kStatusOk; }
  Status Start() override;
  void Stop() override;
  Status Begin() override { return kStatusOk; }
  // The first failure of any renderer, else 0.
  Status Step() override { return status_.load(std::memory_order_acquire); }
  Status Finish() override;

  // Builds one renderer's working objects; the shared stores once.
  virtual Status Run(const RendererSlots& slots);
  // The part dispenser.
  virtual Status NextPart(u32 first_pass, PartTicket* ticket);
  // The first renderer to arrive builds the palette; the second pass starts
  // again from the first part.
  virtual void FinishFirstPass();

  void AddRef() { ++references_; }
  // Deletes the job at the last reference.
  void Release();

  // Image coordinates to output coordinates under the plan.
  Rect MapToOutput(const Rect& r) const;

  // The monitor: ordered hand-overs of seams (per plane) and of the
  // error-diffusion turn. The waits return the job's status.
  Status WaitForResult(u32 key, u16 plane);
  void PostResult(u32 value, u16 plane);
  Status WaitForTurn(u32 key);
  void SetTurn(u32 value);
  // Keeps the first nonzero status and wakes every waiter.
  void Cancel(u32 status);
  void AddWrittenRect(const Rect& r);
  Status AddToQuantizer(const ImageView& view);
  Status SetConverterPalette(CPixelConverter* converter, Palette* source_palette);
  // Hands the carry store's views of the output rectangle to the converter.
  // Takes no lock: called between WaitForTurn and SetTurn.
  Status PrepareMarginStage(const Rect& output_rect, CPixelConverter* converter);

  // Read by the renderers.
  CLockedContainer* container() const { return container_; }
  u32 plan_mode() const { return plan_mode_; }
  i16 level() const { return level_; }
  float scale_x() const { return scale_x_; }
  float scale_y() const { return scale_y_; }
  const Rect& target_area() const { return area_; }
  u32 image_index() const { return image_; }
  u32 part_count() const { return part_count_; }
  u16 color_planes() const { return colors_; }
  u16 decoder_color_channels() const { return decoder_colors_; }
  u16 extra_count() const { return extra_count_; }
  u16 planes_per_part() const { return planes_; }
  const u16* extra_list() const { return extra_list_; }
  u32 units_per_plane() const { return units_; }
  u32 decoder_state_count() const { return decoder_states_; }
  u32 smoothing() const { return smoothing_; }
  u32 smoother_margin() const { return smoother_margin_; }
  ColorMode output_mode() const { return output_mode_; }
  // The output palette has entries to build from the image (two passes).
  bool two_pass() const { return NeedsTwoPasses(output_mode_, palette_); }
  ColorMode decoded_mode() const { return decoded_mode_; }
  bool has_margin_stage() const { return margin_stage_ != nullptr; }
  bool has_quantizer() const { return quantizer_ != nullptr; }
  u32 palette_pending() const { return palette_pending_.load(std::memory_order_acquire); }
  CRegionStage& seam_store() { return seams_; }
  const ImageInfo& image_info() const { return info_; }
  u32 references() const { return references_; }
  u32 start_count() const { return starts_; }

 private:
  CBandDecoder* CreateBandDecoder();
  Status ConfigureBandDecoder(CBandDecoder* decoder);
  void ReleaseShared();
  // The baton hand-over of the monitor's two signals.
  Status WaitFor(const i32* watched, u32 key, CSemaphore* signal, i32* waiters);
  void Post(i32* watched, u32 value, CSemaphore* signal, const i32* waiters);

  CLockedContainer* container_;
  ColorMode output_mode_ = 0;
  u16 extra_count_ = 0;
  u16 extra_list_[kMaxChannels] = {};
  Palette* palette_ = nullptr;  // the session's
  Rect extent_;
  Rect area_;
  u32 image_ = 0;
  u32 part_count_ = 0;
  u32 main_method_ = 0;
  u32 reduction_method_ = 0;
  u32 plan_mode_ = kPlanSame;
  Rect written_;  // under the lock

  CSemaphore lock_{1};
  CSemaphore turn_signal_{0};
  CSemaphore result_signal_{0};
  i32* results_ = nullptr;  // P entries, under the lock
  u16 results_size_ = 0;
  i32 turn_ = -1;
  i32 turn_waiters_ = 0;
  i32 result_waiters_ = 0;
  std::atomic<u32> status_{0};

  u32 references_ = 1;
  u32 starts_ = 0;
  u32 total_ = 1;
  u32 units_ = 0;
  std::atomic<u32> progress_{0};
  u32 decoder_states_ = 0;
  Rect band_rect_;

  ImageInfo info_;
  Rect image_rect_;
  u16 kind_ = 0;
  ColorMode decoded_mode_ = 0;
  u16 colors_ = 0;
  u16 decoder_colors_ = 0;  // colour channels the band decoder numbers first
  u16 planes_ = 0;
  ColorMode extra_mode_ = 0;
  i16 level_ = 0;
  float scale_x_ = 1.0f;
  float scale_y_ = 1.0f;
  CRegionStage seams_;
  i32 next_part_ = -1;  // under the lock
  u32 smoothing_ = 0;
  u32 smoother_margin_ = 0;
  CDiffusionStage* margin_stage_ = nullptr;
  std::atomic<u32> palette_pending_{0};
  CQuantizer* quantizer_ = nullptr;
};

}  // namespace vx

// The single-thread renderer: decodes the image's parts one after another
// on the caller's thread with a shared decode job. Its step machine takes
// each part from the job, decodes it plane by plane, exchanges the seams
// with neighbouring parts, smooths seams of partially present data, enlarges
// and reduces each plane and converts the result into the caller's views of
// the part's band. The parallel renderer's children run the same machine.
#pragma once

#include "engine/decode/decode_job.h"
#include "engine/decode/renderer.h"

namespace vx {

class CSimpleRenderer : public CRenderer {
 public:
  // States of the step machine.
  enum : u32 {
    kFirstPassPart = 0,   // first pass: give the part's colours to the quantiser
    kFirstPassOver = 1,   // build the palette, begin the second pass
    kAwaitViews = 2,      // the band is set up; waiting for SetViews
    kDecode = 3,
    kSmooth = 4,
    kEnlarge = 5,
    kReduce = 6,
    kConvert = 7,
    kFinished = 8,
  };

  // Holds one reference to the job when given one.
  explicit CSimpleRenderer(CDecodeJob* job = nullptr);
  ~CSimpleRenderer() override;

  u32 GetState() override;
  void GetSourceRect(Rect* rect) override;
  void GetOutputRect(Rect* rect) override { *rect = output_rect_; }
  void GetDoneRect(Rect* rect) override;
  u32 Progress() override;
  u32 ProgressTotal() override;
  u32 IsEnlarging() override;
  void SetScaleMethod(u32 main_method, u32 reduction_method) override;
  Status SetFormat(ColorMode mode, u16 extra_count, const u16* extra_list, Palette* palette) override;
  void SetRects(const Rect& extent, const Rect& area) override;
  void SetViews(const ImageView& color, const ImageView& extra) override;
  Status SetImage(u32 image, const ImageInfo& info) override;
  Status Configure() override;
  Status Attach(CLockedContainer* container) override;
  Status Start() override;
  void Stop() override;
  Status Begin() override;
  Status Step() override;
  Status Finish() override;

  CDecodeJob* job() const { return job_; }
  u32 state() const { return state_; }
  u32 part_index() const { return part_; }
  u32 key() const { return key_; }
  u16 pass() const { return pass_; }

 protected:
  // Releases this renderer's working objects (not the job's start count).
  void ReleaseOwn();

 private:
  Status RunState();
  Status BeginPart();
  Status StartPlane(u16 pass);
  u16 ChannelOfPass(u16 pass) const;
  Status ExchangeSeams();
  Status Smooth();
  Status NextPlane();
  Status AfterDecode();
  Status Convert();
  ImageView ConversionSource() const;
  ImageView ReductionSource() const;
  ImageView OutputView() const;

  CDecodeJob* job_;
  u32 state_ = kFinished;
  CBandDecoder* decoder_ = nullptr;
  u32 key_ = kNoKey;
  u32 part_ = 0;
  u16 pass_ = 0;
  ImageView color_view_;
  ImageView extra_view_;
  u32 left_ = 0, top_ = 0, right_ = 0, bottom_ = 0;  // edge flags
  Rect decode_rect_;  // the part with its margins (image coordinates)
  CEdgeSmoother* smoother_ = nullptr;
  u32 left_margin_ = 0;
  u32 top_margin_ = 0;
  CPlanarBuffer buffer1_;
  CImageOp* enlarger_ = nullptr;
  Rect enlarger_source_;
  ImageView view1_;
  CPlanarBuffer buffer2_;
  CImageOp* reducer_ = nullptr;
  Rect reducer_source_;
  ImageView view2_;
  CPixelConverter* color_converter_ = nullptr;
  CPixelConverter* extra_converter_ = nullptr;
  Rect conversion_source_;
  Rect output_rect_;
  u32 first_pass_ = 0;
  bool started_ = false;  // this renderer counts as a start of the job
};

}  // namespace vx

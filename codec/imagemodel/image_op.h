// The image-operation interface, the do-nothing operation and the
// per-sample-width kernels (strided copy and fill, view fill and copy,
// oriented copy), each chosen by bytes per sample.
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/types.h"

namespace vx {

// Protocol of every user: if NeedsPrepare(), Prepare(source area, target
// area) and return its status when not 0; then ProcessImages(source,
// target); then delete the operation when IsTransient().
class CImageOp {
 public:
  // The operation proper, on two views of equal size and channel count.
  virtual Status Process(const ImageView& source, const ImageView& target) = 0;
  virtual ~CImageOp() = default;
  virtual Status Prepare(const Rect& source_area, const Rect& target_area);
  // Frees what Prepare made.
  virtual void Release() {}
  // Clips both views to their common top-left size and leading channels,
  // then Process. An empty common region processes nothing and gives 0.
  virtual Status ProcessImages(const ImageView& source, const ImageView& target);
  // 1: made for one use; the user deletes it after processing.
  virtual u32 IsTransient() const { return 0; }
  // 1: Prepare must come before ProcessImages.
  virtual u32 NeedsPrepare() const { return 0; }
};

// Does nothing and reports success.
class CNullImageOp : public CImageOp {
 public:
  Status Process(const ImageView& source, const ImageView& target) override;
};

// Copies count samples, stepping by the given bytes on each side.
class CStridedCopy {
 public:
  virtual void Copy(const void* source, u32 source_step, void* target, u32 target_step,
                    u32 count) const = 0;
};

// Stores value (truncated to the sample width) count times.
class CStridedFill {
 public:
  virtual void Fill(u32 value, void* target, u32 step, u32 count) const = 0;
};

// Stores value in every sample of every channel of a view.
class CViewFill {
 public:
  virtual void Fill(u32 value, const ImageView& target) const = 0;
};

// Copies a view transformed by an orientation code 0 to 7 (see geometry.h).
class COrientedCopy {
 public:
  // The target must already be the transformed size of the source and have
  // at least its channels. Codes above 7 copy nothing. Returns 0; 4 when a
  // view's samples are not of the object's width.
  virtual Status Copy(const ImageView& source, u32 code, const ImageView& target) const = 0;
  // Clips: the target window at the target's top-left, the source window
  // the part that lands there; then Copy.
  virtual Status ProcessImages(const ImageView& source, u32 code,
                               const ImageView& target) const;
  virtual u32 IsTransient() const { return 0; }
};

// Selectors: the shared static object for 1, 2 or 4 bytes per sample; any
// other width gives the family's do-nothing object. Never deleted.
const CStridedCopy* GetStridedCopy(u16 bytes_per_sample);
const CStridedFill* GetStridedFill(u16 bytes_per_sample);
const CViewFill* GetViewFill(u16 bytes_per_sample);
// Other widths: the shared CNullImageOp. The copy refuses with 4 a view whose
// samples are not of its width.
CImageOp* GetViewCopyOp(u16 bytes_per_sample);
const COrientedCopy* GetOrientedCopy(u16 bytes_per_sample);

}  // namespace vx

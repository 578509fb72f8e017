// Work buffers that the decode job keeps between its steps: the region
// stage (the seam store of the decoded parts of a band) and the diffusion
// stage (the error state that carries error diffusion across parts).
#pragma once

#include "imagemodel/geometry.h"
#include "imagemodel/sample_buffer.h"
#include "imagemodel/types.h"

namespace vx {

class CPixelConverter;

// Two planar sample buffers made to sizes set by the owner: the first is
// size_e wide and size_d high, the second size_a wide and size_f high.
class CImageStage {
 public:
  CImageStage() = default;
  CImageStage(const CImageStage&) = delete;
  CImageStage& operator=(const CImageStage&) = delete;
  virtual ~CImageStage();

  virtual void SetSampleBits(i16 bits);
  // Makes both buffers (freeing any earlier ones): 0; 1 when a buffer cannot
  // be made; 2 when a row does not fit a view's stride; else the buffer's
  // Allocate status. On failure the stage holds no buffers.
  virtual Status Allocate();
  virtual void Free();
  // Forgets the last rectangle worked on; 0.
  virtual Status Reset();

  i16 bits() const { return bits_; }
  const Rect& rect() const { return rect_; }
  CSampleBuffer* first_buffer() const { return first_; }
  CSampleBuffer* second_buffer() const { return second_; }

  // Set by the owner before Allocate; their use differs per class.
  u16 planes = 0;
  u32 size_a = 0;
  u32 size_b = 0;
  u32 size_c = 0;
  u32 size_d = 0;
  u32 size_e = 0;
  u32 size_f = 0;

 protected:
  // A top-down view of all planes of buf, row stride width samples.
  ImageView PlanesView(CSampleBuffer* buf, u32 width, u32 height, const Rect& r) const;

  i16 bits_ = 0;
  CSampleBuffer* first_ = nullptr;
  CSampleBuffer* second_ = nullptr;
  // Extents the buffers were made with (the size words may change later).
  u32 first_width_ = 0;
  u32 first_height_ = 0;
  u32 second_width_ = 0;
  u32 second_height_ = 0;
  Rect rect_;
};

// The decode job's seam store: one rectangle per plane, a column store
// (first buffer: size_e wide, size_d high) and a row store (second buffer:
// size_a wide, size_f high, viewed size_b high).
class CRegionStage : public CImageStage {
 public:
  CRegionStage() = default;
  ~CRegionStage() override;

  // The rectangle table, then both buffers; 1 when the table cannot be made.
  // Views are bounded by the extents the buffers were made with.
  Status Allocate() override;
  void Free() override;
  // Clears the stored rectangle and every plane's rectangle; 0.
  Status Reset() override;

  // Records r for plane k. The first rectangle of a plane clears its column
  // and row stores; a rectangle with another top (a new band) clears its
  // column store. A plane beyond the stage is ignored.
  void UpdateRegion(const Rect& r, u16 k);
  // All planes of the column store over the height of plane k's rectangle
  // (bounded by the store); an empty view for a plane beyond the stage.
  void MakeBufferView(ImageView* view, u16 k) const;
  // All planes of the row store, narrowed to the columns of plane k's
  // rectangle (bounded by the store).
  void MakeRegionView(ImageView* view, u16 k) const;

  const Rect* plane_rect(u16 k) const { return table_ && k < planes ? &table_[k] : nullptr; }

 private:
  void ClearPlane(CSampleBuffer* buf, u16 k) const;

  Rect* table_ = nullptr;
  u16 table_size_ = 0;
};

// The error state of error-diffused output (ColorMode 13 or 15) for the
// converter it drives: a column (first buffer, 1 x size_d), a row of the
// output's width (second buffer, size_a x 1) and a work row (third buffer,
// size_c + 2 x 1). size_b is the output's height (unused here).
class CDiffusionStage : public CImageStage {
 public:
  CDiffusionStage();
  ~CDiffusionStage() override;

  // Error samples carry 5 more bits than the image: bits + 5 for bits >= 1,
  // bits - 5 otherwise.
  void SetSampleBits(i16 bits) override;
  Status Allocate() override;
  void Free() override;

  // Hands the converter the error views around part r (output coordinates):
  // the row above r's columns, the column of r's rows and a work row of r's
  // width with one spare sample at each end. The first rectangle clears all
  // error state, one with another top clears the column. 4 when r does not
  // fit the stage (columns outside 0 to size_a, wider than size_c, higher
  // than size_d) or the stage has no buffers (the converter is then not
  // called); else 0.
  Status Process(const Rect& r);

  void SetConverter(CPixelConverter* converter) { converter_ = converter; }
  CPixelConverter* converter() const { return converter_; }
  CSampleBuffer* third_buffer() const { return third_; }

 private:
  CPixelConverter* converter_ = nullptr;  // not owned
  CSampleBuffer* third_ = nullptr;
  u32 third_width_ = 0;
};

}  // namespace vx

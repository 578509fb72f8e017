#include "format/bands/edge_smoother.h"

#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {

void CEdgeSmoother::SetParameter(float /*value*/) {}

void CEdgeSmoother::SetRange(i32 min, i32 max) {
  min_ = min;
  max_ = max;
}

namespace {

// Sample is the stored type; Wide the arithmetic type, wide enough that no
// intermediate of the filter overflows for any stored value.
template <typename Sample, typename Wide>
class CSeamFilter final : public CEdgeSmoother {
 public:
  u32 GetMargin() const override { return 2; }

  void Filter(void* first, std::ptrdiff_t stride, std::ptrdiff_t step, u32 count) override {
    u8* at = static_cast<u8*>(first);
    const Wide lo = min_;
    const Wide hi = max_;
    for (u32 i = 0; i < count; ++i, at += step) {
      u8* pp1 = at;
      u8* pp0 = at + stride;
      u8* pq0 = at + 2 * stride;
      u8* pq1 = at + 3 * stride;
      const Wide p1 = Load(pp1);
      const Wide p0 = Load(pp0);
      const Wide q0 = Load(pq0);
      const Wide q1 = Load(pq1);
      const Wide d = 2 * (q0 - p0) / 5;  // C++ division truncates toward zero
      const Wide e = (q1 - p1) >> 3;     // arithmetic: toward minus infinity
      const Wide h = d >> 1;
      Store(pq0, Clamp(q0 - d + e, lo, hi));
      Store(pp0, Clamp(p0 + d - e, lo, hi));
      Store(pq1, Clamp(q1 - h, lo, hi));
      Store(pp1, Clamp(p1 + h, lo, hi));
    }
  }

 private:
  static Wide Load(const u8* p) {
    Sample s;
    std::memcpy(&s, p, sizeof s);
    return static_cast<Wide>(s);
  }
  static void Store(u8* p, Wide v) {
    const Sample s = static_cast<Sample>(v);
    std::memcpy(p, &s, sizeof s);
  }
  static Wide Clamp(Wide x, Wide lo, Wide hi) {
    if (x <= lo) return lo;
    if (x >= hi) return hi;
    return x;
  }
};

class CNullEdgeSmoother final : public CEdgeSmoother {
 public:
  u32 GetMargin() const override { return 0; }
  void SetRange(i32 /*min*/, i32 /*max*/) override {}
  void Filter(void* /*first*/, std::ptrdiff_t /*stride*/, std::ptrdiff_t /*step*/,
              u32 /*count*/) override {}
};

}  // namespace

CEdgeSmoother* CreateEdgeSmoother(u16 bytes_per_sample) {
  switch (bytes_per_sample) {
    case 1:
      return New<CSeamFilter<u8, i32>>();
    case 2:
      return New<CSeamFilter<i16, i32>>();
    case 4:
      // 2 x (Q0 - P0) and Q1 - P1 need more than 32 bits for 32-bit samples.
      return New<CSeamFilter<i32, i64>>();
    default:
      return New<CNullEdgeSmoother>();
  }
}

void EdgeSmootherRange(i16 bits, i32* min, i32* max) {
  if (bits >= 1) {
    const int b = bits > 31 ? 31 : bits;
    *min = 0;
    *max = static_cast<i32>((u64{1} << b) - 1);
  } else {
    const int m = -bits - 1;  // magnitude bits of a signed sample
    const int b = m > 31 ? 31 : (m < 0 ? 0 : m);
    *max = static_cast<i32>((u64{1} << b) - 1);
    *min = -*max;
  }
}

}  // namespace vx

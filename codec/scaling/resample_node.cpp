/*
 * Enlarges an image by a power of two in both directions by running a 2x engine k times.
 * ProcessImages derives k from the two sizes, cuts both views to their common channels, copies
 * when k is 0 and otherwise calls Run. Run takes one channel after another and moves it back and
 * forth between the target and a single work plane, each level going through EnlargeOnce to the
 * engine the node holds. Prepare can size the engine and the plane ahead of time, but Run also
 * ensures the plane itself. NewEnlargeNode chooses the engine and the sample width.
 */
#include "scaling/resample_node.h"

#include <cmath>

#include "imagemodel/alloc.h"
#include "imagemodel/sample_buffer.h"
#include "scaling/block_match_enlarger.h"
#include "scaling/edge_enlarger.h"
#include "scaling/resample_plane.h"
#include "scaling/resampler.h"

namespace vx {

Status CResampleNode::Process(const ImageView&, const ImageView&) { return kStatusOk; }

// Writes *k only when it returns true, so a caller must not read it after a refusal.
bool PowerOfTwoLevels(i32 source_width, i32 source_height, i32 target_width,
                      i32 target_height, u32* k) {
  const i64 w = source_width < target_width ? source_width : target_width;
  const i64 h = source_height < target_height ? source_height : target_height;
  if (w <= 0 || h <= 0) return false;
  const double rw = static_cast<double>(target_width) / static_cast<double>(w);
  const double rh = static_cast<double>(target_height) / static_cast<double>(h);
  // The smaller ratio decides, so neither side shifted by the resulting levels can pass its
  // target. Both ratios are at least 1, because w and h are never larger than the target, so n
  // starts at 1 or more.
  u64 n = static_cast<u64>(std::floor(rw < rh ? rw : rh));
  u32 levels = 0;
  // Counts floor(log2(n)): 10x8 to 40x32 gives n = 4, then 2, then 1, so levels is 2.
  while (n > 1) {
    n >>= 1;
    ++levels;
  }
  // Rejects what floor and the halving dropped, and unequal factors. 10x8 to 30x24 has n = 3 and
  // levels = 1, but 10 << 1 is 20, not 30; 10x8 to 40x16 has levels = 1 and fails on the width.
  if ((w << levels) != target_width || (h << levels) != target_height) return false;
  // A target smaller than the source passes the check above with k = 0 but
  // is no enlargement of it.
  if (w != source_width || h != source_height) return false;
  *k = levels;
  return true;
}

Status CResampleNode::ProcessImages(const ImageView& source, const ImageView& target) {
  const u16 c = source.channel_count < target.channel_count ? source.channel_count
                                                            : target.channel_count;
  const i32 sw = source.rect.Width();
  const i32 sh = source.rect.Height();
  const i32 tw = target.rect.Width();
  const i32 th = target.rect.Height();
  u32 k = 0;
  if (!PowerOfTwoLevels(sw, sh, tw, th, &k)) return kStatusNotPowerOfTwo;
  // The rule has just passed, so w x h equals the source's size here.
  const i32 w = sw < tw ? sw : tw;
  const i32 h = sh < th ? sh : th;
  const ImageView s = MakeSubView(source, static_cast<u32>(w), static_cast<u32>(h), c);
  const ImageView t = MakeSubView(target, static_cast<u32>(tw), static_cast<u32>(th), c);
  // No common channel counts as success, but only after the size rule has been applied.
  if (c == 0) return kStatusOk;
  if (k == 0) {
    // k = 0, a target of the source's size: a copy.
    if (target.buffer == nullptr) return kStatusOk;
    // A copy needs equal sample widths. For k >= 1 the corresponding check is made by Run, against
    // the node's own kBytes.
    if (source.buffer == nullptr || source.BytesPerSample() != target.BytesPerSample())
      return kStatusBadData;
    return t.CopyFrom(s);
  }
  return Run(s, t, k);
}

namespace {

// The half target (0, 0, (H + 1) >> 1, (W + 1) >> 1).
Rect HalfOf(i32 width, i32 height) {
  // The sum is taken in u32 so that adding 1 to the largest i32 does not overflow. A side of 5
  // gives 3.
  return Rect(0, 0, static_cast<i32>((static_cast<u32>(height) + 1) >> 1),
              static_cast<i32>((static_cast<u32>(width) + 1) >> 1));
}

// The multi-level driver: k 2x passes per channel, alternating between the
// target and one work plane so that the last pass writes the target.
template <int kBytes>
class CEnlargeNode : public CResampleNode {
 public:
  u32 NeedsPrepare() const override { return 1; }
  void Release() override { plane_.Free(); }

  Status Run(const ImageView& source, const ImageView& target, u32 k) override;

  // One 2x pass of the first channel of source into the first channel of
  // target (exactly twice the source).
  virtual Status EnlargeOnce(const ImageView& source, const ImageView& target) = 0;

 protected:
  // Prepares the work plane for a node whose engine has been prepared.
  Status PreparePlane(const Rect& source_area, const Rect& half) {
    plane_.SetBits(static_cast<i16>(8 * kBytes));
    // A half target no larger than the source means a single level, which goes straight from
    // source to target and needs no work plane.
    if (half.Width() <= source_area.Width() && half.Height() <= source_area.Height())
      return kStatusOk;
    return plane_.EnsureRect(half);
  }

  CGrowablePlaneBuffer plane_{static_cast<i16>(8 * kBytes)};
};

template <int kBytes>
Status CEnlargeNode<kBytes>::Run(const ImageView& source, const ImageView& target, u32 k) {
  const Status check = resample_internal::CheckViews(source, target, kBytes);
  if (check.failed()) return check;
  if (target.buffer == nullptr) return kStatusOk;
  const Rect half = HalfOf(target.rect.Width(), target.rect.Height());
  if (k >= 2) {
    // The plane is the target of one pass and the source of the next, so it takes the source's
    // exact bit depth, sign included, in place of the plain 8 * kBytes.
    plane_.SetBits(source.buffer->bits());
    // The largest image the plane holds is the input of the last pass, which is half the target in
    // each direction.
    const Status s = plane_.EnsureRect(half);
    if (s.failed()) return s;
  }
  const u32 sw = static_cast<u32>(source.rect.Width());
  const u32 sh = static_cast<u32>(source.rect.Height());
  for (u16 c = 0; c < source.channel_count; ++c) {
    ImageView src;
    src.InitChannels(source, 1, &c);
    ImageView dst;
    dst.InitChannels(target, 1, &c);
    ImageView work;
    work.InitFromBuffer(half, &plane_);
    ImageView input = src;
    for (u32 p = 0; p < k; ++p) {
      const u32 w = sw << p;
      const u32 h = sh << p;
      // An odd number of passes left selects the target, so the last pass, with one left, writes
      // it. For k = 3 the order is target, work, target; for k = 2 it is work, target. Input and
      // output of a pass are thus never the same plane.
      const ImageView& out_full = ((k - p) & 1) != 0 ? dst : work;
      const ImageView in = MakeSubView(input, w, h, 1);
      const ImageView out = MakeSubView(out_full, 2 * w, 2 * h, 1);
      const Status s = EnlargeOnce(in, out);
      // A failure ends the whole run at once; channels already finished stay written in the
      // target.
      if (s.failed()) return s;
      input = out;
    }
  }
  return kStatusOk;
}

// One 2x level of an engine per pass: block matching for methods 4 and 5,
// edge-directed for method 7. The engine is built from the node's
// constructor arguments.
template <int kBytes, typename Engine>
class CEngineNode final : public CEnlargeNode<kBytes> {
 public:
  template <typename... Args>
  explicit CEngineNode(Args... engine_args) : engine_(engine_args...) {}
  // The class is final and its members still exist at this point, so the virtual call reaches the
  // Release below and frees both engine and plane.
  ~CEngineNode() override { Release(); }

  Status Prepare(const Rect& source_area, const Rect& target_area) override {
    const Rect half = HalfOf(target_area.Width(), target_area.Height());
    // The last pass, from half to full target, is the largest one the engine will see, so it is
    // prepared for that size.
    const Status s = engine_.Prepare(half, target_area);
    if (s.failed()) return s;
    return this->PreparePlane(source_area, half);
  }
  void Release() override {
    engine_.Release();
    // The qualified name calls the base version directly; an unqualified call would recurse into
    // this method.
    CEnlargeNode<kBytes>::Release();
  }
  Status EnlargeOnce(const ImageView& source, const ImageView& target) override {
    return engine_.Enlarge(source, target);
  }

 private:
  Engine engine_;
};

template <int kBytes>
using CBlockMatchNode = CEngineNode<kBytes, CBlockMatchEnlarger<kBytes>>;
template <int kBytes>
using CEdgeDirectedNode = CEngineNode<kBytes, CEdgeEnlarger<kBytes>>;

}  // namespace

CImageOp* NewEnlargeNode(u32 method, u16 bytes_per_sample) {
  if (method == kResampleBlockMatch || method == kResampleBlockMatchWeighted) {
    // Both block matching methods share one engine class and differ only in this flag.
    const u32 weighted = method == kResampleBlockMatchWeighted ? 1 : 0;
    switch (bytes_per_sample) {
      case 1: return New<CBlockMatchNode<1>>(0u, weighted);
      case 2: return New<CBlockMatchNode<2>>(0u, weighted);
      case 4: return New<CBlockMatchNode<4>>(0u, weighted);
      default: return nullptr;
    }
  }
  if (method == kResampleEdgeDirected) {
    // Edge-directed nodes exist for 1 and 2 bytes only; 4 bytes falls through to the null return.
    if (bytes_per_sample == 1) return New<CEdgeDirectedNode<1>>(u8{8});
    if (bytes_per_sample == 2) return New<CEdgeDirectedNode<2>>(u8{8});
  }
  return nullptr;
}

}  // namespace vx

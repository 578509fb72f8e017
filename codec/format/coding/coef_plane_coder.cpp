/*
 * Codes wavelet coefficients bit plane by bit plane, highest first, and decodes them again. Encode
 * and Decode call PrepareBlock for the geometry, then take the channels in turn through the one
 * cells_ array. The low band goes first; each plane down to the channel's lowest then has a
 * sorting pass, which appends newly significant cells to list_, and a refinement of the cells
 * listed before. The low-plane methods code what lies below. The decoder must repeat the encoder's
 * order exactly, since the order of list_ decides which cell a bit belongs to. Allocate must
 * succeed before either call.
 */
#include "format/coding/coef_plane_coder.h"

#include <algorithm>
#include <cstring>

#include "format/coding/wavelet_transform.h"
#include "imagemodel/alloc.h"

namespace vx {

namespace {

// The number of the highest set bit: 200 gives 7. Values 0 and 1 both give plane 0, which also
// keeps 0 away from __builtin_clz, where the result is undefined.
u32 TopPlane(u32 m) { return m <= 1 ? 0 : 31 - static_cast<u32>(__builtin_clz(m)); }

// Wraps to 16 bits explicitly, so a magnitude of 0x8000 with a sign gives -32768, the one negative
// value with no positive counterpart in i16.
inline i16 ToSample(u32 magnitude, u8 sign) {
  const i32 v = sign != 0 ? -static_cast<i32>(magnitude) : static_cast<i32>(magnitude);
  const u32 u = static_cast<u32>(v) & 0xFFFFu;
  return static_cast<i16>(u >= 0x8000u ? static_cast<i32>(u) - 0x10000 : static_cast<i32>(u));
}

}  // namespace

CCoefPlaneCoder::CCoefPlaneCoder() {
  for (u32& p : lowest_plane_) p = 3;
}

CCoefPlaneCoder::~CCoefPlaneCoder() { Free(); }

void CCoefPlaneCoder::SetSize(u32 width, u32 height) {
  capacity_width_ = width;
  capacity_height_ = height;
}

void CCoefPlaneCoder::SetSymbolCounter(u64* counts) {
  // Kept as well as passed on, so that a coder made by a later Allocate gets the counter too.
  symbol_counts_ = counts;
  if (coder_ != nullptr) coder_->SetSymbolCounter(counts);
}

Status CCoefPlaneCoder::Allocate() {
  Free();
  const u64 cells = static_cast<u64>(capacity_width_) * capacity_height_;
  if (cells > kMaxCells) return kStatusOutOfMemory;
  cells_ = NewArray<Cell>(static_cast<std::size_t>(cells));
  // Each allocation is tried only when the one before it succeeded, so the test of coder_ below
  // covers all three. One list entry per cell is enough because a cell is listed at most once.
  list_ = cells_ != nullptr ? NewArray<u32>(static_cast<std::size_t>(cells)) : nullptr;
  coder_ = list_ != nullptr ? New<CEntropyCoder>() : nullptr;
  if (coder_ == nullptr) {
    Free();
    return kStatusOutOfMemory;
  }
  list_capacity_ = static_cast<u32>(cells);
  const Status s = coder_->LoadStaticTables();
  if (s.failed()) {
    Free();
    return s;
  }
  coder_->SetSymbolCounter(symbol_counts_);
  return kStatusOk;
}

void CCoefPlaneCoder::Free() {
  delete[] cells_;
  delete[] list_;
  delete coder_;
  delete[] root_flags_;
  delete[] root_x_;
  delete[] root_y_;
  cells_ = nullptr;
  list_ = nullptr;
  coder_ = nullptr;
  root_flags_ = nullptr;
  root_x_ = nullptr;
  root_y_ = nullptr;
  list_capacity_ = 0;
  root_capacity_ = 0;
  map_width_ = 0;
  map_height_ = 0;
}

bool CCoefPlaneCoder::LowestPlaneUsable(u32 plane) const {
  if (method_ == kVisuallyLossless) return plane <= 15;
  // The low-plane methods take one to three planes (run/level modes 1 to 3,
  // quads of one to three bits) and need a band below the top block level.
  return levels_ < 4 ? plane >= 1 && plane <= 3 : plane >= 2 && plane <= 3;
}

Status CCoefPlaneCoder::PrepareBlock(const ImageView& view, bool decoding) {
  if (cells_ == nullptr || coder_ == nullptr) return kStatusBadData;
  if (view.channel_count > kMaxChannels || view.BytesPerSample() != 2) return kStatusBadData;
  const u32 w = static_cast<u32>(view.rect.Width());
  const u32 h = static_cast<u32>(view.rect.Height());
  const u32 levels = WaveletLevelCount(w, h);
  // No level: the coder works on the region twice the low band, which such a
  // block does not have.
  if (levels == 0 || static_cast<u64>(w) * h > list_capacity_) return kStatusBadData;
  width_ = w;
  height_ = h;
  levels_ = levels;
  low_width_ = w >> levels;
  low_height_ = h >> levels;
  // The three detail bands of the coarsest level hold the tree roots, each band the size of the
  // low band. A 2 x 2 low band has 12 roots: 4 from the bottom-left band and 8 from the two
  // right-hand bands. The arrays only grow, so a smaller block reuses them.
  const u32 roots = 3 * low_width_ * low_height_;
  if (roots > root_capacity_) {
    delete[] root_flags_;
    delete[] root_x_;
    delete[] root_y_;
    root_capacity_ = 0;
    root_flags_ = NewArray<u8>(roots);
    root_x_ = root_flags_ != nullptr ? NewArray<u32>(roots) : nullptr;
    root_y_ = root_x_ != nullptr ? NewArray<u32>(roots) : nullptr;
    if (root_y_ == nullptr) {
      delete[] root_flags_;
      delete[] root_x_;
      root_flags_ = nullptr;
      root_x_ = nullptr;
      return kStatusOutOfMemory;
    }
    root_capacity_ = roots;
  }
  // Root order: the bottom-left band row by row, then the top-right and
  // bottom-right bands together, row by row.
  u32 n = 0;
  for (u32 y = low_height_; y < 2 * low_height_; ++y) {
    for (u32 x = 0; x < low_width_; ++x, ++n) {
      root_x_[n] = x;
      root_y_[n] = y;
    }
  }
  for (u32 y = 0; y < 2 * low_height_; ++y) {
    for (u32 x = low_width_; x < 2 * low_width_; ++x, ++n) {
      root_x_[n] = x;
      root_y_[n] = y;
    }
  }
  root_count_ = roots;
  // The shifts depend on the block size alone and nothing else writes them, so they last across
  // channels and calls. Free sets the map size to 0, which forces a rebuild for newly allocated
  // cells.
  if (w != map_width_ || h != map_height_) {
    BuildLevelMap();
    map_width_ = w;
    map_height_ = h;
  }
  if (!decoding) {
    child_offsets_[0] = 0;
    child_offsets_[1] = 1;
    child_offsets_[2] = w;
    child_offsets_[3] = w + 1;
    // Clears the cells outside the top-left quadrant, which have no children. ComputeDescendantMax
    // never writes them, and an earlier decode may have left its marks in their dmax.
    for (u32 r = 0; r < h; ++r) {
      const u32 c0 = r < h / 2 ? w / 2 : 0;
      for (u32 c = c0; c < w; ++c) cells_[CellAt(r, c)].dmax = 0;
    }
    channel_count_ = view.channel_count;
  }
  return kStatusOk;
}

// Gives each band the shift that ties its magnitudes to the common planes. A 16 x 16 block of two
// levels gets 0 in the finest bottom-right band, 1 in the two bands beside it, then 1 and 2 one
// level in, and 3 in the low band, that is levels_ + 1.
void CCoefPlaneCoder::BuildLevelMap() {
  u32 level = 0;
  u32 w = width_;
  u32 h = height_;
  auto fill = [this](u32 r0, u32 r1, u32 c0, u32 c1, u8 shift) {
    for (u32 r = r0; r < r1; ++r) {
      for (u32 c = c0; c < c1; ++c) cells_[CellAt(r, c)].shift = shift;
    }
  };
  while (w != low_width_ || h != low_height_) {
    w /= 2;
    h /= 2;
    fill(h, 2 * h, w, 2 * w, static_cast<u8>(level));
    fill(h, 2 * h, 0, w, static_cast<u8>(level + 1));
    fill(0, h, w, 2 * w, static_cast<u8>(level + 1));
    ++level;
  }
  fill(0, low_height_, 0, low_width_, static_cast<u8>(level + 1));
}

void CCoefPlaneCoder::AddLayer(u16 channel, u32 bytes) {
  // Deeper data than 16 layers hold (more than 8-bit input) fold their
  // lowest planes into the last layer.
  u16& n = layer_counts_[channel];
  if (n < kMaxLayers) {
    layer_sizes_[channel][n++] = bytes;
  } else {
    layer_sizes_[channel][kMaxLayers - 1] += bytes;
  }
}

Status CCoefPlaneCoder::Encode(const ImageView& view, CByteStream* const* streams) {
  if (streams == nullptr) return kStatusBadData;
  Status s = PrepareBlock(view, false);
  if (s.failed()) return s;
  for (u16 c = 0; c < view.channel_count; ++c) {
    layer_counts_[c] = 0;
    if (streams[c] == nullptr) return kStatusBadData;
    s = EncodeCoefPlanes(view, c, streams[c]);
    if (s.failed()) return s;
  }
  return kStatusOk;
}

Status CCoefPlaneCoder::Decode(CByteStream* const* streams, const ImageView& view) {
  if (streams == nullptr) return kStatusBadData;
  Status s = PrepareBlock(view, true);
  if (s.failed()) return s;
  for (u16 c = 0; c < view.channel_count; ++c) channel_status_[c] = 0;
  for (u16 c = 0; c < view.channel_count; ++c) {
    if (streams[c] == nullptr) return kStatusBadData;
    s = DecodeCoefPlanes(streams[c], view, c);
    channel_status_[c] = s;
    // A stream that ends early is no failure of the call: the channel keeps what was decoded,
    // channel_status_ records the cut and the remaining channels are still decoded.
    if (s.failed() && s.code() != kStatusReadPastEnd) return s;
  }
  return kStatusOk;
}

void CCoefPlaneCoder::ComputeDescendantMax() {
  // Runs from the last cell to the first, so that the children at twice the row and column have
  // their final dmax before the parent takes the maximum. The values this leaves in the low band
  // are cleared by FindTopPlanes.
  for (u32 r = height_ / 2; r-- > 0;) {
    for (u32 c = width_ / 2; c-- > 0;) {
      const u32 first = CellAt(2 * r, 2 * c);
      u32 m = 0;
      for (u32 k = 0; k < 4; ++k) {
        const Cell& child = cells_[first + child_offsets_[k]];
        m = std::max({m, child.dmax, Weighted(child)});
      }
      cells_[CellAt(r, c)].dmax = m;
    }
  }
}

// Looks only at the region twice the low band: the dmax of a root already covers its whole tree.
// The low band gets a top plane of its own because its planes above top_d are sent separately.
void CCoefPlaneCoder::FindTopPlanes(u32* top_ll, u32* top_d) {
  u32 m_ll = 0;
  u32 m_d = 0;
  for (u32 r = 0; r < 2 * low_height_; ++r) {
    for (u32 c = 0; c < 2 * low_width_; ++c) {
      Cell& cell = cells_[CellAt(r, c)];
      if (r < low_height_ && c < low_width_) {
        cell.dmax = 0;
        m_ll = std::max(m_ll, Weighted(cell));
      } else {
        m_d = std::max({m_d, Weighted(cell), cell.dmax});
      }
    }
  }
  *top_ll = TopPlane(m_ll);
  *top_d = TopPlane(m_d);
}

Status CCoefPlaneCoder::EncodeLowBand(u32 top_ll, u32 top_d) {
  Status s = coder_->WriteHeader(top_ll, top_d);
  if (s.failed()) return s;
  // One bit tells whether the low band has a negative value at all; when it has none, the sign
  // bits are left out.
  u32 any_negative = 0;
  for (u32 r = 0; r < low_height_; ++r) {
    for (u32 c = 0; c < low_width_; ++c) any_negative |= cells_[CellAt(r, c)].sign;
  }
  s = coder_->PutBit(any_negative);
  earlier_ = 0;
  added_ = 0;
  for (u32 r = 0; r < low_height_ && s.ok(); ++r) {
    for (u32 c = 0; c < low_width_ && s.ok(); ++c) {
      // Low-band cells are listed from the start, so the sorting passes never code their positions
      // and each plane only refines them.
      list_[earlier_++] = CellAt(r, c);
      if (any_negative != 0) s = coder_->PutBit(cells_[CellAt(r, c)].sign);
    }
  }
  const u32 ll_shift = levels_ + 1;
  // Sends the planes that only the low band reaches. With top_ll 11 and top_d 8 these are 11, 10
  // and 9; plane 8 belongs to the main loop. When top_ll is not above top_d nothing is sent.
  for (u32 p = top_ll; p > top_d && s.ok(); --p) {
    const u32 bit = (1u << p) >> ll_shift;
    for (u32 i = 0; i < earlier_ && s.ok(); ++i) {
      s = coder_->PutBit(cells_[list_[i]].magnitude & bit);
    }
  }
  return s;
}

Status CCoefPlaneCoder::EncodeCoefPlanes(const ImageView& view, u16 channel, CByteStream* stream) {
  const u32 mp = lowest_plane_[channel];
  if (!LowestPlaneUsable(mp)) return kStatusBadData;
  for (u32 r = 0; r < height_; ++r) {
    const u8* row = view.SampleAddress(channel, 0, static_cast<i32>(r));
    if (row == nullptr) return kStatusBadData;
    for (u32 c = 0; c < width_; ++c) {
      i16 v;
      std::memcpy(&v, row + static_cast<std::ptrdiff_t>(c) * view.pixel_stride, sizeof(v));
      Cell& cell = cells_[CellAt(r, c)];
      // The negation is done in 32 bits and the result kept unsigned, so -32768 becomes 32768
      // without overflow.
      cell.magnitude = static_cast<u16>(v < 0 ? -static_cast<i32>(v) : v);
      cell.sign = v < 0 ? 1 : 0;
    }
  }
  ComputeDescendantMax();
  u32 top_ll = 0;
  u32 top_d = 0;
  FindTopPlanes(&top_ll, &top_d);
  coder_->BeginCoding(stream, width_, height_, levels_, 1).Ignore();
  Status s = EncodeLowBand(top_ll, top_d);
  u32 written = coder_->WrittenBytes();
  // The first layer holds the header, the low-band signs and the planes above top_d. Each plane of
  // the loop below then adds one layer, measured as the growth of the written byte count.
  AddLayer(channel, written);
  i32 p = static_cast<i32>(top_d);
  threshold_ = 1u << top_d;
  threshold2_ = threshold_ << 1;
  while (s.ok() && p >= static_cast<i32>(mp)) {
    s = EncodeSortingPass();
    // Refines only cells listed in earlier planes; for those added in this pass, being listed
    // already tells this bit. A cell whose shift exceeds the plane has no bit here, so with shift
    // 3 nothing is sent in plane 2, and the decoder skips it by the same test.
    for (u32 i = 0; i < earlier_ && s.ok(); ++i) {
      const Cell& cell = cells_[list_[i]];
      if (static_cast<u32>(p) >= cell.shift) s = coder_->PutBit(Weighted(cell) & threshold_);
    }
    earlier_ += added_;
    added_ = 0;
    // Keeps threshold2_ at twice threshold_, so that the range between them holds exactly the
    // cells that become significant in the next plane.
    threshold2_ = threshold_;
    threshold_ >>= 1;
    --p;
    const u32 now = coder_->WrittenBytes();
    AddLayer(channel, now - written);
    written = now;
  }
  if (s.ok() && method_ != kVisuallyLossless) {
    if (levels_ < 4) {
      // On this path LowestPlaneUsable has required a lowest plane of at least 1, so p is not
      // negative and the cast does not wrap.
      s = EncodeLowPlanesRunLevel(static_cast<u32>(p));
    } else {
      s = EncodeLowPlanesBlocks(mp);
    }
    const u32 now = coder_->WrittenBytes();
    AddLayer(channel, now - written);
  }
  // Coding is ended after a failure too, and the first error is the one returned.
  const Status e = coder_->EndCoding();
  return s.failed() ? s : e;
}

Status CCoefPlaneCoder::EncodeSortingPass() {
  const u32 t = threshold_;
  const u32 t2 = threshold2_;
  Status s = kStatusOk;
  for (u32 i = 0; i < root_count_ && s.ok(); ++i) {
    const Cell& cell = cells_[CellAt(root_y_[i], root_x_[i])];
    const u32 w = Weighted(cell);
    // A root's dmax leaves out the root itself, hence the separate test of its own weight. A
    // flagged root yields at least one item, which the decoder relies on when it moves from one
    // flagged root to the next.
    root_flags_[i] = (cell.dmax >= t || (w >= t && w < t2)) ? 1 : 0;
    s = coder_->PutBit(root_flags_[i]);
  }
  // Each address is coded in the context of the item before it, starting from 0. The decoder can
  // therefore form the same context before it knows the next address.
  context_ = 0;
  for (u32 i = 0; i < root_count_ && s.ok(); ++i) {
    if (root_flags_[i] == 0) continue;
    s = EncodeNode(CellAt(root_y_[i], root_x_[i]), TreeItem{root_x_[i], root_y_[i], 0, 0});
  }
  if (s.ok()) s = coder_->EncodeEndOfPass(context_);
  return s;
}

// Codes the cell before its children, depth first. Each level appends two bits to the address, so
// child 2 and then its child 3 give depth 2 and address 2 * 4 + 3 = 11.
Status CCoefPlaneCoder::EncodeNode(u32 index, const TreeItem& item) {
  Cell& cell = cells_[index];
  const u32 w = Weighted(cell);
  if (w >= threshold_ && w < threshold2_) {
    Status s = coder_->EncodeTreeAddress(item, context_);
    if (s.ok()) s = coder_->PutBit(cell.sign);
    if (s.failed()) return s;
    list_[earlier_ + added_++] = index;
    context_ = ContextValue(item);
  }
  if (cell.dmax < threshold_) return kStatusOk;
  // Only cells of the top-left quadrant have children; others keep dmax 0.
  const u32 row = index / width_;
  const u32 col = index % width_;
  const u32 first = CellAt(2 * row, 2 * col);
  u32 m = 0;
  for (u32 k = 0; k < 4; ++k) {
    const u32 child = first + child_offsets_[k];
    const Status s =
        EncodeNode(child, TreeItem{item.x, item.y, item.depth + 1, item.address * 4 + k});
    if (s.failed()) return s;
    const Cell& c = cells_[child];
    m = std::max(m, c.dmax);
    const u32 cw = Weighted(c);
    // Listed cells are left out of the new maximum, so later passes skip a subtree until it holds
    // something new. Childless children of weights 70, 20, 9 and 0 at threshold 64 lower dmax from
    // 70 to 20, and the pass at 32 does not descend here.
    if (cw < threshold_) m = std::max(m, cw);
  }
  cell.dmax = m;
  return kStatusOk;
}

u32 CCoefPlaneCoder::ContextValue(const TreeItem& item) const {
  const u32 d = item.depth;
  if (d == 0) return 0;
  // Comparing with threshold2_ counts only cells significant since earlier planes. Cells found in
  // the current pass stay below it on both sides, so encoder and decoder get the same context.
  const u32 t2 = threshold2_;
  u32 ctx = 0;
  const u32 last = (1u << (2 * d)) - 1;
  // Bits 0 to 2 stand for up to three following addresses at the same depth, and bit 3 for the one
  // after the parent. Address 5 at depth 2 looks at 6, 7 and 8, and at address 2 of depth 1. The
  // last address of a depth has no follower.
  const u32 span = std::min(last - item.address, 3u);
  for (u32 k = 1; k <= span; ++k) {
    if (Weighted(cells_[ItemCell(TreeItem{item.x, item.y, d, item.address + k})]) >= t2) {
      ctx |= 1u << (k - 1);
    }
  }
  const u32 parent = item.address >> 2;
  if (parent != (1u << (2 * (d - 1))) - 1) {
    if (Weighted(cells_[ItemCell(TreeItem{item.x, item.y, d - 1, parent + 1})]) >= t2) ctx |= 8;
  }
  return ctx;
}

Status CCoefPlaneCoder::DecodeLowBand(u32* top_ll, u32* top_d) {
  Status s = coder_->ReadHeader(top_ll, top_d);
  if (s.failed()) return s;
  // The planes become shift counts and thresholds, so values from the stream are bounded before
  // use.
  if (*top_ll > kMaxTopPlane || *top_d > kMaxTopPlane) return kStatusBadData;
  earlier_ = 0;
  added_ = 0;
  for (u32 r = 0; r < low_height_; ++r) {
    for (u32 c = 0; c < low_width_; ++c) {
      const u32 index = CellAt(r, c);
      list_[earlier_++] = index;
      // While decoding, dmax is a mark for cells already listed, not a maximum. Set here, it makes
      // AppendSignificant refuse a low-band cell.
      cells_[index].dmax = 1;
    }
  }
  u32 any_negative = 0;
  s = coder_->GetBit(&any_negative);
  for (u32 i = 0; i < earlier_ && s.ok() && any_negative != 0; ++i) {
    u32 bit = 0;
    s = coder_->GetBit(&bit);
    if (s.ok()) cells_[list_[i]].sign = static_cast<u8>(bit);
  }
  const u32 ll_shift = levels_ + 1;
  for (u32 p = *top_ll; p > *top_d && s.ok(); --p) {
    const u32 bit_value = (1u << p) >> ll_shift;
    for (u32 i = 0; i < earlier_ && s.ok(); ++i) {
      u32 bit = 0;
      s = coder_->GetBit(&bit);
      if (s.ok() && bit != 0) {
        Cell& cell = cells_[list_[i]];
        cell.magnitude = static_cast<u16>(cell.magnitude | bit_value);
      }
    }
  }
  return s;
}

Status CCoefPlaneCoder::AppendSignificant(u32 index) {
  Cell& cell = cells_[index];
  // A cell becomes significant once, in a plane no lower than its weight.
  const u32 bit = threshold_ >> cell.shift;
  if (cell.dmax != 0 || bit == 0 || earlier_ + added_ >= list_capacity_) return kStatusBadData;
  cell.dmax = 1;
  cell.magnitude = static_cast<u16>(cell.magnitude | bit);
  list_[earlier_ + added_++] = index;
  return kStatusOk;
}

// Reads all root flags, then items until the end-of-pass code. The record keeps the previous item,
// which supplies the context for the next address, and starts at depth 0 to give context 0 as in
// the encoder.
Status CCoefPlaneCoder::DecodeSortingPass() {
  u32 next = root_count_;
  for (u32 i = 0; i < root_count_; ++i) {
    u32 flag = 0;
    const Status s = coder_->GetBit(&flag);
    if (s.failed()) return s;
    root_flags_[i] = static_cast<u8>(flag);
    if (flag != 0 && next == root_count_) next = i;
  }
  TreeItem record{next < root_count_ ? root_x_[next] : 0, next < root_count_ ? root_y_[next] : 0, 0,
                  0};
  for (;;) {
    u32 new_root = 0;
    Status s = coder_->DecodeTreeAddress(&record, &new_root, ContextValue(record));
    if (s.code() == kStatusEndOfPass) return kStatusOk;
    if (s.failed()) return s;
    if (next >= root_count_) return kStatusBadData;  // an item with no root flagged
    if (new_root != 0) {
      // The stream says only that a new root begins; which one follows from the flags, as roots
      // without a flag have no items.
      do {
        ++next;
      } while (next < root_count_ && root_flags_[next] == 0);
      if (next >= root_count_) return kStatusBadData;
      record.x = root_x_[next];
      record.y = root_y_[next];
    }
    u32 sign = 0;
    s = coder_->GetBit(&sign);
    if (s.failed()) return s;
    const u32 index = ItemCell(record);
    cells_[index].sign = static_cast<u8>(sign);
    s = AppendSignificant(index);
    if (s.failed()) return s;
  }
}

void CCoefPlaneCoder::ReconstructCutPlane(u32 plane, u32 refined) {
  const u32 t = threshold_;
  for (u32 i = 0; i < earlier_ + added_; ++i) {
    Cell& cell = cells_[list_[i]];
    if (cell.magnitude == 0 || plane < cell.shift) continue;
    // Adds half of the range still unknown. With t = 32, a cell refined or added in the cut plane
    // is known down to 32 and gets 16; one not yet reached is known only down to 64 and gets 32.
    // Zero magnitudes stay zero.
    const u32 h = (i < refined || i >= earlier_) ? t / 2 : t;
    cell.magnitude = static_cast<u16>(cell.magnitude | (h >> cell.shift));
  }
}

void CCoefPlaneCoder::WriteCells(const ImageView& view, u16 channel) const {
  for (u32 r = 0; r < height_; ++r) {
    u8* row = view.SampleAddress(channel, 0, static_cast<i32>(r));
    if (row == nullptr) return;
    const Cell* cells = cells_ + CellAt(r, 0);
    if (view.pixel_stride == sizeof(i16)) {
      // Dense rows: the sign applied without a branch (the sample is the
      // magnitude, negated for a sign, in 16-bit two's complement, as
      // ToSample gives it), in blocks the compiler vectorises.
      auto sample = [](const Cell& cell) {
        // The mask is 0 or 0xFFFF. For magnitude 5 with a sign, the exclusive or gives 0xFFFA and
        // subtracting 0xFFFF gives 0xFFFB, which is -5.
        const u16 negate = static_cast<u16>(0u - static_cast<u32>(cell.sign != 0));
        return static_cast<u16>((cell.magnitude ^ negate) - negate);
      };
      constexpr u32 kBlock = 16;
      u32 c = 0;
      for (; c + kBlock <= width_; c += kBlock) {
        u16 block[kBlock];
        for (u32 k = 0; k < kBlock; ++k) block[k] = sample(cells[c + k]);
        std::memcpy(row + static_cast<std::ptrdiff_t>(c) * 2, block, sizeof block);
      }
      for (; c < width_; ++c) {
        const u16 v = sample(cells[c]);
        std::memcpy(row + static_cast<std::ptrdiff_t>(c) * 2, &v, sizeof v);
      }
      continue;
    }
    for (u32 c = 0; c < width_; ++c) {
      const Cell& cell = cells[c];
      const i16 v = ToSample(cell.magnitude, cell.sign);
      std::memcpy(row + static_cast<std::ptrdiff_t>(c) * view.pixel_stride, &v, sizeof(v));
    }
  }
}

Status CCoefPlaneCoder::DecodeCoefPlanes(CByteStream* stream, const ImageView& view, u16 channel) {
  const u32 cells = width_ * height_;
  // The cells still hold the previous channel's values and marks. The shift is left alone, since
  // the level map is not rebuilt for each channel.
  for (u32 i = 0; i < cells; ++i) {
    cells_[i].magnitude = 0;
    cells_[i].sign = 0;
    cells_[i].dmax = 0;
  }
  const u32 mp = lowest_plane_[channel];
  if (!LowestPlaneUsable(mp)) {
    WriteCells(view, channel);
    return kStatusBadData;
  }
  stream->position = 0;
  coder_->BeginCoding(stream, width_, height_, levels_, 0).Ignore();
  u32 top_ll = 0;
  u32 top_d = 0;
  Status s = DecodeLowBand(&top_ll, &top_d);
  if (s.ok()) {
    i32 p = static_cast<i32>(top_d);
    threshold_ = 1u << top_d;
    threshold2_ = threshold_ << 1;
    u32 refined = 0;
    while (s.ok() && p >= static_cast<i32>(mp)) {
      // Reset before the sorting pass, so that a cut inside that pass treats every cell listed
      // earlier as not yet refined in this plane.
      refined = 0;
      s = DecodeSortingPass();
      for (u32 i = 0; i < earlier_ && s.ok(); ++i) {
        Cell& cell = cells_[list_[i]];
        if (static_cast<u32>(p) >= cell.shift) {
          u32 bit = 0;
          s = coder_->GetBit(&bit);
          if (s.failed()) break;
          if (bit != 0)
            cell.magnitude = static_cast<u16>(cell.magnitude | (threshold_ >> cell.shift));
        }
        // Counts entries passed over as well as those read, so it is a position in list_;
        // ReconstructCutPlane leaves out the former by their shift.
        refined = i + 1;
      }
      if (s.failed()) break;
      earlier_ += added_;
      added_ = 0;
      threshold2_ = threshold_;
      threshold_ >>= 1;
      --p;
    }
    if (s.failed()) {
      ReconstructCutPlane(static_cast<u32>(p), refined);
    } else if (coder_->OnlyPaddingLeft()) {
      // A stream without low planes (the visually lossless method, or one
      // cut at that layer): the zero bits completing its last byte are not
      // data.
      s = kStatusReadPastEnd;
    } else if (levels_ >= 4) {
      s = DecodeLowPlanesBlocks(mp);
    } else {
      s = DecodeLowPlanesRunLevel(static_cast<u32>(p));
    }
  }
  // Samples are written after a failure too, so a cut stream still gives a coarser channel.
  WriteCells(view, channel);
  const Status e = coder_->EndCoding();
  if (s.failed()) return s;
  return e;
}

}  // namespace vx

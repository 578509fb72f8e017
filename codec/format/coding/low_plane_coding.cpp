// The lossless method's low planes: below the lowest main plane every bit is
// coded as one more layer. Below four wavelet levels the remaining bits of
// the significant coefficients are written raw and the never-significant ones
// as run/level pairs, one group per band weight; from four levels the
// coefficients are taken as 2 x 2 blocks, walked per detail orientation in
// depth-first Z order over quadtrees of blocks, coded densely or, where
// sparse, by block addresses.
#include "format/coding/coef_plane_coder.h"

namespace vx {

namespace {

// kAddress writes an address before a nonzero block and passes over zero blocks silently; kDense
// codes the blocks in walk order without addresses. Encoder and decoder must switch at the same
// block, so both derive the change from data they share.
enum class WalkMode { kAddress, kDense };

// The depth-first Z-order walk over the block quadtrees of one orientation.
struct BlockWalk {
  u32 top;      // top block level B
  u32 deepest;  // deepest block level D
  u32 x0, y0;   // band origin, in blocks
  u32 band_w, band_h;
  u32 level = 0;
  u32 address = 0;
  u32 x = 0, y = 0;
  bool done = false;

  // An empty band is done at once, which also keeps JumpTo from dividing by a zero band width in
  // the decoder's loop.
  void Start() {
    level = top;
    address = 0;
    x = x0;
    y = y0;
    done = band_w == 0 || band_h == 0;
  }

  // Visits a block before its four children. Top-level addresses count row by row through the
  // band, and each level down appends two bits, so an address is only unique together with its
  // level.
  void Next() {
    if (level < deepest) {
      ++level;
      address *= 4;
      x *= 2;
      y *= 2;
      return;
    }
    for (;;) {
      if (level == top) {
        ++x;
        ++address;
        if (x == x0 + band_w) {
          x = x0;
          ++y;
          if (y == y0 + band_h) done = true;
        }
        return;
      }
      // Children go left to right, then down: (0,0), (1,0), (0,1), (1,1). Leaving (1,0) sets x
      // back to even and moves y down, while the address just grows by one.
      if ((x & 1) == 0 || (y & 1) == 0) {
        ++address;
        if ((x & 1) != 0) ++y;
        x ^= 1;
        return;
      }
      // After the fourth child the walk climbs and looks for the parent's next sibling. The climb
      // ends at the top level at the latest.
      --level;
      address >>= 2;
      x >>= 1;
      y >>= 1;
    }
  }

  // Places the walk at a decoded (level, address); false when the block lies
  // outside the orientation's band or below the deepest level.
  bool JumpTo(u32 l, u32 a) {
    if (l < top || l > deepest) return false;
    const u32 below = l - top;
    // The bits above the two per level are the row-by-row index in the band. With one level below
    // the top, address 6 (binary 110) is top block 1, and its low bits 10 select the lower left
    // child.
    const u32 top_index = a >> (2 * below);
    const u32 xt = top_index % band_w;
    const u32 yt = top_index / band_w;
    if (yt >= band_h) return false;
    u32 bx = (x0 + xt) << below;
    u32 by = (y0 + yt) << below;
    for (u32 i = 0; i < below; ++i) {
      // Even address bits belong to x and odd ones to y, matching the child order in Next.
      bx |= ((a >> (2 * i)) & 1u) << i;
      by |= ((a >> (2 * i + 1)) & 1u) << i;
    }
    level = l;
    address = a;
    x = bx;
    y = by;
    return true;
  }
};

BlockWalk SetUpWalk(u32 g, u32 levels, u32 mp, u32 width, u32 height) {
  BlockWalk w{};
  // Orientation 3 starts one level coarser than the other two, so its blocks at a given level
  // carry one more bit. For levels = 6 and mp = 3 the top is 2 instead of 3, and the deepest level
  // is 4 for all.
  w.top = g == 3 ? levels - mp - 1 : levels - mp;
  w.deepest = levels - 2;
  w.band_w = width >> (levels - w.top);
  w.band_h = height >> (levels - w.top);
  // The high bit of g selects the right half and the low bit the lower half, so g = 3 is the
  // diagonal band.
  w.x0 = (g >> 1) * w.band_w;
  w.y0 = (g & 1) * w.band_h;
  w.Start();
  return w;
}

}  // namespace

Status CCoefPlaneCoder::EncodeLowPlanesRunLevel(u32 q) {
  Status s = kStatusOk;
  for (u32 i = 0; i < earlier_ && s.ok(); ++i) {
    const Cell& cell = cells_[list_[i]];
    if (q >= cell.shift) {
      // With q = 2 and shift = 1 two bits remain, and magnitude 13 (binary 1101) writes 01. A cell
      // with shift above q has none left.
      const u32 n = q + 1 - cell.shift;
      s = coder_->PutBits(n, cell.magnitude & ((1u << n) - 1));
    }
  }
  for (u32 v = q + 1; v >= 1 && s.ok(); --v) {
    coder_->SetRunLevelMode(q + 2 - v);
    s = EncodeRunLevelGroup(width_ >> v, height_ >> v);
    // Closes a pending run before the mode changes, so no run crosses into the next group.
    if (s.ok()) s = coder_->EndRun();
  }
  return s;
}

// Shared by encoder and decoder so that both meet the same cells in the same order. The regions do
// not overlap, so a cell the decoder fills in is not visited again within the group.
template <typename Visit>
Status CCoefPlaneCoder::ForEachRunLevelCell(u32 w, u32 h, Visit visit) {
  const u32 t2 = threshold2_;
  auto region = [&](u32 r0, u32 r1, u32 c0, u32 c1) -> Status {
    for (u32 r = r0; r < r1; ++r) {
      for (u32 c = c0; c < c1; ++c) {
        Cell& cell = cells_[CellAt(r, c)];
        // Cells at or above the threshold are left out; zero cells below it are still visited, as
        // the runs are made of them.
        if (Weighted(cell) >= t2) continue;
        const Status s = visit(cell);
        if (s.failed()) return s;
      }
    }
    return kStatusOk;
  };
  Status s = region(h, 2 * h, w, 2 * w);
  // Adds the two side bands one level finer than the diagonal one. For a 64 x 64 plane and w = h =
  // 16 these are rows 32-63 with columns 0-31, then rows 0-31 with columns 32-63. The finest
  // diagonal band has no finer neighbours.
  if (s.ok() && 2 * w < width_ && 2 * h < height_) {
    s = region(2 * h, 4 * h, 0, 2 * w);
    if (s.ok()) s = region(0, 2 * h, 2 * w, 4 * w);
  }
  return s;
}

Status CCoefPlaneCoder::EncodeRunLevelGroup(u32 w, u32 h) {
  return ForEachRunLevelCell(w, h, [this](const Cell& cell) {
    const i32 v = cell.sign != 0 ? -static_cast<i32>(cell.magnitude) : cell.magnitude;
    return coder_->EncodeRunLevel(static_cast<i16>(v));
  });
}

Status CCoefPlaneCoder::DecodeLowPlanesRunLevel(u32 q) {
  Status s = kStatusOk;
  for (u32 i = 0; i < earlier_ && s.ok(); ++i) {
    Cell& cell = cells_[list_[i]];
    if (q >= cell.shift) {
      u32 bits = 0;
      s = coder_->GetBits(q + 1 - cell.shift, &bits);
      // The bits are ORed in, so the low bits of the magnitude must still be zero here.
      if (s.ok()) cell.magnitude = static_cast<u16>(cell.magnitude | bits);
    }
  }
  for (u32 v = q + 1; v >= 1 && s.ok(); --v) {
    coder_->SetRunLevelMode(q + 2 - v);
    s = DecodeRunLevelGroup(width_ >> v, height_ >> v);
  }
  return s;
}

Status CCoefPlaneCoder::DecodeRunLevelGroup(u32 w, u32 h) {
  return ForEachRunLevelCell(w, h, [this](Cell& cell) {
    i16 v = 0;
    const Status s = coder_->DecodeRunLevel(&v);
    if (s.failed()) return s;
    cell.sign = v < 0 ? 1 : 0;
    // Negating in 32 bits lets -32768 become magnitude 32768 without overflow.
    cell.magnitude = static_cast<u16>(v < 0 ? -static_cast<i32>(v) : v);
    return s;
  });
}

Status CCoefPlaneCoder::EncodeLowPlanesBlocks(u32 mp) {
  for (u32 g = 1; g <= 3; ++g) {
    BlockWalk walk = SetUpWalk(g, levels_, mp, width_, height_);
    coder_->StartBlockPass(walk.top + 1);
    WalkMode mode = WalkMode::kAddress;
    u32 run = 0;
    while (!walk.done) {
      // Top blocks carry one low bit per cell and each finer level one more, so a whole block's
      // low planes go out in one step.
      const u32 n = walk.level - walk.top + 1;
      const u32 mask = (1u << n) - 1;
      u32 values[4];
      u32 signs[4];
      u32 fresh[4];
      bool all_zero = true;
      for (u32 i = 0; i < 4; ++i) {
        const Cell& cell = cells_[CellAt(2 * walk.y + (i >> 1), 2 * walk.x + (i & 1))];
        values[i] = cell.magnitude & mask;
        // A fresh cell has no bit set above these n planes, so its sign is still unknown to the
        // decoder.
        fresh[i] = cell.magnitude < (1u << n) ? 1 : 0;
        signs[i] = cell.sign;
        all_zero = all_zero && values[i] == 0;
      }
      const TreeItem item{walk.x, walk.y, walk.level, walk.address};
      Status s = kStatusOk;
      if (mode == WalkMode::kDense) {
        s = coder_->EncodeQuad(values, signs, item, fresh, walk.level + 1);
        // The fifth zero block in a row switches to addresses. The short-circuit leaves run alone
        // for nonzero blocks, which reset it below.
        if (all_zero && ++run > 4) {
          run = 0;
          mode = WalkMode::kAddress;
        } else if (!all_zero) {
          run = 0;
        }
        walk.Next();
      } else if (all_zero) {
        walk.Next();
        // The end mark is written only when the walk runs out on a zero block. After a final coded
        // block the decoder's own walk is done, and it would not read a mark.
        if (walk.done) s = coder_->EndBlockAddresses();
      } else {
        u32 delta = 0;
        s = coder_->EncodeBlockAddress(item, &delta);
        if (s.ok()) s = coder_->EncodeQuad(values, signs, item, fresh, walk.level + 1);
        // Five deltas below 4 in succession mean the nonzero blocks lie close together, so
        // addresses are dropped.
        if (delta < 4 && ++run > 4) {
          run = 0;
          mode = WalkMode::kDense;
        } else if (delta >= 4) {
          run = 0;
        }
        walk.Next();
      }
      if (s.failed()) return s;
    }
  }
  return kStatusOk;
}

Status CCoefPlaneCoder::DecodeLowPlanesBlocks(u32 mp) {
  for (u32 g = 1; g <= 3; ++g) {
    BlockWalk walk = SetUpWalk(g, levels_, mp, width_, height_);
    coder_->StartBlockPass(walk.top + 1);
    WalkMode mode = WalkMode::kAddress;
    u32 run = 0;
    while (!walk.done) {
      u32 delta = 0;
      if (mode == WalkMode::kAddress) {
        TreeItem found{};
        const Status a = coder_->DecodeBlockAddress(&found, &delta);
        // Ends this orientation only; the next one starts with a new walk and block pass.
        if (a.code() == kStatusEndOfPass) break;
        if (a.failed()) return a;
        // The address comes from the stream, so it must be checked against the band before it is
        // used to index cells.
        if (!walk.JumpTo(found.depth, found.address)) return kStatusBadData;
      }
      const u32 n = walk.level - walk.top + 1;
      const u32 mask = (1u << n) - 1;
      u32 cell_index[4];
      u32 values[4];
      u32 signs[4];
      u32 fresh[4];
      for (u32 i = 0; i < 4; ++i) {
        cell_index[i] = CellAt(2 * walk.y + (i >> 1), 2 * walk.x + (i & 1));
        fresh[i] = cells_[cell_index[i]].magnitude < (1u << n) ? 1 : 0;
      }
      const TreeItem item{walk.x, walk.y, walk.level, walk.address};
      const Status s = coder_->DecodeQuad(values, signs, item, fresh, walk.level + 1);
      if (s.failed()) return s;
      bool all_zero = true;
      for (u32 i = 0; i < 4; ++i) {
        Cell& cell = cells_[cell_index[i]];
        cell.magnitude = static_cast<u16>(cell.magnitude | values[i]);
        // A cell already significant keeps its sign; only one that gains its first nonzero bits
        // takes the decoded sign.
        if (fresh[i] != 0 && (cell.magnitude & mask) != 0) cell.sign = static_cast<u8>(signs[i]);
        all_zero = all_zero && (cell.magnitude & mask) == 0;
      }
      if (mode == WalkMode::kDense) {
        // Repeats the encoder's run rule on the decoded values. Changing a limit or a reset on one
        // side alone would make the two modes drift apart.
        if (all_zero && ++run > 4) {
          run = 0;
          mode = WalkMode::kAddress;
        } else if (!all_zero) {
          run = 0;
        }
      } else {
        if (delta < 4 && ++run > 4) {
          run = 0;
          mode = WalkMode::kDense;
        } else if (delta >= 4) {
          run = 0;
        }
      }
      walk.Next();
    }
  }
  return kStatusOk;
}

}  // namespace vx

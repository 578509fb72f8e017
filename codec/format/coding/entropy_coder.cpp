/*
 * Codes tree positions, block positions, quads of values and runs of zeros with a signed level
 * into one bit sequence, and reads them back. LoadStaticTables comes before BeginCoding, which
 * ties every table to the shared bit buffer, and EndCoding finishes the stream. Positions are sent
 * as differences from last_, so encoder and decoder must make matching calls in the same order.
 * StartBlockPass sets the base level that block addresses and quads are measured from, and
 * SetRunLevelMode picks the table for run-level coding.
 */
#include "format/coding/entropy_coder.h"

#include "imagemodel/alloc.h"

namespace vx {

namespace {

// __builtin_clz is undefined for 0, hence the separate case. BitLength(5) is 3.
u32 BitLength(u32 v) { return v == 0 ? 0 : 32 - static_cast<u32>(__builtin_clz(v)); }

}  // namespace

// A constructor cannot return a status, so the first failure is kept in init_status_ and reported
// by LoadStaticTables.
CEntropyCoder::CEntropyCoder() {
  Status s = quad_table_.Init(kQuadMaxLength, kQuadCounts, kQuadSymbols);
  for (HuffmanCodec& t : run_tables_) {
    if (s.ok()) s = t.Init(kRunLevelMaxLength, kRunLevelCounts, kRunLevelSymbols);
  }
  init_status_ = s;
}

CEntropyCoder::~CEntropyCoder() {
  // Coding still open is finished here and its status dropped, so the stream has to outlive the
  // coder unless EndCoding was called.
  if (bits_.bound()) EndCoding().Ignore();
  delete[] tables_;
}

Status CEntropyCoder::LoadStaticTables() {
  delete[] tables_;
  tables_ = NewArray<HuffmanCodec>(kStaticTableCount);
  if (tables_ == nullptr) return kStatusOutOfMemory;
  for (u32 i = 0; i < kStaticTableCount; ++i) {
    const StaticHuffmanTable& t = kStaticHuffmanTables[i];
    const Status s = tables_[i].Init(t.max_code_length, t.counts, t.symbols);
    if (s.failed()) {
      delete[] tables_;
      // A null tables_ is what the tree address methods test for, so a half-built set is never
      // used.
      tables_ = nullptr;
      return s.code() == kStatusOutOfMemory ? s : Status(kStatusOutOfMemory);
    }
  }
  // Symbol 0 ends a pass and symbol 1 is a root. Each further depth d gets a range of symbols for
  // deltas 0 to cap_[d], plus one escape symbol where larger deltas exist. The ranges start at 2
  // for depth 1, 10 for depth 2, 42 for depth 3 and 107 for depth 4. A delta can reach 2 x 4^d -
  // 1, which just fits 2d + 1 bits: 127 in 7 bits at depth 3.
  u32 base = 1;
  for (u32 d = 0; d <= kMaxTreeDepth; ++d) {
    largest_delta_[d] = d == 0 ? 0 : 2 * (1u << (2 * d)) - 1;
    cap_[d] = largest_delta_[d] < 63 ? largest_delta_[d] : 63;
    escape_bits_[d] = 2 * d + 1;
    if (d > 0) base += largest_delta_[d - 1] > 63 ? 65 : largest_delta_[d - 1] + 1;
    symbol_base_[d] = base;
  }
  return init_status_.failed() ? Status(kStatusOutOfMemory) : Status(kStatusOk);
}

Status CEntropyCoder::BeginCoding(CByteStream* stream, u32 width, u32 height, u32 levels,
                                  u32 direction) {
  stream_ = stream;
  width_ = width;
  height_ = height;
  levels_ = levels;
  direction_ = direction;
  bits_.Bind(stream, direction != 0);
  first_item_ = 1;
  last_ = TreeItem{};
  pending_zeros_ = 0;
  values_pending_ = 0;
  pending_value_ = 0;
  quad_table_.SetBitBuffer(&bits_);
  for (HuffmanCodec& t : run_tables_) t.SetBitBuffer(&bits_);
  // Tables loaded later than this call would have no bit buffer.
  if (tables_ != nullptr) {
    for (u32 i = 0; i < kStaticTableCount; ++i) tables_[i].SetBitBuffer(&bits_);
  }
  return kStatusOk;
}

Status CEntropyCoder::EndCoding() {
  const Status s = bits_.Finish();
  stream_ = nullptr;
  return s;
}

Status CEntropyCoder::WriteHeader(u32 a, u32 b) {
  const Status s = bits_.PutBits(8, a);
  if (s.failed()) return s;
  return bits_.PutBits(8, b);
}

Status CEntropyCoder::ReadHeader(u32* a, u32* b) {
  const Status s = bits_.GetBits(8, a);
  if (s.failed()) return s;
  return bits_.GetBits(8, b);
}

// The symbol gives depth and distance together. At depth 3 a delta of 5 is symbol 42 + 5 = 47,
// while a delta of 100 is the escape symbol 42 + 64 = 106 followed by 100 in 7 bits.
Status CEntropyCoder::EncodeTreeAddress(const TreeItem& item, u32 ctx) {
  if (tables_ == nullptr) return kStatusOutOfMemory;
  if (first_item_ != 0) {
    first_item_ = 0;
    // The first item of a pass is measured from the root of its own tree, so it never counts as a
    // change of tree.
    last_ = TreeItem{item.x, item.y, 0, 0};
  }
  const u32 d = item.depth;
  if (d > kMaxTreeDepth) return kStatusBadData;
  u32 delta = 0;
  if (d > 0) {
    u32 a = item.address;
    // A change of tree is sent as 4^d added to the address: at depth 2, address 3 in a new tree
    // becomes 19. The stream does not say which tree it is.
    if (item.x != last_.x || item.y != last_.y) a += 1u << (2 * d);
    // If the last item was at this depth or deeper, its own place at depth d is already passed, so
    // counting starts one further on. The decoder adds the same 1.
    const u32 s = Rescale(last_.address, last_.depth, d) + (last_.depth >= d ? 1u : 0u);
    if (a < s || a - s > largest_delta_[d]) return kStatusBadData;
    delta = a - s;
  }
  const bool escape = delta > cap_[d];
  const u32 symbol = symbol_base_[d] + (escape ? cap_[d] + 1 : delta);
  // Chosen by the depth of the previous item, which the decoder knows before it reads the symbol;
  // last_ may therefore change only after this.
  const u32 table = TreeTable(last_.depth, ctx);
  if (symbol_counts_ != nullptr) ++symbol_counts_[table * kTreeSymbolCount + symbol];
  Status s = tables_[table].WriteSymbol(symbol);
  if (s.ok() && escape) s = bits_.PutBits(escape_bits_[d], delta);
  last_ = item;
  return s;
}

Status CEntropyCoder::EncodeEndOfPass(u32 ctx) {
  if (tables_ == nullptr) return kStatusOutOfMemory;
  // A pass without items uses depth 0, the same state in which a first item is coded.
  const u32 table = TreeTable(first_item_ != 0 ? 0 : last_.depth, ctx);
  if (symbol_counts_ != nullptr) ++symbol_counts_[table * kTreeSymbolCount];
  first_item_ = 1;
  return tables_[table].WriteSymbol(0);
}

// On entry *item is the previous item or, at the start of a pass, the root of the first tree with
// depth and address 0, as the encoder assumes. Only depth and address are updated. When *new_root
// is 1, the caller has to move x and y to the next tree itself.
Status CEntropyCoder::DecodeTreeAddress(TreeItem* item, u32* new_root, u32 ctx) {
  if (tables_ == nullptr) return kStatusOutOfMemory;
  *new_root = 0;
  if (first_item_ != 0) last_ = *item;
  if (last_.depth > kMaxTreeDepth || item->depth > kMaxTreeDepth) return kStatusBadData;
  u32 symbol = 0;
  const Status s = tables_[TreeTable(last_.depth, ctx)].ReadSymbol(&symbol);
  if (s.failed()) return s;
  if (symbol == 0) {
    first_item_ = 1;
    return kStatusEndOfPass;
  }
  if (symbol == 1) {
    *new_root = first_item_ != 0 ? 0 : 1;
    item->depth = 0;
    item->address = 0;
  } else {
    // Finds the deepest range that starts at or below the symbol: 47 is in the range from 42, so d
    // is 3 and delta 5. Symbols 0 and 1 are already handled, so the search stops at depth 1 at the
    // latest.
    u32 d = kMaxTreeDepth;
    while (symbol_base_[d] > symbol) --d;
    u32 delta = symbol - symbol_base_[d];
    if (delta == cap_[d] + 1 && cap_[d] < largest_delta_[d]) {
      const Status e = bits_.GetBits(escape_bits_[d], &delta);
      if (e.failed()) return e;
    } else if (delta > cap_[d]) {
      return kStatusBadData;  // symbol 237
    }
    if (d + 1 > levels_) return kStatusBadData;
    if (last_.depth >= d) delta += 1;
    u32 a = Rescale(item->address, item->depth, d) + delta;
    // Undoes the encoder's 4^d: at depth 2 a sum of 19 means address 3 in a new tree. A sum of 47
    // lacks bit 16 but is still above 15, so it is rejected.
    const u32 root_bit = 1u << (2 * d);
    if ((a & root_bit) != 0) {
      *new_root = 1;
      a &= ~root_bit;
    }
    if (a >= root_bit) return kStatusBadData;
    item->depth = d;
    item->address = a;
  }
  first_item_ = 0;
  last_ = *item;
  return kStatusOk;
}

void CEntropyCoder::StartBlockPass(u32 base_level) {
  block_base_ = base_level;
  last_ = TreeItem{0, 0, base_level, 0};
  const u64 blocks = static_cast<u64>(height_ / 4) * (width_ / 4);
  largest_block_address_ = blocks == 0 ? 0 : static_cast<u32>(blocks - 1);
  // Just wide enough for the largest block address: a 64 x 64 area has 256 blocks, so 8 bits; a
  // single block needs 0 bits.
  long_address_bits_ = static_cast<u16>(BitLength(largest_block_address_));
}

// Sends the depth as 0 to 2 relative to block_base_ - 1, leaving 3 as the end mark. A delta below
// 4 is a 1 and two bits, so 2 becomes 110; a larger one is a 0 and long_address_bits_ bits. last_
// stays as it is until EncodeQuad sets it, so each address must be followed by its quad.
Status CEntropyCoder::EncodeBlockAddress(const TreeItem& item, u32* delta) {
  const u32 from = Rescale(last_.address, last_.depth, item.depth);
  if (item.address < from || item.depth + 1 < block_base_ || item.depth + 1 > block_base_ + 2) {
    return kStatusBadData;
  }
  *delta = item.address - from;
  Status s = bits_.PutBits(2, item.depth + 1 - block_base_);
  if (s.failed()) return s;
  if (*delta < 4) {
    s = bits_.PutBits(3, 4 | *delta);
  } else {
    s = bits_.PutBit(0);
    if (s.ok()) s = bits_.PutBits(long_address_bits_, *delta);
  }
  return s;
}

Status CEntropyCoder::EndBlockAddresses() { return bits_.PutBits(2, 3); }

Status CEntropyCoder::DecodeBlockAddress(TreeItem* item, u32* delta) {
  u32 v = 0;
  Status s = bits_.GetBits(2, &v);
  if (s.failed()) return s;
  if (v == 3) return kStatusEndOfPass;
  // With a base level of 0, v = 0 would mean a level below 0.
  if (block_base_ + v < 1) return kStatusBadData;
  const u32 level = block_base_ + v - 1;
  u32 near = 0;
  s = bits_.GetBit(&near);
  if (s.ok()) s = bits_.GetBits(near != 0 ? 2 : long_address_bits_, delta);
  if (s.failed()) return s;
  if (level > last_.depth + 4 || last_.depth > level + 4) return kStatusBadData;
  item->depth = level;
  item->address = Rescale(last_.address, last_.depth, level) + *delta;
  return kStatusOk;
}

Status CEntropyCoder::EncodeQuad(const u32* values, const u32* signs, const TreeItem& item,
                                 const u32* new_flags, u32 level) {
  last_ = item;
  // A level below the base wraps to a huge k and ends in the kStatusBadData branch.
  const u32 k = level - block_base_;
  Status s = kStatusOk;
  if (k == 0) {
    s = bits_.PutBits(
        4, (values[0] & 1) << 3 | (values[1] & 1) << 2 | (values[2] & 1) << 1 | (values[3] & 1));
  } else if (k <= 2) {
    // The quad symbol holds two bits of each value. At k = 2 the values have three bits, and the
    // lowest follows raw: 5 puts 2 into the symbol and 1 into the raw bits.
    const u32 shift = k - 1;
    u32 symbol = 0;
    for (u32 i = 0; i < 4; ++i) symbol |= ((values[i] >> shift) & 3) << (2 * i);
    s = quad_table_.WriteSymbol(symbol);
    if (s.ok() && k == 2) {
      s = bits_.PutBits(
          4, (values[0] & 1) << 3 | (values[1] & 1) << 2 | (values[2] & 1) << 1 | (values[3] & 1));
    }
  } else {
    return kStatusBadData;
  }
  // A sign is sent only for a value flagged as new and not 0; the decoder applies the same test,
  // so both stay in step.
  for (u32 i = 0; i < 4 && s.ok(); ++i) {
    if (new_flags[i] != 0 && values[i] != 0) s = bits_.PutBit(signs[i]);
  }
  return s;
}

Status CEntropyCoder::DecodeQuad(u32* values, u32* signs, const TreeItem& item,
                                 const u32* new_flags, u32 level) {
  const u32 k = level - block_base_;
  Status s = kStatusOk;
  u32 raw = 0;
  if (k == 0) {
    s = bits_.GetBits(4, &raw);
    if (s.failed()) return s;
    for (u32 i = 0; i < 4; ++i) values[i] = (raw >> (3 - i)) & 1;
  } else if (k <= 2) {
    u32 symbol = 0;
    s = quad_table_.ReadSymbol(&symbol);
    if (s.failed()) return s;
    for (u32 i = 0; i < 4; ++i) values[i] = (symbol >> (2 * i)) & 3;
    if (k == 2) {
      s = bits_.GetBits(4, &raw);
      if (s.failed()) return s;
      for (u32 i = 0; i < 4; ++i) values[i] = values[i] * 2 + ((raw >> (3 - i)) & 1);
    }
  } else {
    return kStatusBadData;
  }
  for (u32 i = 0; i < 4; ++i) {
    // Values without a sign bit report 0, whatever sign they were given before.
    signs[i] = 0;
    if (new_flags[i] != 0 && values[i] != 0) {
      s = bits_.GetBit(&signs[i]);
      if (s.failed()) return s;
    }
  }
  last_ = item;
  return kStatusOk;
}

// Zeros still waiting are dropped, so a run has to be closed with EndRun before the mode changes.
void CEntropyCoder::SetRunLevelMode(u32 mode) {
  run_mode_ = mode;
  pending_zeros_ = 0;
  values_pending_ = 0;
  pending_value_ = 0;
}

Status CEntropyCoder::WriteRunEscape(u32 run) {
  // The eighth bit is 0 for runs below 128, and the reader takes it as the flag for the short
  // form. A run of 200 is a 1 followed by 25 bits.
  if (run < 128) return bits_.PutBits(8, run);
  const Status s = bits_.PutBit(1);
  if (s.failed()) return s;
  return bits_.PutBits(25, run);
}

Status CEntropyCoder::ReadRunEscape(u32* run) {
  u32 wide = 0;
  const Status s = bits_.GetBit(&wide);
  if (s.failed()) return s;
  return bits_.GetBits(wide != 0 ? 25 : 7, run);
}

// Zeros are only counted; the next non-zero value writes run, level and sign together. In mode 2,
// levels reach 3 and a run of 2 before level 3 is symbol 3 x 2 + 3 - 1 = 8. Runs above 8 use an
// escape symbol that carries only the level, with the run after it.
Status CEntropyCoder::EncodeRunLevel(i16 value) {
  if (value == 0) {
    ++pending_zeros_;
    return kStatusOk;
  }
  if (run_mode_ < 1 || run_mode_ > 3) return kStatusBadData;
  const u32 level = static_cast<u32>(value < 0 ? -static_cast<i32>(value) : value);
  const u32 most = (1u << run_mode_) - 1;
  const u32 r = pending_zeros_;
  if (level > most || r >= (1u << 25)) return kStatusBadData;
  u32 symbol;
  if (r <= 8) {
    symbol = run_mode_ == 1 ? r : most * r + level - 1;
  } else {
    symbol = run_mode_ == 1 ? 9 : (run_mode_ == 2 ? 26 : 62) + level;
  }
  Status s = run_tables_[run_mode_ - 1].WriteSymbol(symbol);
  if (s.ok() && r > 8) s = WriteRunEscape(r);
  if (s.ok()) s = bits_.PutBit(value < 0 ? 1 : 0);
  pending_zeros_ = 0;
  return s;
}

Status CEntropyCoder::EndRun() {
  if (pending_zeros_ == 0) return kStatusOk;
  // Trailing zeros need a closing value, and level 1 exists in each mode. The reader must stop by
  // its own count, or it gets this extra 1 as well.
  return EncodeRunLevel(1);
}

// Returns one value per call. values_pending_ counts the calls still to be served from the last
// symbol, the non-zero value included: after symbol 8 in mode 2 the results are 0, 0 and then the
// level 3 with its sign.
Status CEntropyCoder::DecodeRunLevel(i16* value) {
  *value = 0;
  if (values_pending_ > 1) {
    --values_pending_;
    return kStatusOk;
  }
  if (values_pending_ == 1) {
    --values_pending_;
    *value = pending_value_;
    return kStatusOk;
  }
  if (run_mode_ < 1 || run_mode_ > 3) return kStatusBadData;
  u32 symbol = 0;
  Status s = run_tables_[run_mode_ - 1].ReadSymbol(&symbol);
  if (s.failed()) return s;
  const u32 most = (1u << run_mode_) - 1;                   // 1, 3, 7
  const u32 direct = run_mode_ == 1 ? 9 : 9 * most;         // 9, 27, 63
  // In modes 2 and 3 the level is added to this base: mode 2 escapes are 27 to 29 for levels 1 to
  // 3.
  const u32 escape_base = run_mode_ == 1 ? 9 : direct - 1;  // level added
  u32 run = 0;
  u32 level = 1;
  if (symbol < direct) {
    run = run_mode_ == 1 ? symbol : symbol / most;
    level = run_mode_ == 1 ? 1 : symbol % most + 1;
  } else if (run_mode_ == 1 ? symbol == 9 : symbol <= escape_base + most) {
    level = run_mode_ == 1 ? 1 : symbol - escape_base;
    s = ReadRunEscape(&run);
    if (s.failed()) return s;
  } else {
    return kStatusBadData;
  }
  u32 sign = 0;
  s = bits_.GetBit(&sign);
  if (s.failed()) return s;
  pending_value_ = static_cast<i16>(sign != 0 ? -static_cast<i32>(level) : static_cast<i32>(level));
  values_pending_ = run + 1;
  if (run == 0) *value = pending_value_;
  --values_pending_;
  return kStatusOk;
}

}  // namespace vx

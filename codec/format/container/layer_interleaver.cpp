#include "format/container/layer_interleaver.h"

#include <algorithm>
#include <cstring>

#include "imagemodel/alloc.h"

namespace vx {

// ---------------------------------------------------------------------------
// CCountingSink

u32 CCountingSink::Capacity() const { return 0x7FFFFFFF; }
Status CCountingSink::Allocate(u32) { return kStatusOk; }
void CCountingSink::Reset() {}

Status CCountingSink::Read(void*, u32* count) {
  *count = 0;
  return kStreamReadPastEnd;
}

Status CCountingSink::Write(const void*, u32* count) {
  position += *count;
  end = position;
  return kStatusOk;
}

Status CCountingSink::ReplaceFrom(CByteStream* other, u32* count) {
  end = std::min(other->end, *count);
  return kStatusOk;
}

Status CCountingSink::AssignFrom(CByteStream* other) {
  end = other->end;
  return kStatusOk;
}

Status CCountingSink::CopyFrom(CByteStream* other, u32* count) {
  const u32 left = other->position < other->end ? other->end - other->position : 0;
  const u32 n = std::min(*count, left);
  *count = n;
  position += n;
  end = position;
  other->position = std::min(other->position + n, other->end);
  return kStatusOk;
}

// ---------------------------------------------------------------------------
// Records

namespace {

// The chunk of a channel: about 16 bytes per turn for a channel of average
// size in the layer, clamped to 4 .. 256.
u32 ChunkFor(u32 bytes_left, u64 mean) {
  if (mean == 0) return 4;
  const u64 q = static_cast<u64>(bytes_left) * 16 / mean;
  if (q <= 4) return 4;
  if (q >= 256) return 256;
  return static_cast<u32>(q);
}

// Copies a short piece (the chunks are 4 to 256 bytes) without a call.
inline void CopyPiece(u8* dst, const u8* src, u32 n) {
  if (n >= 16) {
    u32 i = 0;
    for (; i + 16 <= n; i += 16) std::memcpy(dst + i, src + i, 16);
    if (i < n) std::memcpy(dst + n - 16, src + n - 16, 16);
  } else if (n >= 8) {
    std::memcpy(dst, src, 8);
    std::memcpy(dst + n - 8, src + n - 8, 8);
  } else if (n >= 4) {
    std::memcpy(dst, src, 4);
    std::memcpy(dst + n - 4, src + n - 4, 4);
  } else {
    for (u32 i = 0; i < n; ++i) dst[i] = src[i];
  }
}

// Copies n bytes rounded up to a multiple of 16 (at least 16): the caller
// guarantees room and data for the excess, which a later piece overwrites.
inline void CopyRounded(u8* dst, const u8* src, u32 n) {
  u32 i = 0;
  do {
    std::memcpy(dst + i, src + i, 16);
    i += 16;
  } while (i < n);
}

inline u32 Rounded16(u32 n) { return n <= 16 ? 16 : (n + 15) & ~15u; }

// Of `whole` cycles whose pieces of `chunk` bytes go back to back into one
// destination, how many leading ones may be copied rounded up: the excess
// must land inside the pieces that follow.
inline u64 RoundedCycles(u64 whole, u32 chunk) {
  const u64 k = (Rounded16(chunk) + chunk - 1) / chunk;
  return whole >= k ? whole - k + 1 : 0;
}

// Changes a record's layer count; the layers below keep stay in place.
void SetLayerCount(ChannelLayerRecord* r, u16 count, u16 keep) {
  const u16 old = r->layer_count;
  auto* L = r->layers;
  if (count < old) {
    // Layers beyond the new count are folded into layer keep.
    if (count == 0) return;
    keep = std::min<u16>(keep, static_cast<u16>(count - 1));
    const u16 k = static_cast<u16>(old - count);
    u64 sum = L[keep].bytes_left;
    for (u16 i = keep + 1; i <= keep + k; ++i) sum += L[i].bytes_left;
    L[keep].bytes_left = static_cast<u32>(std::min<u64>(sum, 0xFFFFFFFFu));
    for (u16 i = keep + 1; i + k < old; ++i) L[i] = L[i + k];
    for (u16 i = count; i < old; ++i) L[i] = {};
  } else if (count > old) {
    const u16 d = static_cast<u16>(count - old);
    if (old > keep) {
      for (int i = old - 1; i >= keep; --i) L[i + d] = L[i];
      for (u16 i = keep; i < keep + d; ++i) L[i] = {};
    } else {
      for (u16 i = old; i < count; ++i) L[i] = {};
    }
  }
  r->layer_count = count;
}

// Copies stored bytes from a source stream into a sink. A block source is
// read in place; a block sink is written in place (what does not fit is cut
// off with status 2, as its Write would), any other sink through a small
// staging buffer, so that many short pieces cost one write per few kilobytes.
class ByteMover {
 public:
  ByteMover(CByteStream* source, u32 base, CByteStream* sink)
      : source_(source), base_(base), sink_(sink) {
    if (auto* m = dynamic_cast<CMemoryStream*>(source)) data_ = m->data();
    if (auto* m = dynamic_cast<CMemoryStream*>(sink); m != nullptr && m->data() != nullptr && data_ != nullptr) {
      out_ = m->data();
      out_at_ = std::min(sink->position, m->Capacity());
      out_end_ = m->Capacity();
    }
  }

  // Source bytes from the base, when the source is one block.
  const u8* data() const { return data_ != nullptr ? data_ + base_ : nullptr; }
  // Room for n bytes written in place, or null.
  u8* Reserve(u32 n) {
    if (out_ == nullptr || n > out_end_ - out_at_) return nullptr;
    u8* p = out_ + out_at_;
    out_at_ += n;
    return p;
  }

  // Moves length bytes stored at offset (from base). False on failure.
  bool Move(u64 offset, u32 length) {
    const u64 at = base_ + offset;
    if (out_ != nullptr) {
      const u32 n = std::min(length, out_end_ - out_at_);
      CopyPiece(out_ + out_at_, data_ + at, n);
      out_at_ += n;
      if (n < length) status_ = kStreamNoRoom;
      return status_.ok();
    }
    if (data_ != nullptr) {
      if (length > kStage - fill_) {
        if (!Flush()) return false;
        if (length > kStage) {
          u32 n = length;
          status_ = sink_->Write(data_ + at, &n);
          return status_.ok();
        }
      }
      CopyPiece(stage_ + fill_, data_ + at, length);
      fill_ += length;
      return true;
    }
    if (!Flush()) return false;
    source_->position = static_cast<u32>(at);
    u32 n = length;
    status_ = sink_->CopyFrom(source_, &n);
    return status_.ok();
  }

  Status Finish() {
    if (out_ != nullptr) {
      sink_->position = out_at_;
      sink_->end = out_at_;
      if (status_.failed()) sink_->status = status_;
      return status_;
    }
    if (status_.ok()) Flush();
    return status_;
  }

 private:
  static constexpr u32 kStage = 8192;

  bool Flush() {
    if (fill_ == 0) return true;
    u32 n = fill_;
    fill_ = 0;
    status_ = sink_->Write(stage_, &n);
    return status_.ok();
  }

  CByteStream* source_;
  u64 base_;
  CByteStream* sink_;
  const u8* data_ = nullptr;
  u8* out_ = nullptr;
  u32 out_at_ = 0, out_end_ = 0;
  u32 fill_ = 0;
  Status status_;
  u8 stage_[kStage];
};

}  // namespace

CLayerInterleaver::CLayerInterleaver(u32 channel_count, u16 layer_count)
    : channel_count_(channel_count),
      layer_count_(std::min(layer_count, ChannelLayerRecord::kMaxLayers)) {}

CLayerInterleaver::~CLayerInterleaver() { FreeRecords(); }

Status CLayerInterleaver::AllocateRecords() {
  FreeRecords();
  records_ = NewArray<ChannelLayerRecord>(channel_count_);
  active_ = NewArray<u32>(channel_count_);
  if (records_ == nullptr || active_ == nullptr) {
    FreeRecords();
    return kStatusOutOfMemory;
  }
  for (u32 c = 0; c < channel_count_; ++c) records_[c].layer_count = layer_count_;
  return kStatusOk;
}

void CLayerInterleaver::FreeRecords() {
  delete[] records_;
  records_ = nullptr;
  delete[] active_;
  active_ = nullptr;
}

void CLayerInterleaver::SetRecord(u32 channel, CByteStream* stream,
                                  u16 layer_count, const u32* sizes) {
  if (channel >= channel_count_ || records_ == nullptr) return;
  ChannelLayerRecord& r = records_[channel];
  r = ChannelLayerRecord{};
  r.stream = stream;
  const u16 n = std::min(layer_count, ChannelLayerRecord::kMaxLayers);
  r.layer_count = n;
  u64 folded = 0;
  for (u16 i = 0; i < layer_count; ++i) {
    if (i < n) {
      r.layers[i].bytes_left = sizes[i];
    } else {
      folded += sizes[i];
    }
  }
  if (folded != 0) {
    // More layers than a record holds: the excess joins the last layer.
    folded += r.layers[n - 1].bytes_left;
    r.layers[n - 1].bytes_left = static_cast<u32>(std::min<u64>(folded, 0xFFFFFFFFu));
  }
  in_progress_ = false;
}

void CLayerInterleaver::SetBytesArray(u32 channel, const u32* bytes) {
  if (channel >= channel_count_ || records_ == nullptr) return;
  ChannelLayerRecord& r = records_[channel];
  for (u16 i = 0; i < r.layer_count; ++i) r.layers[i].bytes_left = bytes[i];
}

void CLayerInterleaver::SetChunkArray(u32 channel, const u32* chunks) {
  if (channel >= channel_count_ || records_ == nullptr) return;
  ChannelLayerRecord& r = records_[channel];
  for (u16 i = 0; i < layer_count_; ++i) r.layers[i].chunk = chunks[i];
}

u32 CLayerInterleaver::GetBytes(u32 channel, u16 layer) const {
  if (channel >= channel_count_ || records_ == nullptr ||
      layer >= ChannelLayerRecord::kMaxLayers)
    return 0;
  return records_[channel].layers[layer].bytes_left;
}

u32 CLayerInterleaver::GetChunk(u32 channel, u16 layer) const {
  if (channel >= channel_count_ || records_ == nullptr ||
      layer >= ChannelLayerRecord::kMaxLayers)
    return 0;
  return records_[channel].layers[layer].chunk;
}

u32 CLayerInterleaver::LayerTotal(u16 layer) const {
  if (records_ == nullptr || layer >= ChannelLayerRecord::kMaxLayers) return 0;
  u64 sum = 0;
  for (u32 c = 0; c < channel_count_; ++c) sum += records_[c].layers[layer].bytes_left;
  return static_cast<u32>(std::min<u64>(sum, 0xFFFFFFFFu));
}

void CLayerInterleaver::GetLayerSizes(u32 out[ChannelLayerRecord::kMaxLayers]) const {
  for (u16 j = 0; j < ChannelLayerRecord::kMaxLayers; ++j)
    out[j] = j < layer_count_ ? LayerTotal(j) : 0;
}

void CLayerInterleaver::RewindChannels() {
  if (records_ == nullptr) return;
  for (u32 c = 0; c < channel_count_; ++c)
    if (records_[c].stream != nullptr) records_[c].stream->position = 0;
}

// ---------------------------------------------------------------------------
// Writing

void CLayerInterleaver::NormalizeLayers(u16 keep) {
  if (records_ == nullptr) return;
  u16 common = 0;
  for (u32 c = 0; c < channel_count_; ++c) common = std::max(common, records_[c].layer_count);
  common = std::min(common, kMaxCommonLayers);
  layer_count_ = common;
  for (u32 c = 0; c < channel_count_; ++c) SetLayerCount(&records_[c], common, keep);
  for (u16 j = 0; j < common; ++j) {
    u64 total = 0;
    for (u32 c = 0; c < channel_count_; ++c) total += records_[c].layers[j].bytes_left;
    const u64 mean = channel_count_ == 0 ? 0 : (total + channel_count_ / 2) / channel_count_;
    for (u32 c = 0; c < channel_count_; ++c)
      records_[c].layers[j].chunk = ChunkFor(records_[c].layers[j].bytes_left, mean);
  }
}

Status CLayerInterleaver::WriteInterleaved(CByteStream* sink) {
  if (records_ == nullptr) return kStatusOk;
  // The tables stay as they are (the layer table is written from them): the
  // moves count down a copy of the bytes left.
  const std::size_t entries = static_cast<std::size_t>(channel_count_) * ChannelLayerRecord::kMaxLayers;
  u32* left = NewArray<u32>(entries);
  if (left == nullptr) return kStatusOutOfMemory;
  for (u32 c = 0; c < channel_count_; ++c)
    for (u16 l = 0; l < ChannelLayerRecord::kMaxLayers; ++l)
      left[c * ChannelLayerRecord::kMaxLayers + l] = records_[c].layers[l].bytes_left;
  RewindChannels();
  in_progress_ = true;
  Status status = kStatusOk;
  for (current_layer_ = 0; current_layer_ < layer_count_ && status.ok(); ++current_layer_) {
    const u16 l = current_layer_;
    to_move_ = 0;
    for (u32 c = 0; c < channel_count_; ++c) to_move_ += left[c * ChannelLayerRecord::kMaxLayers + l];
    while (to_move_ != 0 && status.ok()) {
      bool moved = false;
      for (u32 c = 0; c < channel_count_ && to_move_ != 0; ++c) {
        u32& rest = left[c * ChannelLayerRecord::kMaxLayers + l];
        u32 n = std::min(records_[c].layers[l].chunk, rest);
        if (n == 0) continue;
        moved = true;
        rest -= n;
        const u32 want = n;
        status = sink->CopyFrom(records_[c].stream, &n);
        to_move_ -= std::min<u64>(n, to_move_);
        if (status.ok() && n != want) status = kStatusReadPastEnd;  // channel shorter than declared
        if (status.failed()) break;
      }
      if (!moved) break;  // bytes without a chunk size: nothing can move them
    }
  }
  in_progress_ = false;
  delete[] left;
  return status;
}

// ---------------------------------------------------------------------------
// Reading
//
// The walk follows the stored order layer by layer: channels with bytes left
// take turns in index order, each moving min(chunk, bytes left). Runs of whole
// cycles, in which every channel still taking turns moves its full chunk, are
// handed to the visitor in one call; the cycle in which some channel runs out
// goes turn by turn. Each such cycle drops at least one channel, so the work
// stays linear in the data walked, whatever the table says.
//
// Visitor:
//   bool SkipLayer(u16 l): the layer can be passed over by its total;
//   bool Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n);
//   bool Piece(u32 channel, u64 at, u32 length).
// Offsets count from the source's position at the start; pieces are clipped
// at end; false from the visitor ends the walk.

template <typename Visitor>
void CLayerInterleaver::Walk(u64 end, Visitor& v) {
  if (records_ == nullptr) return;
  u64 pos = 0;
  for (u16 l = 0; l < layer_count_; ++l) {
    if (pos >= end) return;
    u32 count = 0;
    u64 total = 0;
    for (u32 c = 0; c < channel_count_; ++c) {
      const auto& e = records_[c].layers[l];
      if (e.bytes_left == 0) continue;
      if (e.chunk == 0) return;  // damaged table: the data end here
      active_[count++] = c;
      total += e.bytes_left;
    }
    if (v.SkipLayer(l)) {
      pos += total;
      continue;
    }
    while (count > 0) {
      if (pos >= end) return;
      u64 cycles = ~u64{0};
      u64 stride = 0;
      for (u32 i = 0; i < count; ++i) {
        const auto& e = records_[active_[i]].layers[l];
        cycles = std::min<u64>(cycles, e.bytes_left / e.chunk);
        stride += e.chunk;
      }
      if (cycles > 0) {
        cycles = std::min<u64>(cycles, (end - pos) / stride + 1);
        if (!v.Run(l, pos, stride, cycles, active_, count)) return;
        for (u32 i = 0; i < count; ++i) {
          auto& e = records_[active_[i]].layers[l];
          e.bytes_left -= static_cast<u32>(cycles * e.chunk);
        }
        pos += cycles * stride;
        continue;
      }
      u32 kept = 0;
      for (u32 i = 0; i < count; ++i) {
        auto& e = records_[active_[i]].layers[l];
        const u32 n = std::min(e.chunk, e.bytes_left);
        e.bytes_left -= n;
        if (pos >= end) return;
        const u32 len = static_cast<u32>(std::min<u64>(n, end - pos));
        if (!v.Piece(active_[i], pos, len)) return;
        pos += n;
        if (e.bytes_left != 0) active_[kept++] = active_[i];
      }
      count = kept;
    }
  }
}

namespace {

// Offset of channel c within one cycle of a run, or false when c takes no
// turn in it.
bool OffsetInCycle(const ChannelLayerRecord* records, u16 l, const u32* active,
                   u32 n, u32 c, u64* before) {
  u64 sum = 0;
  for (u32 i = 0; i < n; ++i) {
    if (active[i] == c) {
      *before = sum;
      return true;
    }
    sum += records[active[i]].layers[l].chunk;
  }
  return false;
}

// Bytes of a channel at offset `first` in each of `cycles` cycles of stride
// bytes from `at`, that lie before end.
u64 BytesBefore(u64 end, u64 at, u64 stride, u64 cycles, u64 first, u32 chunk) {
  if (end <= at) return 0;
  const u64 avail = end - at;
  const u64 full = avail / stride;
  if (full >= cycles) return cycles * chunk;
  const u64 rem = avail % stride;
  return full * chunk + (rem > first ? std::min<u64>(rem - first, chunk) : 0);
}

struct ChannelVisitor {
  const ChannelLayerRecord* records;
  u32 channel;
  u64 end;
  u32 limit;
  ByteMover* mover;

  bool SkipLayer(u16 l) { return records[channel].layers[l].bytes_left == 0; }
  bool Take(u64 at, u32 length) {
    const u32 n = std::min(length, limit);
    if (!mover->Move(at, n)) return false;
    limit -= n;
    return limit != 0;
  }
  bool Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n) {
    u64 before = 0;
    if (!OffsetInCycle(records, l, active, n, channel, &before)) return true;
    const u32 chunk = records[channel].layers[l].chunk;
    u64 i = 0;
    // Whole cycles inside the data and the limit, read and written in place.
    const u64 whole = std::min<u64>({cycles, end > at ? (end - at) / stride : 0, limit / chunk});
    const u8* src = mover->data();
    u8* dst = src != nullptr && whole != 0 ? mover->Reserve(static_cast<u32>(whole * chunk)) : nullptr;
    if (dst != nullptr) {
      src += at + before;
      // The pieces lie a stride apart, each usually in a cache line of its
      // own: fetch a few strides ahead. Leading pieces are copied rounded up
      // while both the data and the pieces that follow cover the excess.
      u64 fast = RoundedCycles(whole, chunk);
      const u64 reach = before + Rounded16(chunk);
      fast = std::min<u64>(fast, end > at && end - at >= reach ? (end - at - reach) / stride + 1 : 0);
      for (; i < fast; ++i, src += stride, dst += chunk) {
        if (i + 16 < whole) __builtin_prefetch(src + 16 * stride);
        CopyRounded(dst, src, chunk);
      }
      for (; i < whole; ++i, src += stride, dst += chunk) {
        if (i + 16 < whole) __builtin_prefetch(src + 16 * stride);
        CopyPiece(dst, src, chunk);
      }
      limit -= static_cast<u32>(whole * chunk);
      if (limit == 0) return false;
    }
    for (; i < cycles; ++i) {
      const u64 p = at + before + i * stride;
      if (p >= end) return false;
      if (!Take(p, static_cast<u32>(std::min<u64>(chunk, end - p)))) return false;
    }
    return true;
  }
  bool Piece(u32 c, u64 at, u32 length) {
    if (c != channel || length == 0) return true;
    return Take(at, length);
  }
};

struct MeasureVisitor {
  const ChannelLayerRecord* records;
  u64 end;
  u64* counts;

  bool SkipLayer(u16) { return false; }
  bool Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n) {
    u64 first = 0;
    for (u32 i = 0; i < n; ++i) {
      const u32 chunk = records[active[i]].layers[l].chunk;
      counts[active[i]] += BytesBefore(end, at, stride, cycles, first, chunk);
      first += chunk;
    }
    return true;
  }
  bool Piece(u32 c, u64, u32 length) {
    counts[c] += length;
    return true;
  }
};

struct SinksVisitor {
  CByteStream* source;
  u64 base;
  const u8* data;
  CByteStream* const* sinks;
  u64 end;
  Status status;

  bool SkipLayer(u16) { return false; }
  bool Piece(u32 c, u64 at, u32 length) {
    if (length == 0) return true;
    u32 n = length;
    if (data != nullptr) {
      status = sinks[c]->Write(data + base + at, &n);
    } else {
      source->position = static_cast<u32>(base + at);
      status = sinks[c]->CopyFrom(source, &n);
    }
    return status.ok();
  }
  bool Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n);
  const ChannelLayerRecord* records;
};

bool SinksVisitor::Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n) {
  for (u64 i = 0; i < cycles; ++i) {
    u64 p = at + i * stride;
    for (u32 k = 0; k < n; ++k) {
      if (p >= end) return false;
      const u32 chunk = records[active[k]].layers[l].chunk;
      if (!Piece(active[k], p, static_cast<u32>(std::min<u64>(chunk, end - p)))) return false;
      p += chunk;
    }
  }
  return true;
}

// Writes straight into one block that holds every channel back to back.
struct BlockVisitor {
  const ChannelLayerRecord* records;
  const u8* data;  // source bytes from the walk's start
  u8* out;
  u32* cursor;       // next byte of each channel in out
  const u32* limit;  // first byte past each channel in out
  u64 end;

  bool SkipLayer(u16) { return false; }
  bool Piece(u32 c, u64 at, u32 length) {
    const u32 n = std::min(length, limit[c] - cursor[c]);
    CopyPiece(out + cursor[c], data + at, n);
    cursor[c] += n;
    return true;
  }
  u8** dst;    // work arrays of the channel count
  u32* chunks;

  bool Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n) {
    u64 i = 0;
    // Whole cycles inside the data, copied from the source in order; then
    // the cycle the data end in.
    u64 whole = std::min<u64>(cycles, end > at ? (end - at) / stride : 0);
    for (u32 k = 0; k < n; ++k) {
      const u32 c = active[k];
      chunks[k] = records[c].layers[l].chunk;
      dst[k] = out + cursor[c];
      if (static_cast<u64>(limit[c] - cursor[c]) < whole * chunks[k]) whole = 0;  // never past a channel's room
    }
    const u8* src = data + at;
    u8** __restrict d = dst;
    const u32* __restrict ch = chunks;
    bool all16 = true;
    for (u32 k = 0; k < n; ++k) all16 = all16 && ch[k] == 16;
    if (all16) {
      // Channels of equal size: the usual case, one 16-byte move each.
      for (; i < whole; ++i) {
        for (u32 k = 0; k < n; ++k) {
          u8* p = d[k];
          std::memcpy(p, src, 16);
          d[k] = p + 16;
          src += 16;
        }
      }
    }
    // Leading cycles copy every piece rounded up (see RoundedCycles).
    u64 fast = whole;
    for (u32 k = 0; k < n; ++k) fast = std::min(fast, RoundedCycles(whole, ch[k]));
    u64 reach_all = 0, sum = 0;
    for (u32 k = 0; k < n; ++k) {
      reach_all = std::max<u64>(reach_all, sum + Rounded16(ch[k]));
      sum += ch[k];
    }
    fast = std::min<u64>(fast, end > at && end - at >= reach_all ? (end - at - reach_all) / stride + 1 : 0);
    for (; i < fast; ++i) {
      for (u32 k = 0; k < n; ++k) {
        u8* p = d[k];
        const u32 c = ch[k];
        CopyRounded(p, src, c);
        d[k] = p + c;
        src += c;
      }
    }
    for (; i < whole; ++i) {
      for (u32 k = 0; k < n; ++k) {
        u8* p = d[k];
        const u32 c = ch[k];
        CopyPiece(p, src, c);
        d[k] = p + c;
        src += c;
      }
    }
    for (u32 k = 0; k < n; ++k) cursor[active[k]] += static_cast<u32>(whole * chunks[k]);
    for (; i < cycles; ++i) {
      u64 p = at + i * stride;
      for (u32 k = 0; k < n; ++k) {
        if (p >= end) return false;
        const u32 chunk = records[active[k]].layers[l].chunk;
        Piece(active[k], p, static_cast<u32>(std::min<u64>(chunk, end - p)));
        p += chunk;
      }
    }
    return true;
  }
};

// Several neighbouring channels at once, each into its own block.
struct GroupVisitor {
  const ChannelLayerRecord* records;
  u32 first, count;
  u64 end;
  const u8* data;  // source bytes from the walk's start
  u8* dst[CLayerInterleaver::kGroup];
  u8* dst_end[CLayerInterleaver::kGroup];

  bool Mine(u32 c) const { return c >= first && c - first < count; }
  bool SkipLayer(u16 l) {
    for (u32 w = 0; w < count; ++w)
      if (records[first + w].layers[l].bytes_left != 0) return false;
    return true;
  }
  bool Piece(u32 c, u64 at, u32 length) {
    if (!Mine(c)) return true;
    const u32 w = c - first;
    const u32 n = static_cast<u32>(std::min<std::ptrdiff_t>(length, dst_end[w] - dst[w]));
    CopyPiece(dst[w], data + at, n);
    dst[w] += n;
    return true;
  }
  bool Run(u16 l, u64 at, u64 stride, u64 cycles, const u32* active, u32 n) {
    u32 which[CLayerInterleaver::kGroup];
    u64 before[CLayerInterleaver::kGroup];
    u32 chunk[CLayerInterleaver::kGroup];
    u32 m = 0;
    u64 sum = 0;
    for (u32 i = 0; i < n; ++i) {
      const u32 c = active[i];
      const u32 ch = records[c].layers[l].chunk;
      if (Mine(c)) {
        which[m] = c - first;
        before[m] = sum;
        chunk[m] = ch;
        ++m;
      }
      sum += ch;
    }
    if (m == 0) return true;
    u64 whole = std::min<u64>(cycles, end > at ? (end - at) / stride : 0);
    for (u32 j = 0; j < m; ++j)
      if (static_cast<u64>(dst_end[which[j]] - dst[which[j]]) < whole * chunk[j]) whole = 0;
    u64 i = 0;
    const u8* src = data + at;
    // The group's pieces of a cycle lie side by side: fetch their cache
    // lines a few cycles ahead.
    const u64 span = before[m - 1] + chunk[m - 1] - before[0];
    // Leading cycles copy every piece rounded up (see RoundedCycles).
    u64 fast = whole;
    u64 reach = 0;
    for (u32 j = 0; j < m; ++j) {
      fast = std::min(fast, RoundedCycles(whole, chunk[j]));
      reach = std::max<u64>(reach, before[j] + Rounded16(chunk[j]));
    }
    fast = std::min<u64>(fast, end > at && end - at >= reach ? (end - at - reach) / stride + 1 : 0);
    for (; i < fast; ++i, src += stride) {
      if (i + 8 < whole)
        for (u64 o = 0; o < span + 63; o += 64) __builtin_prefetch(src + 8 * stride + before[0] + o);
      for (u32 j = 0; j < m; ++j) {
        u8*& d = dst[which[j]];
        CopyRounded(d, src + before[j], chunk[j]);
        d += chunk[j];
      }
    }
    for (; i < whole; ++i, src += stride) {
      if (i + 8 < whole)
        for (u64 o = 0; o < span + 63; o += 64) __builtin_prefetch(src + 8 * stride + before[0] + o);
      for (u32 j = 0; j < m; ++j) {
        u8*& d = dst[which[j]];
        CopyPiece(d, src + before[j], chunk[j]);
        d += chunk[j];
      }
    }
    for (; i < cycles; ++i) {
      const u64 p = at + i * stride;
      for (u32 j = 0; j < m; ++j) {
        const u64 q = p + before[j];
        if (q >= end) return false;
        Piece(which[j] + first, q, static_cast<u32>(std::min<u64>(chunk[j], end - q)));
      }
    }
    return true;
  }
};

u64 Available(const CByteStream* s) { return s->position < s->end ? s->end - s->position : 0; }

}  // namespace

Status CLayerInterleaver::ReadInterleaved(CByteStream* const sinks[]) {
  for (u32 c = 0; c < channel_count_; ++c) {
    sinks[c]->end = 0;
    sinks[c]->position = 0;
    sinks[c]->status = 0;
  }
  if (source_ == nullptr) return kStatusOk;
  SinksVisitor v{source_, source_->position, nullptr, sinks, Available(source_), {}, records_};
  if (auto* m = dynamic_cast<CMemoryStream*>(source_)) v.data = m->data();
  const u32 base = source_->position;
  Walk(v.end, v);
  source_->position = static_cast<u32>(std::min<u64>(base, source_->end));
  return v.status;
}

Status CLayerInterleaver::ReadChannel(u32 channel, CByteStream* sink, u32 limit) {
  sink->position = 0;
  if (source_ == nullptr || channel >= channel_count_ || records_ == nullptr) return kStatusOk;
  const u32 base = source_->position;
  ByteMover mover(source_, base, sink);
  ChannelVisitor v{records_, channel, Available(source_), limit == 0 ? 0xFFFFFFFFu : limit, &mover};
  Walk(v.end, v);
  Status s = mover.Finish();
  source_->position = std::min(base, source_->end);
  return s;
}

Status CLayerInterleaver::MeasureChannels(u32 window, u32 counts[]) {
  for (u32 c = 0; c < channel_count_; ++c) counts[c] = 0;
  if (records_ == nullptr || channel_count_ == 0) return kStatusOk;
  u64* wide = NewArray<u64>(channel_count_);
  if (wide == nullptr) return kStatusOutOfMemory;
  MeasureVisitor v{records_, window, wide};
  Walk(window, v);
  for (u32 c = 0; c < channel_count_; ++c)
    counts[c] = static_cast<u32>(std::min<u64>(wide[c], 0xFFFFFFFFu));
  delete[] wide;
  return kStatusOk;
}

Status CLayerInterleaver::MeasureMaxChannel(u32* max) {
  *max = 0;
  if (source_ == nullptr || channel_count_ == 0) return kStatusOk;
  u32* counts = NewArray<u32>(channel_count_);
  if (counts == nullptr) return kStatusOutOfMemory;
  Status s = MeasureChannels(static_cast<u32>(Available(source_)), counts);
  for (u32 c = 0; c < channel_count_; ++c) *max = std::max(*max, counts[c]);
  delete[] counts;
  return s;
}

Status CLayerInterleaver::ReadChannels(u32 first, u32 count, CMemoryStream* const* sinks) {
  auto* m = dynamic_cast<CMemoryStream*>(source_);
  if (m == nullptr || records_ == nullptr || count == 0 || count > kGroup || first >= channel_count_ ||
      count > channel_count_ - first)
    return kStatusBadData;
  const u32 base = source_->position;
  GroupVisitor v{records_, first, count, Available(source_), m->data() + base, {}, {}};
  for (u32 w = 0; w < count; ++w) {
    v.dst[w] = sinks[w]->data();
    v.dst_end[w] = sinks[w]->data() + sinks[w]->Capacity();
  }
  Walk(v.end, v);
  for (u32 w = 0; w < count; ++w) {
    sinks[w]->position = 0;
    sinks[w]->end = static_cast<u32>(v.dst[w] - sinks[w]->data());
  }
  source_->position = std::min(base, source_->end);
  return kStatusOk;
}

Status CLayerInterleaver::ReadAllInto(u8* out, const u32* starts) {
  if (source_ == nullptr || records_ == nullptr || channel_count_ == 0) return kStatusOk;
  u32* cursor = NewArray<u32>(channel_count_);
  u8** dst = NewArray<u8*>(channel_count_);
  u32* chunks = NewArray<u32>(channel_count_);
  if (cursor == nullptr || dst == nullptr || chunks == nullptr) {
    delete[] cursor;
    delete[] dst;
    delete[] chunks;
    return kStatusOutOfMemory;
  }
  for (u32 c = 0; c < channel_count_; ++c) cursor[c] = starts[c];
  const u32 base = source_->position;
  const u64 end = Available(source_);
  Status s = kStatusOk;
  if (auto* m = dynamic_cast<CMemoryStream*>(source_)) {
    BlockVisitor v{records_, m->data() + base, out, cursor, starts + 1, end, dst, chunks};
    Walk(end, v);
  } else {
    // A source in pages: copy it into one block first.
    u8* copy = NewArray<u8>(static_cast<std::size_t>(end));
    if (copy == nullptr) {
      s = kStatusOutOfMemory;
    } else {
      u32 n = static_cast<u32>(end);
      s = source_->Read(copy, &n);
      if (s.ok()) {
        BlockVisitor v{records_, copy, out, cursor, starts + 1, end, dst, chunks};
        Walk(end, v);
      }
      delete[] copy;
    }
  }
  // Bytes of a channel's room that the data did not fill (only where
  // damaged tables make the walk end early) read as zeros.
  for (u32 c = 0; s.ok() && c < channel_count_; ++c)
    if (cursor[c] < starts[c + 1]) std::memset(out + cursor[c], 0, starts[c + 1] - cursor[c]);
  source_->position = std::min(base, source_->end);
  delete[] cursor;
  delete[] dst;
  delete[] chunks;
  return s;
}

}  // namespace vx

/*
 * Moves the coded bytes of an image's channels between blocks and byte streams, and tracks which
 * block must delete the stream. Load and MakeOwnCopy give a block a stream of its own, Assign only
 * borrows another block's, and Release deletes just what is owned. A lender therefore has to keep
 * its stream for as long as a borrower uses it.
 */
#include "imagemodel/channel_data_block.h"

#include "imagemodel/alloc.h"

namespace vx {

void ChannelDataBlock::Clear() {
  kind = 0;
  count = 0;
  owns = 0;
  stream = nullptr;
}

void ChannelDataBlock::Release() {
  if (!owns) return;
  delete stream;
  stream = nullptr;
  owns = 0;
}

void ChannelDataBlock::Assign(const ChannelDataBlock& other) {
  if (&other == this) return;
  kind = other.kind;
  count = other.count;
  // Entries past the new count keep this block's old values; Differs, GetSizes and Total stop at
  // the count and do not read them.
  for (u32 c = 0; c < kMaxChannels; ++c) sizes[c] = c < count ? other.sizes[c] : sizes[c];
  Release();
  stream = other.stream;
  owns = 0;
}

u32 ChannelDataBlock::Differs(const ChannelDataBlock& other) const {
  if (kind != other.kind || count != other.count) return 1;
  for (u32 c = 0; c < count && c < kMaxChannels; ++c)
    if (sizes[c] != other.sizes[c]) return 1;
  return 0;
}

void ChannelDataBlock::GetSizes(u32* out) const {
  for (u32 c = 0; c < count && c < kMaxChannels; ++c) out[c] = sizes[c];
}

bool ChannelDataBlock::Total(u32* total) const {
  u32 sum = 0;
  for (u32 c = 0; c < count && c < kMaxChannels; ++c)
    if (!CheckedAdd(sum, sizes[c], &sum)) return false;
  *total = sum;
  return true;
}

Status ChannelDataBlock::WriteTo(CByteStream* target) {
  if (target == nullptr || count > kMaxChannels) return kStatusBadData;
  u32 total = 0;
  if (!Total(&total)) return kStatusOverflow;
  if (stream == nullptr) return total == 0 ? kStatusOk : kStatusReadPastEnd;
  // Rewinding makes the append begin at the first channel, wherever an earlier reader left the
  // shared position.
  stream->position = 0;
  u32 n = total;
  const Status s = target->CopyFrom(stream, &n);
  if (s.failed()) return s;
  // The block's stream held less than its sizes promise.
  return n < total ? kStatusReadPastEnd : kStatusOk;
}

Status ChannelDataBlock::Load(const u32* new_sizes, CByteStream* source) {
  if (count > kMaxChannels || new_sizes == nullptr || source == nullptr) return kStatusBadData;
  u32 total = 0;
  for (u32 c = 0; c < count; ++c)
    if (!CheckedAdd(total, new_sizes[c], &total)) return kStatusOverflow;
  // All steps that can fail work on a separate stream, so sizes and stream change together only
  // after success.
  CMemoryStream* copy = New<CMemoryStream>();
  if (copy == nullptr) return kStatusOutOfMemory;
  Status s = copy->Allocate(total);
  if (s.ok()) {
    u32 n = total;
    s = copy->CopyFrom(source, &n);
  }
  if (s.failed()) {
    delete copy;
    return s;
  }
  for (u32 c = 0; c < count; ++c) sizes[c] = new_sizes[c];
  Release();
  stream = copy;
  owns = 1;
  return kStatusOk;
}

Status ChannelDataBlock::MakeOwnCopy() {
  if (stream == nullptr) return kStatusOk;
  u32 total = 0;
  if (!Total(&total)) return kStatusOverflow;
  CMemoryStream* copy = New<CMemoryStream>();
  if (copy == nullptr) return kStatusOutOfMemory;
  Status s = copy->Allocate(total);
  // The old stream is the source here, so it may be released only after this copy succeeds.
  if (s.ok()) s = copy->AssignFrom(stream);
  if (s.failed()) {
    delete copy;
    return s;
  }
  Release();
  stream = copy;
  owns = 1;
  return kStatusOk;
}

}  // namespace vx

/*
 * Maps handle values to objects through a fixed table of slots, so a caller's value is compared
 * before any pointer is followed. Registering claims the lowest free slot and publishes a value
 * built from its index and a generation; checking compares value, tag and open flag; destroying
 * withdraws the value, deletes the object and only then frees the slot.
 */
#include "engine/api/handles.h"

#include <atomic>

namespace vx {
namespace {

// 12 bits give 4096 slots and leave 20 for the generation.
constexpr u32 kIndexBits = 12;
constexpr u32 kSlotCount = 1u << kIndexBits;
constexpr u32 kIndexMask = kSlotCount - 1;
constexpr u32 kGenerationLimit = 1u << (32 - kIndexBits);
constexpr u32 kHandleMask = 0x6B3D91A5;

struct Slot {
  // The object while the slot is taken; claimed by compare-and-swap.
  std::atomic<CCodecHandle*> object{nullptr};
  // The handle value that names the live object; 0 while none does.
  std::atomic<u32> value{0};
  // Bumped for every object the slot holds (touched by the slot's owner).
  u32 generation = 0;
};

Slot g_slots[kSlotCount];
std::atomic<u32> g_limit{kSlotCount};
std::atomic<u32> g_live{0};

// Slot 0 in generation 1 gives 0x1000 ^ 0x6B3D91A5 = 0x6B3D81A5. A second XOR brings the index
// back.
u32 Encode(u32 index, u32 generation) { return ((generation << kIndexBits) | index) ^ kHandleMask; }

}  // namespace

CCodecHandle::~CCodecHandle() {
  open_flag_ = 0;
  tag_ = 0;
}

CodecError RegisterHandle(CCodecHandle* object, CodecHandle* out) {
  const u32 limit = g_limit.load(std::memory_order_relaxed);
  for (u32 i = 0; i < limit; ++i) {
    Slot& s = g_slots[i];
    CCodecHandle* expected = nullptr;
    if (!s.object.compare_exchange_strong(expected, object, std::memory_order_acq_rel)) continue;
    u32 value = 0;
    // One pair of index and generation equals the mask and would encode to 0, the mark of an empty
    // slot, so that generation is skipped.
    do {
      s.generation = (s.generation + 1) % kGenerationLimit;
      value = Encode(i, s.generation);
    } while (value == 0);
    object->open_flag_ = 1;
    s.value.store(value, std::memory_order_release);
    g_live.fetch_add(1, std::memory_order_relaxed);
    *out = value;
    return kCodecOk;
  }
  return kCodecErrOutOfMemory;
}

CCodecHandle* CheckHandle(CodecHandle handle, u32 tag) {
  // A free slot also holds 0, so without this test a zero handle would pass the comparison below.
  if (handle == 0) return nullptr;
  const Slot& s = g_slots[(handle ^ kHandleMask) & kIndexMask];
  if (s.value.load(std::memory_order_acquire) != handle) return nullptr;
  CCodecHandle* o = s.object.load(std::memory_order_acquire);
  if (o == nullptr || o->tag() != tag || o->open_flag() == 0) return nullptr;
  return o;
}

CodecError DestroyHandle(CodecHandle handle, u32 tag) {
  CCodecHandle* o = CheckHandle(handle, tag);
  if (o == nullptr) return kCodecErrBadHandle;
  Slot& s = g_slots[(handle ^ kHandleMask) & kIndexMask];
  u32 expected = handle;
  // Only one of two racing destroys wins the slot's value.
  if (!s.value.compare_exchange_strong(expected, 0, std::memory_order_acq_rel)) return kCodecErrBadHandle;
  o->open_flag_ = 0;
  delete o;
  // Cleared last, so no new object can claim the slot while the old one is being deleted.
  s.object.store(nullptr, std::memory_order_release);
  g_live.fetch_sub(1, std::memory_order_relaxed);
  return kCodecOk;
}

u32 LiveHandleCountForTesting() { return g_live.load(std::memory_order_relaxed); }

void SetHandleLimitForTesting(u32 slots) {
  g_limit.store(slots == 0 || slots > kSlotCount ? kSlotCount : slots, std::memory_order_relaxed);
}

}  // namespace vx

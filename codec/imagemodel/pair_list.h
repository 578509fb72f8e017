// A sorted list of unique (key, value) pairs of 16-bit numbers that maps
// keys to values and back by piecewise-linear interpolation.
#pragma once

#include "imagemodel/types.h"

namespace vx {

// Position or item not found, or fewer than two pairs for a mapping.
inline constexpr u32 kStatusPairNotFound = 51;
// A pair whose key or value is already stored with another partner.
inline constexpr u32 kStatusPairConflict = 52;

class CPairList {
 public:
  CPairList() = default;
  CPairList(const CPairList&) = delete;
  CPairList& operator=(const CPairList&) = delete;
  ~CPairList() { Clear(); }

  void Clear();
  // 0 also when the very pair is already stored; 52 when its key or value
  // is stored with another partner; 1 out of memory (list unchanged).
  Status Insert(u16 key, u16 value);
  // 51 when position >= count.
  Status RemoveAt(u32 position);
  // 51 when no pair has the key / value.
  Status RemoveByKey(u16 key);
  Status RemoveByValue(u16 value);
  // Position 0 holds the smallest key. 51 when position >= count.
  Status GetAt(u32 position, u16& key, u16& value) const;

  // The exact pair's partner, else interpolated between the nearest pairs
  // below and above, or extrapolated from the two nearest on one side and
  // clamped to 0..65535. 51 (value not written) with fewer than two pairs or
  // when a table whose values do not rise with its keys lacks a neighbour.
  Status ValueOfKey(const u16& key, u16& value) const;
  Status KeyOfValue(const u16& value, u16& key) const;

  u32 count() const { return count_; }

 private:
  struct Node {
    u16 key;
    u16 value;
    Node* next;
  };

  const Node* FindByKey(u16 k) const;
  const Node* FindByValue(u16 v) const;
  const Node* FindLastKeyBelow(u16 k) const;
  const Node* FindFirstKeyAbove(u16 k) const;
  const Node* FindLastValueBelow(u16 v) const;
  const Node* FindFirstValueAbove(u16 v) const;
  // Unlinks and frees the node after prev (the head when prev is null).
  void Unlink(Node* prev);

  u32 count_ = 0;
  Node* head_ = nullptr;
};

}  // namespace vx

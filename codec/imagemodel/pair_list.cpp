/*
 * Keeps the pairs in a singly linked list sorted by key, with both keys and values unique. Insert
 * enforces these two rules, and the lookups lean on them: neighbour searches may stop early, and
 * differences used as divisors are never zero. ValueOfKey and KeyOfValue mirror each other: an
 * exact hit first, then interpolation between two neighbours, then extrapolation from two pairs on
 * one side. Values need not rise with keys, so the searches by value can come back without a
 * neighbour.
 */
#include "imagemodel/pair_list.h"

#include <cmath>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

// base + trunc((num / den) x factor), the floating-point steps in this
// order: divide, multiply, truncate; then the integer add.
i64 Step(i32 base, i32 num, i32 den, i32 factor, bool subtract) {
  // With pairs (0, 0) and (100, 50), key 99 gives 0.99 x 50 = 49.5, truncated to 49. Truncation
  // acts on the offset, towards zero, so the result leans to the base on rising and falling
  // segments alike.
  const double q = static_cast<double>(num) / static_cast<double>(den);
  // An i64 is needed: a slope of 65535 times a distance near 65535 is about 4.29 billion, beyond
  // an i32.
  const i64 t = static_cast<i64>(std::trunc(q * static_cast<double>(factor)));
  return subtract ? base - t : base + t;
}

// Clamping must precede the narrowing: 70000 becomes 65535, where the bare cast would wrap it to
// 4464.
u16 ClampU16(i64 v) { return static_cast<u16>(v < 0 ? 0 : v > 65535 ? 65535 : v); }

}  // namespace

void CPairList::Clear() {
  while (head_ != nullptr) Unlink(nullptr);
}

// The caller guarantees that a node follows prev, or that the list is not empty when prev is null;
// nothing is checked here.
void CPairList::Unlink(Node* prev) {
  Node* n = prev ? prev->next : head_;
  if (prev) {
    prev->next = n->next;
  } else {
    head_ = n->next;
  }
  delete n;
  --count_;
}

Status CPairList::Insert(u16 key, u16 value) {
  // Checking both sides keeps keys and values unique. A hit with the same partner counts as
  // success and adds nothing.
  if (const Node* n = FindByValue(value)) return n->key == key ? kStatusOk : kStatusPairConflict;
  if (const Node* n = FindByKey(key)) return n->value == value ? kStatusOk : kStatusPairConflict;
  Node* node = New<Node>(Node{key, value, nullptr});
  // Allocation comes before any link is touched, so a failure leaves list and count as they were.
  if (node == nullptr) return kStatusOutOfMemory;
  Node* prev = nullptr;
  for (Node* n = head_; n != nullptr && n->key < key; n = n->next) prev = n;
  if (prev) {
    node->next = prev->next;
    prev->next = node;
  } else {
    node->next = head_;
    head_ = node;
  }
  ++count_;
  return kStatusOk;
}

Status CPairList::RemoveAt(u32 position) {
  if (position >= count_) return kStatusPairNotFound;
  Node* prev = nullptr;
  // Stops on the node before the wanted one: position 0 leaves prev null for the head, position 2
  // takes two steps and ends on node 1.
  for (u32 i = 0; i < position; ++i) prev = prev ? prev->next : head_;
  Unlink(prev);
  return kStatusOk;
}

Status CPairList::RemoveByKey(u16 key) {
  Node* prev = nullptr;
  for (Node* n = head_; n != nullptr; prev = n, n = n->next) {
    if (n->key == key) {
      Unlink(prev);
      return kStatusOk;
    }
  }
  return kStatusPairNotFound;
}

Status CPairList::RemoveByValue(u16 value) {
  Node* prev = nullptr;
  for (Node* n = head_; n != nullptr; prev = n, n = n->next) {
    if (n->value == value) {
      Unlink(prev);
      return kStatusOk;
    }
  }
  return kStatusPairNotFound;
}

Status CPairList::GetAt(u32 position, u16& key, u16& value) const {
  if (position >= count_) return kStatusPairNotFound;
  const Node* n = head_;
  for (u32 i = 0; i < position; ++i) n = n->next;
  key = n->key;
  value = n->value;
  return kStatusOk;
}

const CPairList::Node* CPairList::FindByKey(u16 k) const {
  for (const Node* n = head_; n != nullptr; n = n->next)
    if (n->key == k) return n;
  return nullptr;
}

// Unlike keys, values have no guaranteed order, so a miss is certain only after the whole list.
const CPairList::Node* CPairList::FindByValue(u16 v) const {
  for (const Node* n = head_; n != nullptr; n = n->next)
    if (n->value == v) return n;
  return nullptr;
}

const CPairList::Node* CPairList::FindLastKeyBelow(u16 k) const {
  const Node* found = nullptr;
  for (const Node* n = head_; n != nullptr && n->key < k; n = n->next) found = n;
  return found;
}

const CPairList::Node* CPairList::FindFirstKeyAbove(u16 k) const {
  for (const Node* n = head_; n != nullptr; n = n->next)
    if (n->key > k) return n;
  return nullptr;
}

// Walks only the leading run of values below v. With values 50, 10, 30 and v = 20 the first node
// already ends the walk and the result is null, although 10 follows.
const CPairList::Node* CPairList::FindLastValueBelow(u16 v) const {
  const Node* found = nullptr;
  for (const Node* n = head_; n != nullptr && n->value < v; n = n->next) found = n;
  return found;
}

// Takes the first match in key order, which is the nearest value only when values rise with keys.
const CPairList::Node* CPairList::FindFirstValueAbove(u16 v) const {
  for (const Node* n = head_; n != nullptr; n = n->next)
    if (n->value > v) return n;
  return nullptr;
}

Status CPairList::ValueOfKey(const u16& key, u16& value) const {
  if (count_ < 2) return kStatusPairNotFound;
  if (const Node* n = FindByKey(key)) {
    value = n->value;
    return kStatusOk;
  }
  const i32 k = key;
  const Node* lo = FindLastKeyBelow(key);
  const Node* hi = FindFirstKeyAbove(key);
  if (lo && hi) {
    // The quotient lies strictly between 0 and 1, so the result stays within the two neighbours'
    // values and needs no clamp.
    value = static_cast<u16>(Step(lo->value, k - lo->key, hi->key - lo->key, hi->value - lo->value,
                                  false));
    return kStatusOk;
  }
  if (lo) {
    const Node* p = FindLastKeyBelow(lo->key);
    if (p == nullptr) return kStatusPairNotFound;
    // Extends the slope of the last two pairs: for (0, 0), (100, 50) and key 300, 50 / 100 x 200 =
    // 100 is added to 50, giving 150.
    value = ClampU16(Step(lo->value, lo->value - p->value, lo->key - p->key, k - lo->key, false));
    return kStatusOk;
  }
  if (hi) {
    const Node* q = FindFirstKeyAbove(hi->key);
    if (q == nullptr) return kStatusPairNotFound;
    // Runs backwards from the first pair, hence the subtraction: for (10, 0), (20, 50) and key 0,
    // 50 / 10 x 10 = 50 is taken from 0, and -50 clamps to 0.
    value = ClampU16(Step(hi->value, q->value - hi->value, q->key - hi->key, hi->key - k, true));
    return kStatusOk;
  }
  return kStatusPairNotFound;
}

Status CPairList::KeyOfValue(const u16& value, u16& key) const {
  if (count_ < 2) return kStatusPairNotFound;
  if (const Node* n = FindByValue(value)) {
    key = n->key;
    return kStatusOk;
  }
  const i32 v = value;
  const Node* lo = FindLastValueBelow(value);
  const Node* hi = FindFirstValueAbove(value);
  // lo->value < v < hi->value, so no quotient below divides by zero.
  if (lo && hi) {
    key = static_cast<u16>(Step(lo->key, v - lo->value, hi->value - lo->value, hi->key - lo->key,
                                false));
    return kStatusOk;
  }
  if (lo) {
    const Node* p = FindLastValueBelow(lo->value);
    // Null arises when the list does not begin below lo's value: values 50, 10, 30 asked for 60
    // give lo = 30, but the leading 50 stops the second search.
    if (p == nullptr) return kStatusPairNotFound;
    key = ClampU16(Step(lo->key, lo->key - p->key, lo->value - p->value, v - lo->value, false));
    return kStatusOk;
  }
  if (hi) {
    const Node* q = FindFirstValueAbove(hi->value);
    if (q == nullptr) return kStatusPairNotFound;
    key = ClampU16(Step(hi->key, q->key - hi->key, q->value - hi->value, hi->value - v, true));
    return kStatusOk;
  }
  return kStatusPairNotFound;
}

}  // namespace vx

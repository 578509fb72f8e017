/*
 * Derives palette colours from image pixels with a tree whose leaves stand for groups of similar
 * values. AddView sends each value down the tree and sums it in a leaf, and whenever there are
 * more leaves than the colour count allows, the tree is merged from the bottom. BuildPalette then
 * writes the leaf means into the reserved entries. SetColorCount must come before the pixels,
 * because with a limit of zero the first value merges everything into the root. CreateQuantizer
 * chooses a grey or a colour tree by mode.
 */
#include "imagemodel/quantizer.h"

#include "imagemodel/alloc.h"
#include "imagemodel/conversion_rules.h"
#include "imagemodel/converter_walk.h"
#include "imagemodel/pixel_converter.h"

namespace vx {
namespace {

using convert_internal::Load;

class CNullQuantizer final : public CQuantizer {
 public:
  constexpr CNullQuantizer() : CQuantizer(0) {}
  Status AddView(const ImageView&) override { return kStatusOk; }
  void SetColorCount(u16) override {}
  void SetSourcePalette(const Palette*) override {}
  void Reset() override {}
  Status AddImage(const ImageView&) override { return kStatusOk; }
  Status BuildPalette(Palette&) override { return kStatusOk; }
};

constinit CNullQuantizer g_null_quantizer;

// Quad tree: one 8-bit value, two bits a level, leaves at level 4.
struct QuadShape {
  static constexpr int kChildren = 4;
  static constexpr int kComponents = 1;
  static constexpr u16 kLeafLevel = 4;
  // Level 0 takes bits 7 and 6, level 3 takes bits 1 and 0. The value 0xB4 goes through the
  // children 2, 3, 1 and 0. Level 4 has no bits left, and its nodes are always leaves.
  static u32 Child(const u32* v, u16 level) { return (v[0] >> (6 - 2 * level)) & 3; }
  // d squared below (2^(7 - 2 level) - 2)^2; always at level 4.
  static bool Covers(const u32* mean, const u32* value, u16 level) {
    // Four levels use up all eight bits, so a level 4 leaf holds one single value and the entry
    // that reached it matches exactly. Higher up the limit is 30 at level 1 and 6 at level 2.
    if (level >= 4) return true;
    const i32 t = (1 << (7 - 2 * level)) - 2;
    const i32 d = static_cast<i32>(mean[0]) - static_cast<i32>(value[0]);
    return t > 0 && d * d < t * t;
  }
  static void ValueOfEntry(const PaletteEntry& e, u32* v) { v[0] = EntryLuma(e); }
  static void Write(const u32* mean, PaletteEntry& e) {
    e.red = e.green = e.blue = static_cast<u8>(mean[0]);
  }
};

// Octree: red, green and blue, one bit of each a level, leaves at level 5.
struct OctShape {
  static constexpr int kChildren = 8;
  static constexpr int kComponents = 3;
  static constexpr u16 kLeafLevel = 5;
  // Level 0 looks at bit 7 and level 4 at bit 3. The low three bits never choose a child, so
  // colours that differ only there share a leaf and are averaged. (200, 30, 90) goes to child 4
  // first, then to child 5.
  static u32 Child(const u32* v, u16 level) {
    const u32 bit = 7u - level;
    return 4 * ((v[0] >> bit) & 1) + 2 * ((v[1] >> bit) & 1) + ((v[2] >> bit) & 1);
  }
  static bool Covers(const u32* mean, const u32* value, u16 level) {
    // The limit halves with each level: 63 at level 1, 3 at level 5. A level 5 leaf covers an
    // entry when the squared distance is below 3 * 9 = 27.
    const i32 t = (1 << (7 - level)) - 1;
    i32 sum = 0;
    for (int c = 0; c < 3; ++c) {
      const i32 d = static_cast<i32>(mean[c]) - static_cast<i32>(value[c]);
      sum += d * d;
    }
    return sum < 3 * t * t;
  }
  static void ValueOfEntry(const PaletteEntry& e, u32* v) {
    v[0] = e.red;
    v[1] = e.green;
    v[2] = e.blue;
  }
  static void Write(const u32* mean, PaletteEntry& e) {
    e.red = static_cast<u8>(mean[0]);
    e.green = static_cast<u8>(mean[1]);
    e.blue = static_cast<u8>(mean[2]);
  }
};

template <typename Shape>
class TreeQuantizer : public CQuantizer {
 protected:
  static constexpr int kC = Shape::kComponents;
  static constexpr u16 kLeafLevel = Shape::kLeafLevel;

  // Pixels are counted and summed in leaves only. An inner node counts in pass_count how many
  // values went through it, which is its weight when a node to merge is chosen. The list links are
  // used by inner nodes other than the root.
  struct Node {
    u16 level = 0;
    u32 leaf = 0;
    u32 pass_count = 0;
    u32 pixel_count = 0;
    Node* previous = nullptr;
    Node* next = nullptr;
    Node* parent = nullptr;
    // 64 bits wide, because a 32-bit sum of 255s would overflow after about 16.8 million values.
    u64 sums[kC] = {};
    Node* children[Shape::kChildren] = {};
  };

 public:
  explicit TreeQuantizer(ColorMode mode) : CQuantizer(mode) {}
  ~TreeQuantizer() override { DeleteChildren(root_); }

  // Only sets the limit; a tree that is already larger shrinks at the next Add or in BuildPalette.
  void SetColorCount(u16 count) override {
    color_count_ = count;
    leaf_limit_ = count;
  }
  u32 IsTransient() const override { return 1; }
  void Reset() override {
    // The children go first, since overwriting the root would lose the only pointers to them. The
    // lists are cleared because their nodes are gone. The limit returns to zero, so SetColorCount
    // is needed again before more pixels.
    DeleteChildren(root_);
    root_ = Node{};
    for (Node*& l : reducible_) l = nullptr;
    leaf_count_ = 0;
    leaf_limit_ = 0;
    color_count_ = 0;
  }

  Status BuildPalette(Palette& palette) override {
    if (palette.entries == nullptr) return kStatusOk;
    u32 reserved = 0;
    // Only reserved entries are filled; without one the palette stays as it is.
    for (u32 i = 0; i < palette.count; ++i) reserved += palette.entries[i].flag == kEntryReserved;
    if (reserved == 0) return kStatusOk;
    // When space is short, leaves whose colour a fixed entry already offers are given up first,
    // and only then are the rest merged. This changes the tree, so a later call starts from the
    // reduced one.
    if (leaf_count_ > reserved) {
      for (u32 i = 0; i < palette.count; ++i)
        if (palette.entries[i].flag == kEntryFixed) RemoveCoveredLeaf(palette.entries[i]);
      while (leaf_count_ > reserved && !root_.leaf) ReduceOnce();
    }
    u32 next = 0;
    WriteLeaves(&root_, palette, next);
    // Existing maps are not rebuilt on request, so maps made from the old colours have to go.
    palette.DropMaps();
    return kStatusOk;
  }

 protected:
  // Adds one pixel's value; 1 when a node cannot be made.
  Status Add(const u32* v) {
    Node* node = &root_;
    // The walk ends at the first leaf, which may lie above the leaf level when that branch was
    // merged earlier.
    while (!node->leaf) {
      const u32 i = Shape::Child(v, node->level);
      Node* child = node->children[i];
      if (child == nullptr) {
        child = New<Node>();
        if (child == nullptr) return kStatusOutOfMemory;
        child->level = static_cast<u16>(node->level + 1);
        child->parent = node;
        // Leaves are counted but not listed; only inner nodes can be merged.
        if (child->level == kLeafLevel) {
          child->leaf = 1;
          ++leaf_count_;
        } else {
          PushFront(child);
        }
        node->children[i] = child;
      }
      ++node->pass_count;
      node = child;
    }
    ++node->pixel_count;
    for (int c = 0; c < kC; ++c) node->sums[c] += v[c];
    while (leaf_count_ > leaf_limit_ && !root_.leaf) ReduceOnce();
    return kStatusOk;
  }

 private:
  void PushFront(Node* n) {
    Node*& head = reducible_[n->level];
    n->previous = nullptr;
    n->next = head;
    if (head) head->previous = n;
    head = n;
  }
  void Unlink(Node* n) {
    if (n == &root_ || n->level >= kLeafLevel) return;  // never listed
    if (n->previous) {
      n->previous->next = n->next;
    } else if (reducible_[n->level] == n) {
      // The head is changed only if it really is this node. A merged node has left its list
      // already, and RemoveCoveredLeaf may unlink it a second time.
      reducible_[n->level] = n->next;
    }
    if (n->next) n->next->previous = n->previous;
    n->previous = n->next = nullptr;
  }

  // Turns the least used inner node of the deepest level into a leaf holding its children's sums.
  // No inner node lies deeper, so its children are all leaves. Merging k children lowers the leaf
  // count by k - 1; a single child changes nothing but moves the leaf up, which is why the callers
  // loop.
  void ReduceOnce() {
    Node* pick = nullptr;
    for (int level = kLeafLevel - 1; level >= 0 && pick == nullptr; --level) {
      for (Node* n = reducible_[level]; n != nullptr; n = n->next)
        if (pick == nullptr || n->pass_count < pick->pass_count) pick = n;
    }
    // The root is never in a list, so it is taken last. Once it is a leaf, nothing is left to
    // merge.
    if (pick == nullptr) pick = &root_;
    for (Node*& child : pick->children) {
      if (child == nullptr) continue;
      pick->pixel_count += child->pixel_count;
      for (int c = 0; c < kC; ++c) pick->sums[c] += child->sums[c];
      DeleteChildren(*child);  // none: the children of a pick are leaves
      delete child;
      child = nullptr;
      --leaf_count_;
    }
    pick->leaf = 1;
    ++leaf_count_;
    Unlink(pick);
  }

  static void Mean(const Node& n, u32* mean) {
    for (int c = 0; c < kC; ++c)
      mean[c] = n.pixel_count ? static_cast<u32>((n.sums[c] + n.pixel_count / 2) / n.pixel_count) : 0;
  }

  // Removes the leaf that a fixed entry's colour reaches when the leaf's
  // mean lies close enough to it, then every ancestor left childless.
  void RemoveCoveredLeaf(const PaletteEntry& e) {
    u32 v[kC];
    Shape::ValueOfEntry(e, v);
    Node* node = &root_;
    while (!node->leaf) {
      node = node->children[Shape::Child(v, node->level)];
      // No pixel took this path, so there is no leaf to give up.
      if (node == nullptr) return;
    }
    // The root is a member of the quantizer and cannot be deleted, even when it is the only leaf.
    if (node == &root_) return;
    u32 mean[kC];
    Mean(*node, mean);
    if (!Shape::Covers(mean, v, node->level)) return;
    --leaf_count_;
    for (;;) {
      // Read before the node is deleted, as the climb goes on from the parent.
      Node* parent = node->parent;
      for (Node*& c : parent->children)
        if (c == node) c = nullptr;
      Unlink(node);
      DeleteChildren(*node);
      delete node;
      if (parent == &root_) return;
      for (Node* c : parent->children)
        if (c != nullptr) return;
      node = parent;
    }
  }

  // Visits the leaves depth first in child order. The position next is shared by the whole
  // recursion and only moves forward, so each leaf gets a later entry than the one before. With
  // fewer leaves than reserved entries, the rest stay reserved.
  void WriteLeaves(const Node* n, Palette& palette, u32& next) {
    if (n->leaf) {
      while (next < palette.count && palette.entries[next].flag != kEntryReserved) ++next;
      if (next >= palette.count) return;
      u32 mean[kC];
      Mean(*n, mean);
      Shape::Write(mean, palette.entries[next]);
      palette.entries[next].flag = kEntryFixed;
      ++next;
      return;
    }
    for (const Node* c : n->children)
      if (c != nullptr) WriteLeaves(c, palette, next);
  }

  static void DeleteChildren(Node& n) {
    for (Node*& c : n.children) {
      if (c == nullptr) continue;
      DeleteChildren(*c);
      delete c;
      c = nullptr;
    }
  }

  Node root_;
  // One list of mergeable nodes for each level. Slot 0 stays empty because the root is not listed.
  Node* reducible_[kLeafLevel] = {};
  u32 leaf_count_ = 0;
  u32 leaf_limit_ = 0;
};

// Walks every pixel of a view (rows top to bottom) and hands fn the n
// channels' samples of type T.
template <typename T, int kN, typename F>
Status ForEachPixel(const ImageView& view, u16 first_channel, F&& fn) {
  const i32 w = view.rect.Width(), h = view.rect.Height();
  // An empty view succeeds before its channels and sample width are looked at.
  if (w == 0 || h == 0) return kStatusOk;
  if (view.channel_count < first_channel + kN || view.BytesPerSample() != sizeof(T))
    return kStatusViewMismatch;
  const RowWalker rw = view.GetRowWalker();
  const u8* p[kN];
  for (int c = 0; c < kN; ++c) {
    p[c] = view.ChannelOrigin(static_cast<u16>(first_channel + c));
    if (p[c] == nullptr) return kStatusViewMismatch;
    p[c] += rw.start;
  }
  for (i32 y = 0; y < h; ++y) {
    for (i32 x = 0; x < w; ++x) {
      T s[kN];
      for (int c = 0; c < kN; ++c) {
        s[c] = Load<T>(p[c]);
        p[c] += rw.pixel_step;
      }
      const Status st = fn(s);
      // Stops at the first failure; pixels handed over before it stay in the tree.
      if (st.failed()) return st;
    }
    for (int c = 0; c < kN; ++c) p[c] += rw.end_of_row_step;
  }
  return kStatusOk;
}

// Single-band members: every channel of the view into the same tree, the
// channels of a pixel in order.
template <typename T, u32 (*Value)(T)>
class CQuadTreeQuantizer final : public TreeQuantizer<QuadShape> {
 public:
  using TreeQuantizer::TreeQuantizer;
  Status AddView(const ImageView& view) override {
    if (view.channel_count == 0) return kStatusOk;
    if (view.BytesPerSample() != sizeof(T)) return kStatusViewMismatch;
    const i32 w = view.rect.Width(), h = view.rect.Height();
    if (w == 0 || h == 0) return kStatusOk;
    const RowWalker rw = view.GetRowWalker();
    const u8* p[kMaxChannels];
    const u16 n = view.channel_count;
    for (u16 c = 0; c < n; ++c) {
      p[c] = view.ChannelOrigin(c);
      if (p[c] == nullptr) return kStatusViewMismatch;
      p[c] += rw.start;
    }
    for (i32 y = 0; y < h; ++y) {
      for (i32 x = 0; x < w; ++x) {
        // Each channel's sample counts as a value of its own, so a three-channel pixel adds three
        // values.
        for (u16 c = 0; c < n; ++c) {
          const u32 v = Value(Load<T>(p[c]));
          const Status s = Add(&v);
          if (s.failed()) return s;
          p[c] += rw.pixel_step;
        }
      }
      for (u16 c = 0; c < n; ++c) p[c] += rw.end_of_row_step;
    }
    return kStatusOk;
  }
};
u32 Byte(u8 b) { return b; }
// The bits are read as signed before clamping, so 0xFFFF counts as -1 and ends at the dark end,
// not at the bright one.
u32 ClampedSigned(u16 x) { return Clamp8(static_cast<i16>(x)); }
u32 Twelve(u16 x) { return Narrow12To8(x); }
u32 Sixteen(u16 x) { return Narrow16To8(x); }

enum class ColorSource { kYuv8, kYuv16, kIndex, kWord, kRgb };

// Turns each kind of colour source into red, green and blue first, so that one tree serves them
// all and the leaf means can be written to a palette directly.
class COctreeQuantizer final : public TreeQuantizer<OctShape> {
 public:
  COctreeQuantizer(ColorMode mode, ColorSource source) : TreeQuantizer(mode), source_(source) {}
  void SetSourcePalette(const Palette* palette) override { palette_ = palette; }

  Status AddView(const ImageView& view) override {
    auto add_rgb = [this](Rgb8 c) {
      const u32 v[3] = {c.r, c.g, c.b};
      return Add(v);
    };
    switch (source_) {
      case ColorSource::kYuv8:
        return ForEachPixel<u8, 3>(view, 0, [&](const u8* s) {
          return add_rgb(InverseTransform(s[0], DifferenceFrom8(s[1]), DifferenceFrom8(s[2])));
        });
      case ColorSource::kYuv16:
        return ForEachPixel<i16, 3>(view, 0, [&](const i16* s) {
          return add_rgb(InverseTransform(s[0], Clamp9(s[1]), Clamp9(s[2])));
        });
      case ColorSource::kIndex: {
        PaletteEntry lut[256];
        // The table is filled anew for each view, so palette changes between views take effect,
        // and a pixel then costs one array read. Without a palette every index counts as black.
        for (u32 i = 0; i < 256; ++i) lut[i] = palette_ ? palette_->EntryAt(i) : Palette::kBlack;
        return ForEachPixel<u8, 1>(view, 0, [&](const u8* s) {
          const PaletteEntry& e = lut[s[0]];
          return add_rgb(Rgb8{e.red, e.green, e.blue});
        });
      }
      case ColorSource::kWord:
        return ForEachPixel<u16, 1>(view, 0, [&](const u16* s) { return add_rgb(Unpack555(s[0])); });
      case ColorSource::kRgb:
        return ForEachPixel<u8, 3>(view, 0,
                                   [&](const u8* s) { return add_rgb(Rgb8{s[0], s[1], s[2]}); });
    }
    return kStatusOk;
  }

 private:
  ColorSource source_;
  // Not owned, so it must stay alive while views are added. Reset keeps it.
  const Palette* palette_ = nullptr;
};

}  // namespace

// Returns a new object that reports IsTransient 1, or null when memory runs out. Modes without a
// tree, such as 3 and 11, get the shared null quantizer, which must not be deleted.
CQuantizer* CreateQuantizer(ColorMode mode) {
  switch (mode) {
    case 0:
    case 1:
    case 6: return New<CQuadTreeQuantizer<u8, Byte>>(mode);
    case 2: return New<CQuadTreeQuantizer<u16, ClampedSigned>>(mode);
    case 4:
    case 7: return New<CQuadTreeQuantizer<u16, Twelve>>(mode);
    case 5:
    case 8: return New<CQuadTreeQuantizer<u16, Sixteen>>(mode);
    case 9: return New<COctreeQuantizer>(mode, ColorSource::kYuv8);
    case 10: return New<COctreeQuantizer>(mode, ColorSource::kYuv16);
    case 12:
    case 13: return New<COctreeQuantizer>(mode, ColorSource::kIndex);
    case 14:
    case 15: return New<COctreeQuantizer>(mode, ColorSource::kWord);
    case 16: return New<COctreeQuantizer>(mode, ColorSource::kRgb);
    default: return &g_null_quantizer;
  }
}

}  // namespace vx

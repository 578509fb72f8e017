/*
 * Builds small container files in memory, opens a chosen number of their bytes and checks the
 * rectangles, byte counts and statuses the resolver returns. MakeFile makes the file from a list
 * of key and value pairs, and Opened holds one cut or padded copy with its stream and container.
 * Most cases go through the helpers of Opened, which set up a new resolver for each question, so
 * no state passes from one to the next.
 */
#include "engine/decode/region_resolver.h"

#include <gtest/gtest.h>

#include <random>

#include "engine/decode/decode_status.h"
#include "format/container/container_fixtures.h"

namespace vx {
namespace {

using test::Bytes;

// One 800 x 600 RGB image in one part, optionally with a pair table.
Bytes MakeFile(std::vector<std::pair<uint16_t, uint16_t>> pairs, bool sequence = false) {
  test::FileDesc desc;
  // The fixed seed gives the same bytes on each run, so a failure can be repeated.
  std::mt19937 rng(7);
  const int images = sequence ? 2 : 1;
  for (int k = 0; k < images; ++k) {
    test::ImageDesc im;
    // Rect takes top, left, bottom, right: this is 600 high and 800 wide. The second image, used
    // for a sequence, is 100 high and 200 wide.
    im.rect = k == 0 ? Rect(0, 0, 600, 800) : Rect(100, 100, 200, 300);
    im.kind = 4;
    test::PartDesc part;
    part.rect = Rect(0, 0, im.rect.Height(), im.rect.Width());
    // Rounds the width up to a multiple of 8; 800 and 200 stay as they are.
    part.coded_width = static_cast<uint32_t>(im.rect.Width() + 7) / 8 * 8;
    part.coded_height = static_cast<uint32_t>(im.rect.Height());
    for (int c = 0; c < 3; ++c) {
      test::SegmentDesc seg;
      seg.bytes.resize(3000);
      for (auto& b : seg.bytes) b = static_cast<uint8_t>(rng());
      // The three layers add up to 3000, the length of the segment.
      seg.layers = {500, 1000, 1500};
      part.segments.push_back(seg);
    }
    im.parts.push_back(part);
    desc.images.push_back(im);
  }
  desc.pairs = std::move(pairs);
  desc.sequence_flag = sequence ? 1 : 0;
  Bytes file;
  EXPECT_EQ(test::BuildFile(desc, &file).code(), 0u);
  return file;
}

// The container over the first n bytes of a file (n may exceed it: the
// rest are zeros, a caller's larger block).
struct Opened {
  Opened(const Bytes& file, size_t n) : bytes(file) {
    // Sets the final length before the stream is given the pointer, since a later resize could
    // move the data.
    bytes.resize(n);
    stream = new CMemoryStream(bytes.data(), static_cast<uint32_t>(n));
    const Status s = container.Open(stream);
    // Code 3 is accepted beside 0 because the tests also open files that are cut short.
    EXPECT_TRUE(s.code() == 0 || s.code() == 3) << s.code();
  }
  ~Opened() {
    // The container member is destroyed after this body has run, so it has to let go of the stream
    // before the stream is deleted.
    container.DetachSource();
    delete stream;
  }
  Status Resolve(i32 w, i32 h, Rect area, Rect* source, Rect* target) {
    CRegionResolver r;
    Status s = r.Attach(&container);
    if (s.failed()) return s;
    // The helpers take width first, Rect takes height first.
    r.output = Rect(0, 0, h, w);
    r.area = area;
    r.image = 0;
    return r.Resolve(source, target);
  }
  u32 CheckSize(i32 w, i32 h) {
    CRegionResolver r;
    EXPECT_EQ(r.Attach(&container).code(), 0u);
    // The area stays empty here, since the byte count depends on output and image alone.
    r.output = Rect(0, 0, h, w);
    r.image = 0;
    u32 n = 0;
    EXPECT_EQ(r.CheckSize(&n).code(), 0u);
    return n;
  }
  Bytes bytes;
  CMemoryStream* stream = nullptr;
  CLockedContainer container;
};

TEST(RegionResolver, WithoutTableEverythingPasses) {
  const Bytes file = MakeFile({});
  // Half of the file is missing, yet without a table the resolver returns before it looks at the
  // fraction.
  Opened o(file, file.size() / 2);
  Rect source, target;
  ASSERT_EQ(o.Resolve(800, 600, Rect(10, 20, 30, 40), &source, &target).code(), 0u);
  EXPECT_EQ(source, Rect(0, 0, 600, 800));
  EXPECT_EQ(target, Rect(10, 20, 30, 40));
  EXPECT_EQ(o.CheckSize(800, 600), file.size());
}

TEST(RegionResolver, CompleteFileIsNotLimited) {
  // Low values at the start of the table would shrink the output strongly if the fraction came out
  // below 1.
  const Bytes file = MakeFile({{0, 100}, {60000, 200}, {65535, 65535}});
  // Exactly the file, and the file followed by bytes that are not its own.
  for (size_t n : {file.size(), file.size() + 5000}) {
    Opened o(file, n);
    Rect source, target;
    ASSERT_EQ(o.Resolve(800, 600, Rect(), &source, &target).code(), 0u);
    EXPECT_EQ(source, Rect(0, 0, 600, 800)) << n;
    EXPECT_EQ(target, Rect(0, 0, 600, 800)) << n;
  }
}

TEST(RegionResolver, PartialDataLimitsTheScale) {
  // Up to key 65000 the values stay at about half of 65535, so a small fraction gives a limit
  // close to 0.5 without depending on its exact size.
  const Bytes file = MakeFile({{0, 32768}, {65000, 32769}, {65535, 65535}});
  // The head length is taken from the complete file, because it decides where the second copy is
  // cut.
  Opened full(file, file.size());
  const u32 head = full.container.GetHeadLength();
  // Enough to read the image's description, hardly any coded data.
  Opened o(file, head + 40);
  ASSERT_EQ(o.container.IsOpen(), 1u);
  Rect source, target;
  ASSERT_EQ(o.Resolve(800, 600, Rect(), &source, &target).code(), 0u);
  EXPECT_EQ(source, Rect(0, 0, 300, 400));
  EXPECT_EQ(target, Rect(0, 0, 300, 400));
  // A quarter of the size is below the limit.
  ASSERT_EQ(o.Resolve(200, 150, Rect(10, 10, 20, 20), &source, &target).code(), 0u);
  EXPECT_EQ(source, Rect(0, 0, 150, 200));
  EXPECT_EQ(target, Rect(10, 10, 20, 20));
}

TEST(RegionResolver, NonUniformRequestsNeverGrow) {
  // The same table as above, for a limit near 0.5.
  const Bytes file = MakeFile({{0, 32768}, {65000, 32769}, {65535, 65535}});
  Opened full(file, file.size());
  Opened o(file, full.container.GetHeadLength() + 40);
  Rect source, target;
  // Full width, a quarter of the height: only the width is limited.
  ASSERT_EQ(o.Resolve(800, 150, Rect(), &source, &target).code(), 0u);
  EXPECT_EQ(source, Rect(0, 0, 150, 400));
  std::mt19937 rng(3);
  for (int i = 0; i < 2000; ++i) {
    // Sizes run up to three times the stored 800 x 600, so enlarging requests are covered as well
    // as reducing ones.
    const i32 w = 1 + static_cast<i32>(rng() % 2400), h = 1 + static_cast<i32>(rng() % 1800);
    const i32 l = static_cast<i32>(rng() % w), t = static_cast<i32>(rng() % h);
    // Each extent is 1 plus a remainder below the space left, so the area is not empty and stays
    // inside the output.
    const Rect area(t, l, t + 1 + static_cast<i32>(rng() % (h - t)), l + 1 + static_cast<i32>(rng() % (w - l)));
    ASSERT_EQ(o.Resolve(w, h, area, &source, &target).code(), 0u);
    SCOPED_TRACE(testing::Message() << w << " x " << h << " area " << area.left << "," << area.top);
    EXPECT_EQ(source.TopLeft(), Point{});
    EXPECT_LE(source.Width(), w);
    EXPECT_LE(source.Height(), h);
    EXPECT_FALSE(target.IsEmpty());
    EXPECT_LE(target.Width(), area.Width());
    EXPECT_LE(target.Height(), area.Height());
    // A union equal to source means that target lies within it.
    EXPECT_EQ(source.Union(target), source);
  }
}

TEST(RegionResolver, FractionIsClamped) {
  const Bytes file = MakeFile({{0, 1000}, {65535, 65535}});
  Opened full(file, file.size());
  const u32 head = full.container.GetHeadLength();
  for (size_t n : {size_t{12}, size_t{head}, size_t{head + 40}, file.size() - 1, file.size(), file.size() + 99}) {
    Opened o(file, n);
    CRegionResolver r;
    // A prefix too short to open, as 12 bytes may be, has no fraction to check.
    if (o.container.IsOpen() == 0) continue;
    ASSERT_EQ(r.Attach(&o.container).code(), 0u);
    const float f = r.AvailableFraction();
    EXPECT_GE(f, 0.0f) << n;
    EXPECT_LE(f, 1.0f) << n;
    if (n >= file.size()) {
      EXPECT_EQ(f, 1.0f);
    }
  }
}

TEST(RegionResolver, CheckSizeFollowsTheTable) {
  const Bytes file = MakeFile({{0, 0}, {32768, 16384}, {65535, 65535}});
  Opened o(file, file.size());
  const u32 head = o.container.GetHeadLength();
  // Coded bytes are what follows the head; the table's keys measure this part and not the whole
  // file.
  const u32 coded = static_cast<u32>(file.size()) - head;
  EXPECT_EQ(o.CheckSize(800, 600), file.size());
  // Beyond the stored size: what scale 1 needs, the most the table knows.
  EXPECT_EQ(o.CheckSize(1600, 1200), o.CheckSize(800, 600));
  // Scale 0.25 is value 16384: key 32768.
  EXPECT_EQ(o.CheckSize(200, 150), static_cast<u32>(u64{32768} * coded / 65535) + head);
}

TEST(RegionResolver, Statuses) {
  CRegionResolver none;
  Rect a, b;
  // Starts at a nonzero value to show that a failing CheckSize still sets the count to 0.
  u32 n = 5;
  EXPECT_EQ(none.Attach(nullptr).code(), kDecodeNoContainer);
  EXPECT_EQ(none.Resolve(&a, &b).code(), kDecodeNoContainer);
  EXPECT_EQ(none.CheckSize(&n).code(), kDecodeNoContainer);
  EXPECT_EQ(n, 0u);
  const Bytes file = MakeFile({{0, 1000}, {65535, 65535}});
  Opened o(file, file.size());
  CRegionResolver r;
  ASSERT_EQ(r.Attach(&o.container).code(), 0u);
  // The image index keeps its default here, so the index status is the one expected although the
  // output is now valid.
  r.output = Rect(0, 0, 10, 10);
  EXPECT_EQ(r.Resolve(&a, &b).code(), kDecodeNoImageIndex);
  r.image = 0;
  r.output = Rect();
  EXPECT_EQ(r.Resolve(&a, &b).code(), kDecodeEmptyOutput);
  EXPECT_EQ(r.CheckSize(&n).code(), kDecodeEmptyOutput);
  r.output = Rect(0, 0, 10, 10);
  // The file has one image. It needs its pair table for this check, since without one CheckSize
  // returns before it looks up the image.
  r.image = 3;
  EXPECT_NE(r.CheckSize(&n).code(), 0u);
}

TEST(RegionResolver, SequenceUsesTheCanvas) {
  const Bytes file = MakeFile({{0, 32768}, {65535, 65535}}, true);
  Opened o(file, file.size());
  CRegionResolver r;
  ASSERT_EQ(r.Attach(&o.container).code(), 0u);
  Rect rect;
  // Image 1 itself is 200 x 100, so 800 x 600 can only come from the canvas.
  ASSERT_EQ(r.GetImageRect(1, &rect).code(), 0u);
  EXPECT_EQ(rect, Rect(0, 0, 600, 800));
}

}  // namespace
}  // namespace vx

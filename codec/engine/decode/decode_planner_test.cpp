/*
 * Tests the planner on small fixed layouts, on its status codes, and against a slow reference that
 * paints each pixel. MakeFile builds a file in memory, Plan opens it, and List walks NextStep from
 * 0 while checking the promises made about each step. Rectangles are written top, left, bottom,
 * right throughout.
 */
#include "engine/decode/decode_planner.h"

#include <gtest/gtest.h>

#include <random>
#include <vector>

#include "engine/decode/decode_status.h"
#include "format/container/container_fixtures.h"

namespace vx {
namespace {

using test::Bytes;

// A file of images at the given canvas rectangles (each one part of
// random bytes); a sequence unless told otherwise.
Bytes MakeFile(const std::vector<Rect>& rects, bool sequence = true) {
  test::FileDesc desc;
  for (const Rect& r : rects) {
    test::ImageDesc im;
    im.rect = r;
    im.kind = 1;
    test::PartDesc part;
    part.rect = Rect(0, 0, r.Height(), r.Width());
    // The coded width is rounded up to a multiple of 8: a 60 pixel image gets 67 / 8 * 8 = 64.
    part.coded_width = static_cast<uint32_t>(r.Width() + 7) / 8 * 8;
    part.coded_height = static_cast<uint32_t>(r.Height());
    part.segments.push_back({Bytes(20, 1), {20}});
    im.parts.push_back(part);
    desc.images.push_back(im);
  }
  desc.sequence_flag = sequence ? 1 : 0;
  Bytes file;
  EXPECT_EQ(test::BuildFile(desc, &file).code(), 0u);
  return file;
}

struct Plan {
  explicit Plan(const Bytes& f) : file(f), stream(file.data(), static_cast<uint32_t>(file.size())) {
    EXPECT_EQ(container.Open(&stream).code(), 0u);
  }
  // The stream is a member of this struct, so the container lets go of it before the members are
  // destroyed.
  ~Plan() { container.DetachSource(); }

  // The images listed, walking NextStep as the decoder does.
  std::vector<u32> List(u32 last, Rect output, Rect area, std::vector<Rect>* rects = nullptr) {
    CDecodePlanner p;
    EXPECT_EQ(p.Attach(&container).code(), 0u);
    EXPECT_EQ(p.SetRects(output, area).code(), 0u);
    EXPECT_EQ(p.SetLastImage(last).code(), 0u);
    std::vector<u32> images;
    u32 k = 0;
    // The guard ends the walk if the planner fails to report done; the files here hold far fewer
    // than 1000 images.
    for (int guard = 0; guard < 1000; ++guard) {
      u32 image = 0, done = 0;
      Rect rect, clipped;
      const Status s = p.NextStep(k, &image, &rect, &clipped, &done);
      EXPECT_EQ(s.code(), 0u);
      if (s.failed() || done) break;
      EXPECT_GE(image, k);
      EXPECT_FALSE(clipped.IsEmpty());
      EXPECT_EQ(clipped, rect.Intersect(area.IsEmpty() ? output : area));
      // Asking again gives the same answer.
      u32 again = 0, done2 = 0;
      Rect r2, c2;
      EXPECT_EQ(p.NextStep(k, &again, &r2, &c2, &done2).code(), 0u);
      EXPECT_EQ(again, image);
      EXPECT_EQ(r2, rect);
      images.push_back(image);
      if (rects != nullptr) rects->push_back(rect);
      // Continuing one past the image returned skips hidden images, since NextStep looks for the
      // first entry at or above k.
      k = image + 1;
    }
    return images;
  }

  // The stream points into this copy of the bytes, so file must be declared, and thus constructed,
  // before it.
  Bytes file;
  CMemoryStream stream;
  CLockedContainer container;
};

using List = std::vector<u32>;

TEST(DecodePlanner, ImageCoveringTheCanvasHidesEarlierOnes) {
  Plan p(MakeFile({Rect(0, 0, 150, 200), Rect(10, 10, 50, 50), Rect(0, 0, 150, 200)}));
  // Image 2 fills the canvas, so the search back from it stops at once and images 0 and 1 drop
  // out.
  EXPECT_EQ(p.List(2, Rect(0, 0, 150, 200), Rect()), List({2}));
  // With image 1 as the last, image 2 plays no part, and image 0 shows around the small rectangle.
  EXPECT_EQ(p.List(1, Rect(0, 0, 150, 200), Rect()), List({0, 1}));
}

TEST(DecodePlanner, OnlyImagesVisibleInTheArea) {
  Plan p(MakeFile({Rect(0, 0, 150, 200), Rect(0, 0, 40, 60), Rect(100, 150, 150, 200),
                   Rect(90, 140, 150, 200)}));
  const Rect out(0, 0, 150, 200);
  // Inside the corner of image 1.
  EXPECT_EQ(p.List(1, out, Rect(5, 5, 30, 30)), List({1}));
  // Over the whole output, image 0 shows again outside the corner that image 1 covers.
  EXPECT_EQ(p.List(1, out, Rect()), List({0, 1}));
  // Image 1 lies outside the area; image 2 is hidden by image 3.
  EXPECT_EQ(p.List(3, out, Rect(80, 100, 150, 200)), List({0, 3}));
  // Image 2 lies wholly inside image 3, so even the full area does not bring it back, while image
  // 1 sits in the opposite corner and stays.
  EXPECT_EQ(p.List(3, out, Rect()), List({0, 1, 3}));
}

TEST(DecodePlanner, RectanglesScaleToTheOutput) {
  Plan p(MakeFile({Rect(0, 0, 150, 200), Rect(10, 20, 60, 80)}));
  std::vector<Rect> rects;
  EXPECT_EQ(p.List(1, Rect(0, 0, 300, 400), Rect(), &rects), List({0, 1}));
  ASSERT_EQ(rects.size(), 2u);
  EXPECT_EQ(rects[0], Rect(0, 0, 300, 400));
  // Both axes double, so 10, 20, 60, 80 becomes 20, 40, 120, 160.
  EXPECT_EQ(rects[1], Rect(20, 40, 120, 160));
}

TEST(DecodePlanner, FirstImageDirectly) {
  Plan p(MakeFile({Rect(0, 0, 150, 200), Rect(10, 20, 60, 80)}));
  // Last image 0 and a first k of 0 meet before a table exists, which takes the direct path.
  EXPECT_EQ(p.List(0, Rect(0, 0, 150, 200), Rect(20, 20, 40, 40)), List({0}));
  // An area one output row high at eight times the canvas height maps to
  // less than a canvas row: still at least one row, so image 0 is decoded.
  EXPECT_EQ(p.List(0, Rect(0, 0, 1200, 1600), Rect(0, 0, 1, 1600)), List({0}));
}

TEST(DecodePlanner, DirectStepOutsideTheImage) {
  // Image 0 does not cover the canvas: an area beside it lists nothing.
  Plan p(MakeFile({Rect(0, 0, 50, 50), Rect(0, 0, 150, 200)}));
  // Image 0 ends at 50 on both axes and the area starts at 100, so the direct step reports done on
  // the first call.
  EXPECT_EQ(p.List(0, Rect(0, 0, 150, 200), Rect(100, 100, 140, 190)), List({}));
  EXPECT_EQ(p.List(0, Rect(0, 0, 150, 200), Rect(10, 10, 20, 20)), List({0}));
}

TEST(DecodePlanner, Statuses) {
  Plan seq(MakeFile({Rect(0, 0, 150, 200), Rect(10, 20, 60, 80)}));
  CDecodePlanner p;
  u32 image = 0, done = 0;
  Rect a, b;
  EXPECT_EQ(p.Attach(nullptr).code(), kDecodeNoContainer);
  // The null container was refused without being stored, so planning still finds none.
  EXPECT_EQ(p.NextStep(0, &image, &a, &b, &done).code(), kDecodeNoContainer);
  ASSERT_EQ(p.Attach(&seq.container).code(), 0u);
  EXPECT_EQ(p.SetRects(Rect(0, 0, 10, 10), Rect()).code(), 0u);
  EXPECT_EQ(p.NextStep(0, &image, &a, &b, &done).code(), kDecodeNoImageIndex);
  EXPECT_EQ(p.SetLastImage(1).code(), 0u);
  // A k beyond the last image is answered as done before the inputs are checked or a table is
  // built.
  EXPECT_EQ(p.NextStep(2, &image, &a, &b, &done).code(), 0u);
  EXPECT_EQ(done, 1u);
  EXPECT_EQ(p.SetRects(Rect(), Rect()).code(), 0u);
  EXPECT_EQ(p.NextStep(0, &image, &a, &b, &done).code(), kDecodeEmptyOutput);
  EXPECT_EQ(p.SetRects(Rect(0, 0, 10, 10), Rect()).code(), 0u);
  EXPECT_EQ(p.SetLastImage(7).code(), 0u);
  // SetLastImage accepts an index past the two images; the failure appears when the table build
  // asks the container for image 7.
  EXPECT_NE(p.NextStep(0, &image, &a, &b, &done).code(), 0u);
  // ImageRect answers in canvas coordinates, so the 10 by 10 output set above does not scale it.
  ASSERT_EQ(p.ImageRect(1, &a).code(), 0u);
  EXPECT_EQ(a, Rect(10, 20, 60, 80));

  Plan single(MakeFile({Rect(0, 0, 150, 200), Rect(0, 200, 150, 400)}, false));
  CDecodePlanner q;
  EXPECT_EQ(q.Attach(&single.container).code(), kDecodeNoSequence);
}

// The coverage rule at canvas resolution, pixel by pixel.
List Reference(const std::vector<Rect>& rects, u32 last, Rect output, Rect area) {
  const Rect canvas(0, 0, 120, 160);
  const float sx = static_cast<float>(output.Width()) / 160.0f, sy = static_cast<float>(output.Height()) / 120.0f;
  if (area.IsEmpty()) area = output;
  Rect a = area.ScaleRound(1.0f / sx, 1.0f / sy);
  // The same one pixel minimum as in the planner, or tiny areas would give different lists.
  a.bottom = a.top + std::max(1, a.Height());
  a.right = a.left + std::max(1, a.Width());
  a = a.Intersect(canvas);
  u32 start = last;
  while (start > 0 && !(rects[start] == canvas)) --start;
  std::vector<u32> plane(160 * 120, 0xFFFFFFFF);
  // The canvas is painted pixel by pixel in drawing order, so each sample ends up holding the
  // topmost image among those that touch the area.
  for (u32 i = start; i <= last; ++i) {
    if (rects[i].Intersect(a).IsEmpty()) continue;
    const Rect r = rects[i].Intersect(canvas);
    for (i32 y = r.top; y < r.bottom; ++y)
      for (i32 x = r.left; x < r.right; ++x) plane[y * 160 + x] = i;
  }
  std::vector<bool> seen(last + 1);
  for (i32 y = a.top; y < a.bottom; ++y)
    for (i32 x = a.left; x < a.right; ++x)
      if (plane[y * 160 + x] != 0xFFFFFFFF) seen[plane[y * 160 + x]] = true;
  List out;
  // Images before start were not painted, so they are never marked as seen and need no separate
  // test.
  for (u32 i = 0; i <= last; ++i) {
    if (!seen[i]) continue;
    // A visible image can still miss the area after scaling and rounding; NextStep skips it too.
    if (rects[i].ScaleRound(sx, sy).Intersect(area).IsEmpty()) continue;
    out.push_back(i);
  }
  return out;
}

TEST(DecodePlanner, MatchesThePixelRule) {
  // The fixed seed repeats the same cases on each run, so a round and query named by a failure can
  // be reproduced.
  std::mt19937 rng(11);
  for (int round = 0; round < 40; ++round) {
    std::vector<Rect> rects = {Rect(0, 0, 120, 160)};
    const int n = 2 + static_cast<int>(rng() % 7);
    for (int i = 1; i < n; ++i) {
      // Now and then a later image fills the canvas, which moves the start of the search away from
      // image 0.
      if (rng() % 6 == 0) {
        rects.push_back(Rect(0, 0, 120, 160));
        continue;
      }
      const i32 t = static_cast<i32>(rng() % 110), l = static_cast<i32>(rng() % 150);
      // The sizes keep each rectangle non-empty and on the canvas: a top of 109 allows 1 to 11
      // rows, so the bottom is at most 120.
      rects.push_back(Rect(t, l, t + 1 + static_cast<i32>(rng() % (120 - t)), l + 1 + static_cast<i32>(rng() % (160 - l))));
    }
    Plan p(MakeFile(rects));
    for (int q = 0; q < 10; ++q) {
      // Outputs of 20 to 419 by 15 to 314 pixels cover both reduction and enlargement of the 160
      // by 120 canvas.
      const i32 w = 20 + static_cast<i32>(rng() % 400), h = 15 + static_cast<i32>(rng() % 300);
      const Rect output(0, 0, h, w);
      Rect area;
      // Queries 0, 3, 6 and 9 keep the area empty, which stands for the whole output.
      if (q % 3 != 0) {
        const i32 t = static_cast<i32>(rng() % h), l = static_cast<i32>(rng() % w);
        area = Rect(t, l, t + 1 + static_cast<i32>(rng() % (h - t)), l + 1 + static_cast<i32>(rng() % (w - l)));
      }
      const u32 last = rng() % static_cast<u32>(n);
      if (last == 0) continue;  // the direct step has its own tests
      SCOPED_TRACE(testing::Message() << "round " << round << " query " << q);
      EXPECT_EQ(p.List(last, output, area), Reference(rects, last, output, area));
    }
  }
}

}  // namespace
}  // namespace vx

/*
 * Drives COutputFrame through its life cycle: format and rectangle first, then Allocate, then the
 * views, until SetRect or Reset throws the buffers away. The checks cover the shift from output to
 * local coordinates, the buffer shape that a mode yields, and the status codes for missing setup,
 * exhausted memory and unfit sizes.
 */
#include "imagemodel/output_frame.h"

#include <gtest/gtest.h>

#include "imagemodel/alloc.h"

namespace vx {
namespace {

TEST(OutputFrame, AllocateNeedsFormatAndRect) {
  COutputFrame f;
  // The format is checked before the rectangle, so a fresh frame reports 25 although both are
  // missing.
  EXPECT_EQ(f.Allocate().code(), kStatusFrameNoFormat);
  f.SetFormat(16, 0);
  EXPECT_EQ(f.Allocate().code(), kStatusFrameNoRect);
  f.SetRect(Rect(0, 0, 2, 2));
  EXPECT_TRUE(f.Allocate().ok());
  f.Reset();
  EXPECT_EQ(f.Allocate().code(), kStatusFrameNoFormat);
  EXPECT_EQ(f.color_buffer(), nullptr);
}

TEST(OutputFrame, PackedModeWithAnExtraChannel) {
  COutputFrame f;
  f.SetFormat(14, 1);
  // Rect takes top, left, bottom, right while Point takes x first, hence origin {20, 10}, 50 rows
  // and 100 columns; at 16 bits a row then spans 200 bytes.
  f.SetRect(Rect(10, 20, 60, 120));
  EXPECT_EQ(f.origin(), (Point{20, 10}));
  EXPECT_EQ(f.local_rect(), Rect(0, 0, 50, 100));
  ASSERT_TRUE(f.Allocate().ok());
  ASSERT_NE(f.color_buffer(), nullptr);
  EXPECT_EQ(f.color_buffer()->plane_count(), 1);
  EXPECT_EQ(f.color_buffer()->bits(), 16);
  EXPECT_EQ(f.color_buffer()->GetCount(0), 5000u);
  ASSERT_NE(f.extra_buffer(), nullptr);
  EXPECT_EQ(f.extra_buffer()->bits(), 8);
  EXPECT_EQ(f.color_view().row_stride, 200);
  EXPECT_EQ(f.color_view().channel_count, 1);
  const ImageView sub = f.ColorSubView(Rect(10, 20, 20, 40));
  EXPECT_EQ(sub.rect, Rect(0, 0, 10, 20));
  EXPECT_EQ(sub.ChannelOrigin(0), f.color_buffer()->PlaneData(0));
  const ImageView extra = f.ExtraSubView(Rect(30, 70, 40, 80));
  // The origin is subtracted: rows 30..40 less 10 give 20..30, columns 70..80 less 20 give 50..60.
  // Row 25, column 55, probed below, lies inside.
  EXPECT_EQ(extra.rect, Rect(20, 50, 30, 60));
  extra.Fill(5);
  EXPECT_EQ(f.extra_buffer()->PlaneData(0)[25 * 100 + 55], 5);

  // A new rectangle discards the buffers.
  f.SetRect(Rect(0, 0, 4, 4));
  EXPECT_EQ(f.color_buffer(), nullptr);
  EXPECT_EQ(f.color_view().buffer, nullptr);
}

TEST(OutputFrame, BandModeHasNoColourBuffer) {
  COutputFrame f;
  f.SetFormat(0, 2);
  f.SetRect(Rect(0, 0, 3, 3));
  ASSERT_TRUE(f.Allocate().ok());
  EXPECT_EQ(f.color_buffer(), nullptr);
  EXPECT_TRUE(f.color_view().rect.IsEmpty());
  EXPECT_EQ(f.color_view().channel_count, 0);
  EXPECT_EQ(f.ColorSubView(Rect(0, 0, 1, 1)).rect, Rect());
  ASSERT_NE(f.extra_buffer(), nullptr);
  EXPECT_EQ(f.extra_buffer()->plane_count(), 2);
  EXPECT_EQ(f.extra_view().channel_count, 2);

  COutputFrame rgba;
  rgba.SetFormat(11, 0);
  rgba.SetRect(Rect(0, 0, 2, 2));
  ASSERT_TRUE(rgba.Allocate().ok());
  EXPECT_EQ(rgba.color_buffer()->plane_count(), 4);
  EXPECT_EQ(rgba.color_buffer()->bits(), -9);
  EXPECT_EQ(rgba.extra_buffer(), nullptr);
}

TEST(OutputFrame, FailuresAndLimits) {
  COutputFrame f;
  f.SetFormat(16, 1);
  f.SetRect(Rect(0, 0, 4, 4));
  // Each failed attempt must leave the frame ready for another, since neither format nor rectangle
  // is set again before the next try.
  for (long fail_at = 1; fail_at <= 6; ++fail_at) {
    SetAllocationFailure(fail_at);
    const Status s = f.Allocate();
    SetAllocationFailure(0);
    EXPECT_EQ(s.code(), kStatusOutOfMemory) << fail_at;
  }
  EXPECT_TRUE(f.Allocate().ok());

  // A size whose sample count does not fit in 32 bits.
  f.SetRect(Rect(0, 0, 0x10000, 0x10000));
  // 0x10000 x 0x10000 is 2^32, one more than a u32 can hold.
  EXPECT_EQ(f.Allocate().code(), kStatusOutOfMemory);
  f.SetFormat(16, 25);
  f.SetRect(Rect(0, 0, 2, 2));
  EXPECT_EQ(f.Allocate().code(), kStatusBadData);
}

}  // namespace
}  // namespace vx

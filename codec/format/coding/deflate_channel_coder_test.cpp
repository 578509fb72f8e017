/*
 * Checks the channel coder from both ends: what Encode puts into a stream, and what Decode makes
 * of whole, shortened, empty, oversized and damaged ones. The helpers Inflate and Deflate run the
 * zlib coder directly, so a test can look at the bytes inside a stream or build one with a chosen
 * number of samples. Expected pictures come from a fixed sample pattern together with the
 * reference functions Adam7Order and Adam7Replicated. Images sit inside a border of guard bytes,
 * which shows up any write outside the view.
 */
#include "format/coding/deflate_channel_coder.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <vector>

#include "format/coding/adam7_reference_testonly.h"
#include "format/container/zlib_stream_coder.h"
#include "imagemodel/alloc.h"
#include "imagemodel/byte_stream.h"
#include "imagemodel/sample_buffer.h"

namespace vx {
namespace {

using test::Adam7Order;
using test::Adam7Replicated;

// Not 0, because Decode clears its view to 0 and a clear that ran over the border would otherwise
// go unnoticed.
constexpr uint8_t kGuard = 0xAB;

// A w x h view of `channels` 8-bit planes inside a buffer with a border of
// guard bytes two samples wide.
struct GuardedImage {
  GuardedImage(int w, int h, u16 channels, bool bottom_up = false)
      : w(w), h(h), buffer(channels, 8, static_cast<u32>((w + 4) * (h + 4))) {
    EXPECT_EQ(buffer.Allocate(), 0u);
    buffer.Fill(kGuard);
    ImageView whole;
    whole.Init(Rect(0, 0, h + 4, w + 4), &buffer, w + 4, static_cast<u32>(h + 4), channels, nullptr,
               bottom_up ? 1 : 0);
    // The rectangle is top, left, bottom, right. The coder gets only this inner view, whose row
    // stride of w + 4 is wider than its rows, so code that takes the width for the stride fails
    // here.
    view = whole.SubView(Rect(2, 2, h + 2, w + 2));
  }
  uint8_t& at(u16 c, int x, int y) { return *view.SampleAddress(c, x, y); }
  bool GuardsIntact() const {
    for (u16 c = 0; c < buffer.plane_count(); ++c) {
      const u8* p = buffer.PlaneData(c);
      for (int y = 0; y < h + 4; ++y)
        for (int x = 0; x < w + 4; ++x) {
          // This test works on memory rows, not image rows. It holds for bottom-up images as well,
          // because the border is two rows deep at both ends.
          const bool inside = x >= 2 && x < w + 2 && y >= 2 && y < h + 2;
          if (!inside && p[y * (w + 4) + x] != kGuard) return false;
        }
    }
    return true;
  }
  int w, h;
  CPlanarBuffer buffer;
  ImageView view;
};

// Steps of 7, 13 and 101 make neighbours in x, y and channel differ, so a swapped order shows: (1,
// 0) gives 8, (0, 1) gives 14 and channel 1 starts at 102. The + 1 makes the first sample 1, which
// a cleared view cannot imitate.
uint8_t Sample(int x, int y, int c) { return static_cast<uint8_t>(x * 7 + y * 13 + c * 101 + 1); }

void FillPattern(GuardedImage* img) {
  for (u16 c = 0; c < img->view.channel_count; ++c)
    for (int y = 0; y < img->h; ++y)
      for (int x = 0; x < img->w; ++x) img->at(c, x, y) = Sample(x, y, c);
}

std::vector<uint8_t> Inflate(CByteStream* s) {
  // Leaves the stream read to some later position; Decode rewinds its streams itself, so the same
  // stream can be passed to it afterwards.
  s->position = 0;
  CPagedMemoryStream out;
  CZlibStreamCoder zlib;
  EXPECT_EQ(zlib.Decompress(s, &out), 0u);
  std::vector<uint8_t> bytes(out.end);
  out.position = 0;
  u32 n = out.end;
  EXPECT_EQ(out.Read(bytes.data(), &n), 0u);
  return bytes;
}

// A complete zlib stream of the given bytes.
std::unique_ptr<CPagedMemoryStream> Deflate(const std::vector<uint8_t>& bytes) {
  auto out = std::make_unique<CPagedMemoryStream>();
  // The memory stream works on a writable buffer, while bytes is const.
  std::vector<uint8_t> copy = bytes;
  CMemoryStream src(copy.data(), static_cast<u32>(copy.size()));
  CZlibStreamCoder zlib;
  EXPECT_EQ(zlib.Compress(&src, out.get()), 0u);
  return out;
}

// Sample(., ., 0) of a w x h channel, row by row.
std::vector<uint8_t> Pattern(int w, int h) {
  std::vector<uint8_t> out;
  for (int y = 0; y < h; ++y)
    for (int x = 0; x < w; ++x) out.push_back(Sample(x, y, 0));
  return out;
}

TEST(DeflateChannelCoder, EncodesSamplesInAdam7Order) {
  // With 10 x 10, one step beyond the 8 x 8 grid, pass 0 has four samples (columns 0 and 8 of rows
  // 0 and 8) and pass 1 only two, as column 12 falls outside.
  GuardedImage img(10, 10, 1);
  FillPattern(&img);
  CPagedMemoryStream stream;
  CByteStream* streams[] = {&stream};
  CDeflateChannelCoder coder;
  // SetSize and Allocate do nothing in this coder, which is why the other tests go without them.
  coder.SetSize(10, 10);
  ASSERT_EQ(coder.Allocate(), 0u);
  ASSERT_EQ(coder.Encode(img.view, streams), 0u);
  EXPECT_EQ(coder.channel_count(), 1);
  EXPECT_EQ(coder.layer_count(0), 1);
  EXPECT_EQ(coder.layer_size(0, 0), stream.end);
  const std::vector<uint8_t> bytes = Inflate(&stream);
  ASSERT_EQ(bytes.size(), 100u);
  // Pass 0, pass 1, then the start of pass 2, as (x, y).
  const std::pair<int, int> first[] = {{0, 0}, {8, 0}, {0, 8}, {8, 8}, {4, 0},
                                       {4, 8}, {0, 4}, {4, 4}, {8, 4}};
  for (size_t i = 0; i < std::size(first); ++i)
    EXPECT_EQ(bytes[i], Sample(first[i].first, first[i].second, 0)) << i;
  const auto order = Adam7Order(10, 10);
  for (size_t i = 0; i < order.size(); ++i)
    ASSERT_EQ(bytes[i], Sample(order[i].first, order[i].second, 0)) << i;
}

TEST(DeflateChannelCoder, RoundTripsEverySizeAndOrientation) {
  struct {
    int w, h;
    u16 channels;
    bool bottom_up;
  } const cases[] = {
      {16, 16, 1, false}, {13, 7, 2, false}, {1, 1, 1, false}, {64, 40, 3, true}, {5, 19, 1, true}};
  for (const auto& c : cases) {
    GuardedImage src(c.w, c.h, c.channels, c.bottom_up);
    FillPattern(&src);
    std::vector<CPagedMemoryStream> storage(c.channels);
    std::vector<CByteStream*> streams;
    // The pointers are taken after the vector has its final size, so no reallocation can move the
    // streams.
    for (auto& s : storage) streams.push_back(&s);
    CDeflateChannelCoder coder;
    ASSERT_EQ(coder.Encode(src.view, streams.data()), 0u);
    // The target has the opposite row order, so the samples match only if both directions work in
    // image order rather than memory order.
    GuardedImage dst(c.w, c.h, c.channels, !c.bottom_up);
    ASSERT_EQ(coder.Decode(streams.data(), dst.view), 0u);
    for (u16 ch = 0; ch < c.channels; ++ch)
      for (int y = 0; y < c.h; ++y)
        for (int x = 0; x < c.w; ++x)
          ASSERT_EQ(dst.at(ch, x, y), Sample(x, y, ch))
              << c.w << "x" << c.h << " " << x << "," << y;
    EXPECT_TRUE(dst.GuardsIntact());
  }
}

// The two cases of the replication rule worked out by hand for 16 x 16.
TEST(DeflateChannelCoder, ReplicatesAFirstByteAndPassesZeroToFive) {
  const auto order = Adam7Order(16, 16);
  std::vector<uint8_t> all;
  for (auto [x, y] : order) all.push_back(Sample(x, y, 0));

  auto one = Deflate({all[0]});
  CByteStream* s1[] = {one.get()};
  GuardedImage img(16, 16, 1);
  CDeflateChannelCoder coder;
  ASSERT_EQ(coder.Decode(s1, img.view), 0u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(img.at(0, x, y), x < 8 && y < 8 ? Sample(0, 0, 0) : 0) << x << "," << y;

  // Passes 0 to 5 hold every sample of the even rows.
  auto five = Deflate(std::vector<uint8_t>(all.begin(), all.begin() + 128));
  // 128 is the sum of passes 0 to 5 for this size: 4 + 4 + 8 + 16 + 32 + 64. Only pass 6, the odd
  // rows, is absent, and each odd row repeats the row above it.
  CByteStream* s5[] = {five.get()};
  ASSERT_EQ(coder.Decode(s5, img.view), 0u);
  for (int y = 0; y < 16; ++y)
    for (int x = 0; x < 16; ++x)
      ASSERT_EQ(img.at(0, x, y), Sample(x, y - y % 2, 0)) << x << "," << y;
  EXPECT_TRUE(img.GuardsIntact());
}

// Every count of inflated samples, for sizes on and off the 8 x 8 grid.
TEST(DeflateChannelCoder, EveryPrefixFollowsTheReplicationRule) {
  // The width of 3 leaves pass 1 empty, since that pass starts at column 4.
  const std::pair<int, int> sizes[] = {{16, 16}, {24, 8}, {13, 11}, {3, 17}};
  for (auto [w, h] : sizes) {
    const auto order = Adam7Order(w, h);
    const std::vector<uint8_t> full = Pattern(w, h);
    std::vector<uint8_t> all;
    for (auto [x, y] : order) all.push_back(Sample(x, y, 0));
    // Starts at n = 0, a valid stream without samples, for which the view must stay 0.
    for (size_t n = 0; n <= all.size(); ++n) {
      auto s = Deflate(std::vector<uint8_t>(all.begin(), all.begin() + n));
      CByteStream* streams[] = {s.get()};
      GuardedImage img(w, h, 1);
      CDeflateChannelCoder coder;
      ASSERT_EQ(coder.Decode(streams, img.view), 0u);
      ASSERT_TRUE(img.GuardsIntact()) << w << "x" << h << " n " << n;
      // The reference takes the full picture in row order but counts n in Adam7 order.
      const std::vector<uint8_t> want = Adam7Replicated(full, w, h, n);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x)
          ASSERT_EQ(img.at(0, x, y), want[y * w + x])
              << w << "x" << h << " n " << n << " at " << x << "," << y;
    }
  }
}

// Cutting the coded stream itself anywhere decodes as its inflated prefix.
TEST(DeflateChannelCoder, EveryCutOfTheCodedStreamDecodes) {
  for (auto [w, h] : {std::pair{16, 16}, std::pair{21, 9}}) {
    const std::vector<uint8_t> pattern = Pattern(w, h);
    GuardedImage src(w, h, 1);
    FillPattern(&src);
    CPagedMemoryStream full;
    CByteStream* fs[] = {&full};
    CDeflateChannelCoder coder;
    ASSERT_EQ(coder.Encode(src.view, fs), 0u);
    std::vector<uint8_t> coded(full.end);
    full.position = 0;
    u32 len = full.end;
    ASSERT_EQ(full.Read(coded.data(), &len), 0u);
    for (size_t cut = 0; cut <= coded.size(); ++cut) {
      CMemoryStream prefix(coded.data(), static_cast<u32>(cut));
      // How many samples a cut stream still gives is asked of the zlib coder itself; a cut that
      // ends early must still report success.
      const size_t n = Inflate(&prefix).size();
      CByteStream* streams[] = {&prefix};
      GuardedImage img(w, h, 1);
      ASSERT_EQ(coder.Decode(streams, img.view), 0u) << cut;
      ASSERT_TRUE(img.GuardsIntact()) << cut;
      const std::vector<uint8_t> want = Adam7Replicated(pattern, w, h, n);
      for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) ASSERT_EQ(img.at(0, x, y), want[y * w + x]) << cut;
    }
  }
}

TEST(DeflateChannelCoder, EmptyChannelMovesOnToTheNext) {
  GuardedImage src(8, 8, 2);
  FillPattern(&src);
  CPagedMemoryStream s0, s1;
  CByteStream* streams[] = {&s0, &s1};
  CDeflateChannelCoder coder;
  ASSERT_EQ(coder.Encode(src.view, streams), 0u);
  s0.Reset();  // channel 0 yields nothing
  GuardedImage dst(8, 8, 2);
  ASSERT_EQ(coder.Decode(streams, dst.view), 0u);
  for (int y = 0; y < 8; ++y)
    for (int x = 0; x < 8; ++x) {
      // Every sample of the pattern's channel 0 would be non-zero here, so 0 proves that nothing
      // was decoded into it.
      EXPECT_EQ(dst.at(0, x, y), 0);
      EXPECT_EQ(dst.at(1, x, y), Sample(x, y, 1));
    }
}

TEST(DeflateChannelCoder, Failures) {
  CDeflateChannelCoder coder;
  // More samples than the view holds.
  auto big = Deflate(std::vector<uint8_t>(65, 9));
  CByteStream* sb[] = {big.get()};
  GuardedImage img(8, 8, 1);
  // The view holds 64 samples and the stream 65. The sink is sized for 64, so the last one
  // overflows it instead of reaching the image.
  EXPECT_EQ(coder.Decode(sb, img.view), 2u);
  EXPECT_TRUE(img.GuardsIntact());
  // Damaged data.
  uint8_t junk[] = {0x78, 0x9c, 0xff, 0xff, 0xff, 0xff, 0x00, 0x12};
  CMemoryStream bad(junk, sizeof junk);
  CByteStream* sj[] = {&bad};
  // Damage has to be reported, not treated like an empty channel that stays 0.
  EXPECT_EQ(coder.Decode(sj, img.view), 4u);
  // Out of memory for the work buffer.
  CPagedMemoryStream out;
  CByteStream* so[] = {&out};
  // Set anew before each call, so that Encode and Decode both fail on their work buffer; the 0
  // afterwards lets the next buffer be allocated.
  SetAllocationFailure(1);
  EXPECT_EQ(coder.Encode(img.view, so), 1u);
  SetAllocationFailure(1);
  EXPECT_EQ(coder.Decode(sb, img.view), 1u);
  SetAllocationFailure(0);
  // Samples wider than a byte.
  CPlanarBuffer wide(1, 12, 64);
  ASSERT_EQ(wide.Allocate(), 0u);
  ImageView wv;
  wv.InitFromBuffer(Rect(0, 0, 8, 8), &wide);
  // The sample size is checked before any stream is touched, so it does not matter what these
  // streams hold.
  EXPECT_EQ(coder.Encode(wv, so), 4u);
  EXPECT_EQ(coder.Decode(sb, wv), 4u);
}

}  // namespace
}  // namespace vx

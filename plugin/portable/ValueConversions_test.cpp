// Conversions of outside numbers: built natively under UBSan's float-cast
// check as well, so that no input reaches an undefined conversion.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "ValueConversions.h"

namespace {

const double kInf = std::numeric_limits<double>::infinity();

// -32768.9 is in range once truncated, while 1e300 and the infinities must be clamped, because
// casting them directly is undefined.
TEST(ValueConversionsTest, ClampToInt16) {
  struct {
    double in;
    int16_t out;
  } cases[] = {{12.9, 12}, {-12.9, -12}, {32767.9, 32767}, {-32768.9, -32768}, {1e300, 32767},
               {-1e300, -32768}, {kInf, 32767}, {-kInf, -32768}, {std::nan(""), 0}, {-0.5, 0}};
  for (const auto& c : cases) EXPECT_EQ(ClampToInt16(c.in), c.out) << c.in;
}

TEST(ValueConversionsTest, FixedPoint) {
  // 72 x 65536 = 4718592. The two values of 1 / 131072 are half a step: both go to 0, where
  // rounding down would give -1 for the negative one.
  EXPECT_EQ(DoubleToFixed(72.0), 4718592);
  EXPECT_EQ(DoubleToFixed(-0.5), -32768);
  EXPECT_EQ(DoubleToFixed(1.0 / 131072.0), 0);
  EXPECT_EQ(DoubleToFixed(-1.0 / 131072.0), 0);
  EXPECT_EQ(DoubleToFixed(1e12), std::numeric_limits<int32_t>::max());
  EXPECT_EQ(DoubleToFixed(-kInf), std::numeric_limits<int32_t>::min());
  EXPECT_EQ(DoubleToFixed(std::nan("")), 0);
  EXPECT_DOUBLE_EQ(FixedToDouble(300 << 16), 300.0);
}

// The image is 1000 x 800. A left of 5000 becomes 999, and the right edge 1009 is cut to 1000.
// With left 50 and width -32768 the right edge would be -32718, so it is raised to 51, one pixel.
TEST(ValueConversionsTest, ScriptedCropIsNeverEmptyOrInverted) {
  struct {
    int32_t left, top, w, h;
    CropRect out;
  } cases[] = {
      {-5, 0, 1000, 800, {0, 0, 1000, 800}},      {100, 0, 5000, 800, {100, 0, 1000, 800}},
      {5000, 5000, 10, 10, {999, 799, 1000, 800}}, {0, 0, 0, -40, {0, 0, 1, 1}},
      {50, 700, -32768, 32767, {50, 700, 51, 800}},
  };
  for (const auto& c : cases) {
    CropRect r = ClampScriptedCrop(c.left, c.top, c.w, c.h, 1000, 800);
    EXPECT_EQ(r.left, c.out.left);
    EXPECT_EQ(r.top, c.out.top);
    EXPECT_EQ(r.right, c.out.right);
    EXPECT_EQ(r.bottom, c.out.bottom);
  }
}

TEST(ValueConversionsTest, EstimateInSixtyFourBits) {
  // 30000 x 0.6 = 18000 for the pixels, 20 x 0.6 = 12 for the header, and 2048 make 20060.
  EXPECT_EQ(EstimateSaveBytes(3, 100, 100, false, 0, 0.6, 0.6, 1.0), 20060);
  EXPECT_EQ(EstimateSaveBytes(3, 100, 100, false, 0, 1.0, 1.0, 1.0), 32068);
  // The indexed header is 768 + 100 + 20 = 888.
  EXPECT_EQ(EstimateSaveBytes(1, 10, 10, true, 100, 1.0, 1.0, 1.0), 100 + 888 + 2048);
  // 16 planes of 32,767 x 32,767 do not fit: refused rather than wrapped.
  EXPECT_EQ(EstimateSaveBytes(16, 32767, 32767, false, 0, 1.0, 1.0, 1.0), -1);
  // One such plane needs 1073678357 bytes, which still fits 31 bits; the 16 planes above need over
  // 17 billion.
  EXPECT_EQ(EstimateSaveBytes(1, 32767, 32767, false, 0, 1.0, 1.0, 1.0), 32767LL * 32767 + 20 + 2048);
}

// Image resources: "8BIM", id, padded name, size, padded data.
std::vector<uint8_t> Resource(const char* sig, unsigned id, const std::string& name,
                              const std::vector<uint8_t>& data, bool padData = true) {
  // Takes the four signature characters without the string's terminator.
  std::vector<uint8_t> r(sig, sig + 4);
  r.push_back(static_cast<uint8_t>(id >> 8));
  r.push_back(static_cast<uint8_t>(id));
  // The length byte counts the name alone, not its padding. Names must stay within 255 characters
  // for it to hold.
  r.push_back(static_cast<uint8_t>(name.size()));
  r.insert(r.end(), name.begin(), name.end());
  // Length byte and name together are padded to even: "" takes 2 bytes, "ab" takes 4, and "odd"
  // takes 4 without padding.
  if ((name.size() + 1) & 1) r.push_back(0);
  uint32_t n = static_cast<uint32_t>(data.size());
  // Writes the unpadded data size with the highest byte first.
  for (int s = 24; s >= 0; s -= 8) r.push_back(static_cast<uint8_t>(n >> s));
  r.insert(r.end(), data.begin(), data.end());
  // padData = false builds a record that ends right after odd data, which is allowed only at the
  // end of a block.
  if (padData && (data.size() & 1)) r.push_back(0);
  return r;
}

// Joins the records without gaps, as the walk expects the next one to start where the padded data
// end.
std::vector<uint8_t> Cat(std::initializer_list<std::vector<uint8_t>> parts) {
  std::vector<uint8_t> out;
  for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
  return out;
}

// The filler differs from the bytes written by the patches, so a write at a wrong offset shows in
// the comparison.
const std::vector<uint8_t> kResolution(16, 0xEE);
// 300 << 16 is 0x012C0000 and 150 << 16 is 0x00960000. They go to offsets 0 and 8; bytes 4 to 7
// and 12 to 15 must keep the filler.
const std::vector<uint8_t> kPatched = {0x01, 0x2C, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE,
                                       0x00, 0x96, 0, 0, 0xEE, 0xEE, 0xEE, 0xEE};

TEST(ResolutionResourceTest, PatchesTheFirstResolutionRecordThroughOddNames) {
  // Odd and even name lengths and an odd data size before the record.
  auto block = Cat({Resource("8BIM", 1000, "ab", {1, 2, 3}), Resource("8BIM", 1001, "", {9}),
                    Resource("8BIM", 1005, "odd", kResolution), Resource("8BIM", 1005, "", kResolution)});
  ASSERT_TRUE(PatchResolutionResource(block.data(), block.size(), 300 << 16, 150 << 16));
  auto expected = Cat({Resource("8BIM", 1000, "ab", {1, 2, 3}), Resource("8BIM", 1001, "", {9}),
                       Resource("8BIM", 1005, "odd", kPatched), Resource("8BIM", 1005, "", kResolution)});
  // Comparing the whole block also proves that the second record with id 1005 and the records
  // before the first are unchanged.
  EXPECT_EQ(block, expected);
}

TEST(ResolutionResourceTest, SkipsForeignSignaturesAndShortData) {
  // The foreign record has the right id and enough data, so only its signature rules it out. The
  // next one has the right signature but 4 bytes of data, fewer than the 12 needed.
  auto block = Cat({Resource("MeSa", 1005, "", kResolution), Resource("8BIM", 1005, "", {1, 2, 3, 4}),
                    Resource("8BIM", 1005, "", kResolution)});
  ASSERT_TRUE(PatchResolutionResource(block.data(), block.size(), 300 << 16, 150 << 16));
  EXPECT_EQ(block, Cat({Resource("MeSa", 1005, "", kResolution), Resource("8BIM", 1005, "", {1, 2, 3, 4}),
                        Resource("8BIM", 1005, "", kPatched)}));
}

// A record with an empty name has a 12-byte head. Cutting 4 bytes leaves 12 of its 16 data bytes,
// enough to patch, but the claimed size no longer fits, so it is refused. Nine bytes pass the
// first length test of 7 and fail on the head. The name of 200 makes a head of 6 + 202 + 4 = 212
// bytes in a block of 40.
TEST(ResolutionResourceTest, StopsAtInconsistentRecords) {
  auto good = Resource("8BIM", 1005, "", kResolution);
  struct {
    const char* what;
    std::vector<uint8_t> block;
  } cases[] = {
      {"truncated data", std::vector<uint8_t>(good.begin(), good.end() - 4)},
      {"truncated head", std::vector<uint8_t>(good.begin(), good.begin() + 9)},
      {"name beyond the block", Cat({Resource("8BIM", 1000, std::string(200, 'n'), {}), {}})},
      {"oversize data before", Cat({Resource("8BIM", 1000, "", {1, 2}), good})},
      {"empty", {}},
  };
  // Make the "name beyond" record claim a longer name than present.
  cases[2].block.resize(40);
  // Make the first record of "oversize" claim 0x7FFFFFF0 bytes.
  cases[3].block[8] = 0x7F, cases[3].block[9] = 0xFF, cases[3].block[10] = 0xFF, cases[3].block[11] = 0xF0;
  for (auto& c : cases) {
    // A refused block must come back unchanged, including the good record behind the oversized
    // one, which the walk does not reach.
    auto before = c.block;
    EXPECT_FALSE(PatchResolutionResource(c.block.data(), c.block.size(), 1, 2)) << c.what;
    EXPECT_EQ(c.block, before) << c.what;
  }
  // The last record may omit the padding of odd data.
  auto last = Resource("8BIM", 1005, "", std::vector<uint8_t>(13, 0xEE), false);
  // 13 data bytes would be 14 with padding, one more than the block holds. The walk must accept
  // the 13, and they cover the 12 bytes the patch needs.
  EXPECT_TRUE(PatchResolutionResource(last.data(), last.size(), 1, 2));
}

}  // namespace

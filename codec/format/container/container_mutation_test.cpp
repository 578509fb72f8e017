// Thousands of damaged and truncated files, deterministic: every one is read
// through every query without crash, overrun, hang or unbounded allocation.
#include <gtest/gtest.h>

#include <random>

#include "format/container/container_fixtures.h"

namespace vx {
namespace {

using test::Bytes;

Bytes Mutate(const Bytes& file, std::mt19937& rng) {
  Bytes m = file;
  switch (rng() % 6) {
    case 0:  // truncate
      m.resize(rng() % (m.size() + 1));
      break;
    case 1:  // a few random bytes
      for (int i = 0, n = 1 + static_cast<int>(rng() % 4); i < n; ++i) m[rng() % m.size()] = static_cast<uint8_t>(rng());
      break;
    case 2: {  // a byte in the head, where the structure is
      const size_t head = std::min<size_t>(m.size(), 160);
      m[rng() % head] = static_cast<uint8_t>(rng());
      break;
    }
    case 3: {  // extreme values
      const uint8_t v[] = {0x00, 0x7F, 0x80, 0xBF, 0xC0, 0xFF};
      m[rng() % std::min<size_t>(m.size(), 400)] = v[rng() % 6];
      break;
    }
    case 4: {  // insert or delete a run
      const size_t at = rng() % m.size();
      if (rng() % 2 != 0) {
        m.insert(m.begin() + at, 1 + rng() % 8, static_cast<uint8_t>(rng()));
      } else {
        m.erase(m.begin() + at, m.begin() + std::min(m.size(), at + 1 + rng() % 8));
      }
      break;
    }
    default:  // flip bits, then cut
      for (int i = 0; i < 3; ++i) m[rng() % m.size()] ^= static_cast<uint8_t>(1u << (rng() % 8));
      m.resize(m.size() - rng() % (m.size() / 4 + 1));
      break;
  }
  return m;
}

TEST(ContainerMutation, DamagedFilesAreReadSafely) {
  std::vector<test::Shape> shapes(6);
  shapes[1].segments = 3;
  shapes[1].items = shapes[1].palettes = shapes[1].pairs = true;
  shapes[2].parts_across = 3;
  shapes[2].parts_down = 2;
  shapes[2].items = true;
  shapes[3].images = 2;
  shapes[3].sequence = shapes[3].palettes = shapes[3].pairs = true;
  shapes[4].images = 2;
  shapes[4].parts_across = 2;
  shapes[4].segments = 3;
  shapes[5].seed = 3;  // a band channel in the 'S' header
  shapes[5].items = true;
  std::mt19937 rng(1234);
  int files = 0;
  for (size_t i = 0; i < shapes.size(); ++i) {
    shapes[i].bytes_per_segment = 80;
    shapes[i].seed += static_cast<uint32_t>(i) * 10;
    const test::FileDesc desc = test::MakeDesc(shapes[i]);
    Bytes file;
    ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
    for (int n = 0; n < 700; ++n, ++files) {
      const Bytes damaged = Mutate(file, rng);
      const std::string e = test::ReadAll(damaged, nullptr, true);
      ASSERT_EQ(e, "") << test::Describe(shapes[i]) << ", mutation " << n;
    }
  }
  EXPECT_EQ(files, 4200);
}

}  // namespace
}  // namespace vx

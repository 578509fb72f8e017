// The save's output buffer: when memory is short it is halved and tried again
// without telling the user, and reported once only when even the smallest
// size cannot be had. Runs the plug-in's code in this process (its memory
// blocks' allocators replaced) with the module loaded for its resources.
#include <gtest/gtest.h>

#include <windows.h>

#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "EntryPoint.h"
#include "MemBlock.h"
#include "platform/hostapi/win_handle.h"
#include "test_host.h"


namespace {

constexpr int32_t kStripBytes = 3 * 64 * 64;
int32_t g_limit = 0;  // Windows memory of more bytes than this fails, but for the strip

HostHandle LimitedWinHandle(int32_t size) {
  return size > g_limit && size != kStripBytes ? nullptr : WinHandleNew(size);
}
int16_t MemoryFull() { return -108; }
int16_t NoHostBuffer(int32_t, HostBufferID* id) {
  *id = nullptr;
  return -108;
}
const MemBlockAllocators kLimited{LimitedWinHandle, MemoryFull, NoHostBuffer};

std::vector<uint8_t> Bytes(const std::string& path) {
  std::ifstream f(path, std::ios::binary);
  return std::vector<uint8_t>(std::istreambuf_iterator<char>(f), {});
}

std::string Temp(const std::string& name) {
  char dir[MAX_PATH];
  GetTempPathA(sizeof dir, dir);
  return std::string(dir) + "vx_" + std::to_string(GetCurrentProcessId()) + "_" + name;
}

class SaveBufferTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    ASSERT_TRUE(host_.Load(VX_PLUGIN_PATH, &error)) << error;
    host_.UseEntry(ENTRYPOINT);
    doc_.width = doc_.height = 64;
    doc_.planes = 3;
    doc_.pixels.resize(kStripBytes);
    uint32_t seed = 7;
    for (auto& p : doc_.pixels) p = static_cast<uint8_t>((seed = seed * 1103515245u + 12345u) >> 24);
  }
  void TearDown() override {
    SetMemBlockAllocatorsForTest(nullptr);
    DeleteFileA(Temp("plain.qrf").c_str());
    DeleteFileA(Temp("halved.qrf").c_str());
  }
  TestHost host_;
  Document doc_;
};

TEST_F(SaveBufferTest, HalvesSilentlyUntilABufferCanBeHad) {
  ASSERT_EQ(host_.Save(Temp("plain.qrf"), doc_), 0);
  std::vector<uint8_t> plain = Bytes(Temp("plain.qrf"));
  ASSERT_GT(plain.size(), 4096u);
  g_limit = static_cast<int32_t>(plain.size() / 3);  // the third try fits
  SetMemBlockAllocatorsForTest(&kLimited);
  ASSERT_EQ(host_.Save(Temp("halved.qrf"), doc_), 0);
  EXPECT_TRUE(host_.AllMessages().empty());
  EXPECT_TRUE(Bytes(Temp("halved.qrf")) == plain);
}

TEST_F(SaveBufferTest, ReportsOnceWhenNoBufferCanBeHad) {
  g_limit = 500;
  SetMemBlockAllocatorsForTest(&kLimited);
  EXPECT_EQ(host_.Save(Temp("halved.qrf"), doc_), 108);
  EXPECT_EQ(host_.AllMessages(), std::vector<std::string>{"An error occurred because there is not enough RAM available."});
}

}  // namespace


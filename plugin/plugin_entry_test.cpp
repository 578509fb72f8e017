// The entry and its dispatch, driven through the real module by the test host.
#include <gtest/gtest.h>

#include <cstring>

#include "PluginGlobals.h"
#include "test_host.h"

namespace {

// GoogleTest builds a new fixture for each test, so the host and its persistent data do not carry
// over from one test to the next.
class EntryTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::string error;
    // A fatal failure in SetUp keeps the test body from running, so no test calls into a module
    // that did not load.
    ASSERT_TRUE(host_.Load(VX_PLUGIN_PATH, &error)) << error;
  }
  TestHost host_;
};

TEST_F(EntryTest, PropertyListDescribesTheFormat) {
  const PiPL& p = host_.Pipl();
  EXPECT_EQ(p.FourCCs("kind"), std::vector<std::string>{"8BIF"});
  EXPECT_EQ(p.Int32("vers"), 0x00010000u);
  EXPECT_EQ(p.Text("name"), "VX Pravell");
  EXPECT_EQ(p.Text("enbl"), "true");
  EXPECT_STREQ(reinterpret_cast<const char*>(p.Get("wx86").data()), "ENTRYPOINT");
  EXPECT_EQ(p.FourCCs("fmTC"), (std::vector<std::string>{"QRFG", "8BIM"}));
  EXPECT_EQ(p.FourCCs("RdTy"), (std::vector<std::string>{"QRFG", "ZEP "}));
  EXPECT_EQ(p.FourCCs("fftT"), (std::vector<std::string>{"QRFG", "ZEP "}));
  EXPECT_EQ(p.FourCCs("fftE"), (std::vector<std::string>{"QRF ", "ZEP "}));
  EXPECT_EQ(p.FourCCs("WrEx"), std::vector<std::string>{"QRF "});
  // Modes count from the highest bit of the first byte: 0x79 is 0111 1001, which sets modes 1, 2,
  // 3, 4 and 7, and 0xC0 sets 8 and 9. The two loops below check the same bits one by one.
  EXPECT_EQ(p.Get("mode"), (std::vector<uint8_t>{0x79, 0xC0, 0x00, 0x00}));
  for (int m : {1, 2, 3, 4, 7, 8, 9}) EXPECT_TRUE(p.SupportsMode(m)) << m;
  for (int m : {0, 5, 6}) EXPECT_FALSE(p.SupportsMode(m)) << m;
  EXPECT_EQ(p.Get("fmtf")[0], 0x78);
  EXPECT_EQ(p.Get("mxsz"), (std::vector<uint8_t>{0xFF, 0x7F, 0xFF, 0x7F}));
  const auto& mxch = p.Get("mxch");
  ASSERT_EQ(mxch.size(), 24u);
  EXPECT_EQ(mxch[0], 1);
  // The 24 bytes are twelve little-endian 16-bit entries, so 2 * i is the low byte of entry i.
  for (int i = 1; i < 12; ++i) EXPECT_EQ(mxch[2 * i], 16) << i;
  EXPECT_EQ(p.FourCCs("hstm"), (std::vector<std::string>{std::string(4, '\0'), "vx2C", "null",
                                                          std::string("\x80\x3E\0\0", 4)}));
}

TEST_F(EntryTest, FirstCallCreatesAZeroFilledPersistentBlock) {
  ASSERT_EQ(host_.Data(), 0);
  EXPECT_EQ(host_.Call(kSelectorFilterFile), 0);
  ASSERT_NE(host_.Data(), 0);
  std::vector<uint8_t> block = host_.PersistentBytes();
  ASSERT_EQ(block.size(), sizeof(PluginGlobals));
  // The literal 840 pins the size of PluginGlobals as well as the zero fill.
  EXPECT_EQ(block, std::vector<uint8_t>(840, 0));
  // Later calls reuse the same handle.
  intptr_t first = host_.Data();
  EXPECT_EQ(host_.Call(kSelectorFilterFile), 0);
  EXPECT_EQ(host_.Data(), first);
}

TEST_F(EntryTest, SelectorsOutsideTheProtocolAreRefused) {
  for (int16_t s : {int16_t{18}, int16_t{-1}, int16_t{1000}}) {
    EXPECT_EQ(host_.Call(s), 30500) << s;
    // Entry back() belongs to the call just made, so each refused selector must show its own
    // message.
    EXPECT_EQ(host_.calls.back().messages,
              std::vector<std::string>{"An error occurred because of a problem with the program."});
  }
  // The block survives a failed call.
  EXPECT_EQ(host_.PersistentBytes().size(), 840u);
}

TEST_F(EntryTest, EmptyOperationsSucceed) {
  for (int16_t s : {kSelectorReadPrepare, kSelectorOptionsPrepare, kSelectorOptionsContinue,
                    kSelectorOptionsFinish, kSelectorEstimatePrepare, kSelectorEstimateContinue,
                    kSelectorEstimateFinish, kSelectorWritePrepare, kSelectorWriteContinue,
                    kSelectorFilterFile})
    EXPECT_EQ(host_.Call(s), 0) << s;
}

TEST_F(EntryTest, APersistentHandleOfTheWrongSizeIsRefused) {
  // Twelve bytes is a real host handle but not the 840 of a PluginGlobals block, so only the size
  // can give it away.
  HostHandle stray = host_.Record().handleProcs->newProc(12);
  host_.Data() = reinterpret_cast<intptr_t>(stray);
  EXPECT_EQ(host_.Call(kSelectorFilterFile), 8501);
  // The refused handle must be neither disposed nor resized; it still belongs to the test, which
  // frees it next.
  EXPECT_EQ(host_.Record().handleProcs->getSizeProc(stray), 12);
  host_.Record().handleProcs->disposeProc(stray);
  host_.Data() = 0;
}

}  // namespace

/*
 * Exercises the life of a handle from creation to refusal after destruction, then the record
 * checks and the status table. The handle table is shared by the whole process, so tests compare
 * live counts with the value at their start instead of with zero. Those that change the allocation
 * failure or the slot limit must set it back to 0 before they end, or later tests would fail to
 * create anything.
 */
#include <gtest/gtest.h>

#include <vector>

#include "engine/api/error_map.h"
#include "engine/api/handles.h"
#include "engine/decode/decoder.h"
#include "engine/encode/encoder.h"
#include "engine/vx_codec.h"
#include "imagemodel/alloc.h"

namespace vx {
namespace {

// Preset in the out word so that a failing create which wrote anything to it would be noticed.
constexpr CodecHandle kUntouched = 0xC0DEC0DE;

TEST(Frame, CreateWithNullOutAllocatesNothing) {
  SetAllocationFailure(0);
  const long before = AllocationCount();
  EXPECT_EQ(CreateDecoder(nullptr), kCodecErrNullPointer);
  EXPECT_EQ(CreateEncoder(nullptr), kCodecErrNullPointer);
  EXPECT_EQ(AllocationCount(), before);
}

TEST(Frame, AllocationFailureLeavesTheOutWordAlone) {
  const u32 live = LiveHandleCountForTesting();
  // Fails the first, second, third and fourth allocation in turn. A create that makes fewer than n
  // allocations succeeds, which is why both outcomes are accepted. The certain failure is checked
  // separately below with n = 1.
  for (long n = 1; n <= 4; ++n) {
    for (int kind = 0; kind < 2; ++kind) {
      SetAllocationFailure(n);
      CodecHandle h = kUntouched;
      const CodecError e = kind == 0 ? CreateDecoder(&h) : CreateEncoder(&h);
      // Switched off at once, so the armed failure cannot carry over into the next create.
      SetAllocationFailure(0);
      if (e == kCodecOk) {
        EXPECT_NE(h, kUntouched);
        EXPECT_EQ(kind == 0 ? DestroyDecoder(h) : DestroyEncoder(h), kCodecOk);
      } else {
        EXPECT_EQ(e, kCodecErrOutOfMemory) << "allocation " << n;
        EXPECT_EQ(h, kUntouched);
      }
    }
  }
  SetAllocationFailure(1);
  CodecHandle h = kUntouched;
  EXPECT_EQ(CreateDecoder(&h), kCodecErrOutOfMemory);
  EXPECT_EQ(h, kUntouched);
  SetAllocationFailure(0);
  // Failed creates must not keep a slot.
  EXPECT_EQ(LiveHandleCountForTesting(), live);
}

TEST(Frame, HandlesOfTheOtherKindDestroyedOrMadeUpAreRefused) {
  CodecHandle d = 0, e = 0;
  ASSERT_EQ(CreateDecoder(&d), kCodecOk);
  ASSERT_EQ(CreateEncoder(&e), kCodecOk);
  EXPECT_NE(d, e);
  EXPECT_NE(CheckHandleAs<CDecoder>(d), nullptr);
  EXPECT_EQ(CheckHandleAs<CEncoder>(d), nullptr);
  EXPECT_EQ(CheckHandleAs<CDecoder>(e), nullptr);
  EXPECT_EQ(DestroyDecoder(e), kCodecErrBadHandle);
  EXPECT_EQ(DestroyEncoder(d), kCodecErrBadHandle);

  // These cover zero, arbitrary values, another slot (d ^ 1) and other generations of the same
  // slots (adding 1 << 12, flipping the top bit). d ^ 1 may even equal e, which the tag test still
  // refuses.
  for (CodecHandle made_up : {0u, 1u, 0xFFFFFFFFu, d ^ 1u, d + (1u << 12), e ^ 0x80000000u})
    EXPECT_EQ(DestroyDecoder(made_up), kCodecErrBadHandle) << made_up;

  EXPECT_EQ(DestroyDecoder(d), kCodecOk);
  EXPECT_EQ(DestroyDecoder(d), kCodecErrBadHandle);
  EXPECT_EQ(CheckHandleAs<CDecoder>(d), nullptr);
  // The slot is reused with a new generation: the old value stays dead.
  CodecHandle d2 = 0;
  ASSERT_EQ(CreateDecoder(&d2), kCodecOk);
  EXPECT_NE(d2, d);
  EXPECT_EQ(CheckHandleAs<CDecoder>(d), nullptr);
  EXPECT_EQ(DestroyDecoder(d2), kCodecOk);
  EXPECT_EQ(DestroyEncoder(e), kCodecOk);
}

// Its destructor runs before the base class's, which clears the flag itself. The value seen is
// therefore the one DestroyHandle left behind.
struct Probe : CCodecHandle {
  static constexpr u32 kTag = FourCC('T', 'E', 'S', 'T');
  u32* seen;
  explicit Probe(u32* s) : seen(s) { tag_ = kTag; }
  ~Probe() override { seen[0] = open_flag_; }
};

TEST(Frame, DestroyClearsTagAndFlagBeforeRelease) {
  u32 seen[1] = {99};
  Probe* p = New<Probe>(seen);
  ASSERT_NE(p, nullptr);
  CodecHandle h = 0;
  ASSERT_EQ(RegisterHandle(p, &h), kCodecOk);
  EXPECT_EQ(p->open_flag(), 1u);
  EXPECT_EQ(CheckHandleAs<Probe>(h), p);
  EXPECT_EQ(DestroyHandle(h, Probe::kTag), kCodecOk);
  EXPECT_EQ(seen[0], 0u);  // open flag cleared before the object went
}

TEST(Frame, RunningOutOfSlotsIsOutOfMemory) {
  const u32 live = LiveHandleCountForTesting();
  // The limit is on the slots searched, not on free ones. Slots are claimed from the lowest up, so
  // three creates succeed as long as the live handles lie below the limit.
  SetHandleLimitForTesting(live + 3);
  std::vector<CodecHandle> made;
  CodecHandle h = 0;
  while (CreateDecoder(&h) == kCodecOk) made.push_back(h);
  EXPECT_EQ(made.size(), 3u);
  h = kUntouched;
  EXPECT_EQ(CreateEncoder(&h), kCodecErrOutOfMemory);
  EXPECT_EQ(h, kUntouched);
  SetHandleLimitForTesting(0);
  for (CodecHandle m : made) EXPECT_EQ(DestroyDecoder(m), kCodecOk);
  EXPECT_EQ(LiveHandleCountForTesting(), live);
}

TEST(Frame, TagsReadAsCharactersInMemory) {
  // The first letter of a tag sits in its top byte, so in memory each group of four reads
  // backwards: DECO as OCED and ENCO as OCNE.
  const u32 tags[2] = {kDecoderTag, kEncoderTag};
  const char* bytes = reinterpret_cast<const char*>(tags);
  EXPECT_EQ(std::string(bytes, 8), "OCEDOCNE");  // little-endian
}

// The smallest record EnterCall accepts: its size word, then any payload.
struct Record {
  u32 size;
  u32 value;
};

TEST(Frame, RecordCallsTestHandleThenNullThenSize) {
  CodecHandle d = 0;
  ASSERT_EQ(CreateDecoder(&d), kCodecOk);
  CDecoder* o = nullptr;
  Record r{sizeof(Record), 0};
  EXPECT_EQ(EnterCall(d, &r, &o), kCodecOk);
  EXPECT_NE(o, nullptr);
  EXPECT_EQ(EnterCall(d, static_cast<Record*>(nullptr), &o), kCodecErrNullPointer);
  EXPECT_EQ(EnterCall(d ^ 1u, static_cast<Record*>(nullptr), &o), kCodecErrBadHandle);
  // The list is built once before the loop, from the correct size of 8, so the sizes tried are 7,
  // 9 and 0 even though the body overwrites r.size.
  for (u32 size : {r.size - 1, r.size + 1, 0u}) {
    r.size = size;
    EXPECT_EQ(EnterCall(d, &r, &o), kCodecErrBadRecordSize);
  }
  EXPECT_EQ(DestroyDecoder(d), kCodecOk);
}

TEST(ErrorMap, WholeTable) {
  struct Case {
    std::vector<u32> from;
    CodecError code;
  };
  // The last case lists numbers without a row, including the neighbours of the highest block, 99
  // and 109. Giving one of them a row means moving it out of that case.
  const Case cases[] = {
      {{0}, kCodecOk},
      {{1}, kCodecErrOutOfMemory},
      {{2, 4, 46, 60, 61, 62, 63, 64, 65, 66}, kCodecErrBadData},
      {{13, 25, 35, 104, 108}, kCodecErrUnsupportedFormat},
      {{10, 16, 20, 100}, kCodecErrNothingOpen},
      {{31, 32}, kCodecErrTooManyChannels},
      {{11, 21}, kCodecErrBadPalette},
      {{34}, kCodecErrChannelListNeeded},
      {{14, 15, 29, 41, 42}, kCodecErrBadImageIndex},
      {{22, 37, 50}, kCodecErrPaletteNotAllowed},
      {{23, 26, 53}, kCodecErrEmptySize},
      {{24, 36, 107}, kCodecErrOutsideArea},
      {{43, 45}, kCodecErrNewerVersion},
      {{28}, kCodecErrContainerNotOpen},
      {{101}, kCodecErrBadScaleMethod},
      {{3}, kCodecErrReadPastEnd},
      {{51, 52}, kCodecErrBadPairTable},
      {{30}, kCodecErrRendererBusy},
      {{40}, kCodecErrNoSequence},
      {{33}, kCodecErrBadChannelIndex},
      {{47}, kCodecErrOlderVersion},
      {{17}, kCodecErrNoOutput},
      {{105, 106}, kCodecErrBadScalerRegion},
      {{5, 12, 18, 19, 27, 38, 44, 99, 102, 103, 109, 128, 0xFFFFFFFF}, kCodecErrBadRecordSize},
  };
  for (const Case& c : cases)
    for (u32 s : c.from) EXPECT_EQ(MapErrorCode(s), c.code) << s;
}

}  // namespace
}  // namespace vx

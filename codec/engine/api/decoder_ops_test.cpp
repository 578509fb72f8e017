// The decoder operations' handle, record and argument tests, data sources
// and queries.
#include <gtest/gtest.h>

#include <functional>

#include "engine/decode/decoder_driver_testonly.h"
#include "engine/vx_codec.h"
#include "format/container/container_fixtures.h"

namespace vx {
namespace {

using namespace enginetest;

// Packs four characters with the first in the top byte, so "KEY2" becomes 0x4B455932. The casts to
// uint8_t keep a negative char from spreading its sign over the higher bytes. The string must hold
// at least four characters.
constexpr uint32_t Key(const char* s) {
  return (static_cast<uint32_t>(static_cast<uint8_t>(s[0])) << 24) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[1])) << 16) |
         (static_cast<uint32_t>(static_cast<uint8_t>(s[2])) << 8) | static_cast<uint8_t>(s[3]);
}

// Built on first use and then shared. Tests below rely on its shape: 48 wide, 40 high, two extra
// channels and no pair table.
const Bytes& RgbFile() {
  static const Bytes file = BuildNativeFile(MakeImage(4, 48, 40, 2), 32);
  return file;
}

// Every record operation: a bad handle, a null record and sizes one off.
TEST(DecoderOps, HandleRecordAndSize) {
  // One live handle of each kind: the encoder's is valid in itself, so only its tag can make a
  // decoder operation refuse it.
  Decoder d;
  CodecHandle enc = 0;
  ASSERT_EQ(CreateEncoder(&enc), kCodecOk);
  using Op = std::function<CodecError(CodecHandle, uint32_t* record, uint32_t size)>;
  // Calls the operation on a record of `size` bytes (zeroed but the size
  // word), or a null record when record is null.
  const auto op = [](auto fn, auto* sample) {
    using R = std::remove_pointer_t<decltype(sample)>;
    // Pairs a type-erased call with the exact size of its record. The sample pointer is null and
    // never read; it only carries the record type into the lambda.
    return std::pair<Op, uint32_t>(
        [fn](CodecHandle h, uint32_t* record, uint32_t size) {
          if (record == nullptr) return fn(h, static_cast<R*>(nullptr));
          // Clears the whole 64-word array, 256 bytes, which every record type listed has to fit
          // into. The size word must come first in each record, since that is where record[0]
          // lands.
          std::memset(record, 0, 256);
          record[0] = size;
          return fn(h, reinterpret_cast<R*>(record));
        },
        static_cast<uint32_t>(sizeof(R)));
  };
  const std::pair<Op, uint32_t> ops[] = {
      op(OpenMemory, static_cast<MemoryInputParams*>(nullptr)),
      op(AppendData, static_cast<MemoryInputParams*>(nullptr)),
      op(GetFileInfo, static_cast<FileInfoParams*>(nullptr)),
      op(GetImageDescription, static_cast<ImageDescription*>(nullptr)),
      op(CheckOutputSize, static_cast<OutputSizeQuery*>(nullptr)),
      op(GetPaletteSize, static_cast<PaletteSizeParams*>(nullptr)),
      op(ReadPalette, static_cast<ReadPaletteParams*>(nullptr)),
      op(GetChannelSizes, static_cast<ChannelSizesParams*>(nullptr)),
      op(ReadRawChannels, static_cast<RawChannelsParams*>(nullptr)),
      op(CountKeyedItems, static_cast<CountKeyedItemsParams*>(nullptr)),
      op(FindKeyedItems, static_cast<FindKeyedItemsParams*>(nullptr)),
      op(GetItemInfo, static_cast<ItemInfoParams*>(nullptr)),
      op(ReadItem, static_cast<ReadItemParams*>(nullptr)),
      op(SetupDecode, static_cast<DecodeSetup*>(nullptr)),
      op(DecodeStep, static_cast<DecodeStepParams*>(nullptr)),
  };
  // The words are reinterpreted as records that hold pointers, so the array takes 8-byte alignment
  // rather than the 4 of uint32_t.
  alignas(8) uint32_t record[64];
  int index = 0;
  for (const auto& [call, size] : ops) {
    SCOPED_TRACE(testing::Message() << "operation " << index++);
    // Handle and record are both wrong here; the bad handle must win, which fixes the order of the
    // tests. The XOR disturbs slot bits as well as generation bits.
    EXPECT_EQ(call(d.h ^ 0x5A5A, nullptr, 0), kCodecErrBadHandle);
    // The size is right this time, leaving the handle's kind as the only reason to refuse.
    EXPECT_EQ(call(enc, record, size), kCodecErrBadHandle);
    EXPECT_EQ(call(d.h, nullptr, 0), kCodecErrNullPointer);
    // One byte more is refused just like one byte less: the size has to match exactly, so a longer
    // record is not taken as a newer one.
    EXPECT_EQ(call(d.h, record, size + 1), kCodecErrBadRecordSize);
    EXPECT_EQ(call(d.h, record, size - 1), kCodecErrBadRecordSize);
  }
  // These two take no record and so do not fit the table above.
  EXPECT_EQ(StartIncrementalInput(enc), kCodecErrBadHandle);
  EXPECT_EQ(CloseSource(enc), kCodecErrBadHandle);
  EXPECT_EQ(DestroyEncoder(enc), kCodecOk);
  // The same answer as before the destroy but for another reason: the slot no longer carries this
  // value, so the tag is not even reached.
  EXPECT_EQ(CloseSource(enc), kCodecErrBadHandle);
}

TEST(DecoderOps, ProbeSignature) {
  const Bytes& file = RgbFile();
  // Starts at a value the function never writes, so the 0 expected next proves that a failing call
  // stores its result.
  int native = 7;
  // Four bytes are half the signature. They match as far as they go, so the answer is that data
  // ran out, not that it is bad.
  EXPECT_EQ(ProbeSignature(file.data(), 4, &native), kCodecErrReadPastEnd);
  EXPECT_EQ(native, 0);
  EXPECT_EQ(ProbeSignature(file.data(), 8, &native), kCodecOk);
  EXPECT_EQ(native, 1);
  // Also four bytes, but these differ from the signature, and the mismatch is reported ahead of
  // the shortage.
  const uint8_t foreign[4] = {'G', 'I', 'F', '8'};
  EXPECT_EQ(ProbeSignature(foreign, 4, &native), kCodecErrBadData);
  EXPECT_EQ(native, 0);
  EXPECT_EQ(ProbeSignature(foreign, 0, &native), kCodecErrReadPastEnd);
  EXPECT_EQ(ProbeSignature(nullptr, 4, &native), kCodecErrNullPointer);
  EXPECT_EQ(ProbeSignature(file.data(), 8, nullptr), kCodecErrNullPointer);
}

TEST(DecoderOps, DataStatusOfPrefixes) {
  const Bytes& file = RgbFile();
  Decoder d;
  MemoryInputParams in = Sized<MemoryInputParams>();
  in.data = file.data();
  // Only the data pointer has been set so far. Having too little data is not an error: the open
  // succeeds and the status tells how far the data reaches.
  EXPECT_EQ(OpenMemory(d.h, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataHeadUnknown);
  // The head length field follows the eight signature bytes.
  u32 head = 0, field_end = 0;
  // Grows the prefix a byte at a time to find the shortest one that reveals the head length. Up to
  // there the status must be kDataHeadUnknown, and from there on kDataNeedMore, since the head
  // itself is still cut off.
  for (u32 n = 8; n <= 12; ++n) {
    in.byte_count = n;
    ASSERT_EQ(OpenMemory(d.h, &in), kCodecOk) << n;
    if (in.head_length != 0 && field_end == 0) {
      field_end = n;
      head = in.head_length;
    }
    EXPECT_EQ(in.data_status, field_end != 0 ? kDataNeedMore : kDataHeadUnknown) << n;
  }
  ASSERT_NE(field_end, 0u);
  // The length field therefore takes at most two bytes after the signature.
  ASSERT_LE(field_end, 10u);
  in.byte_count = 10;
  ASSERT_EQ(OpenMemory(d.h, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataNeedMore);
  EXPECT_EQ(in.head_length, head);
  // Going back to a shorter prefix must lose the head length again: each open judges its own bytes
  // and keeps nothing from the one before.
  in.byte_count = field_end - 1;
  ASSERT_EQ(OpenMemory(d.h, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataHeadUnknown);
  in.byte_count = static_cast<u32>(file.size());
  ASSERT_EQ(OpenMemory(d.h, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataComplete);
  // One missing byte at the end leaves the head whole, so the file can be decoded in part and is
  // not reported as needing more.
  in.byte_count = static_cast<u32>(file.size() - 1);
  ASSERT_EQ(OpenMemory(d.h, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataDecodable);
  // A foreign file is damaged data; a null block a null pointer.
  const uint8_t foreign[16] = {'Q', 'R', 'F', 'G', 1, 2, 3, 4};
  in.data = foreign;
  in.byte_count = 16;
  EXPECT_EQ(OpenMemory(d.h, &in), kCodecErrBadData);
  in.data = nullptr;
  EXPECT_EQ(OpenMemory(d.h, &in), kCodecErrNullPointer);
}

TEST(DecoderOps, SourcesAndTheirOrder) {
  const Bytes& file = RgbFile();
  Decoder d;
  MemoryInputParams in = Sized<MemoryInputParams>();
  in.data = file.data();
  in.byte_count = 100;
  // A decoder without any source does not accept appended data; StartIncrementalInput has to come
  // first.
  EXPECT_EQ(AppendData(d.h, &in), kCodecErrNoHead);
  FileInfoParams info = Sized<FileInfoParams>();
  EXPECT_EQ(GetFileInfo(d.h, &info), kCodecErrNoHead);
  ASSERT_EQ(d.Open(file), kCodecOk);
  // A source opened from memory does not accept appended data either.
  EXPECT_EQ(AppendData(d.h, &in), kCodecErrNoHead);
  // Starting incremental input drops the memory source, which is why GetFileInfo, possible a
  // moment ago, finds no head until data arrives.
  ASSERT_EQ(StartIncrementalInput(d.h), kCodecOk);
  EXPECT_EQ(GetFileInfo(d.h, &info), kCodecErrNoHead);
  in.byte_count = static_cast<u32>(file.size());
  ASSERT_EQ(AppendData(d.h, &in), kCodecOk);
  EXPECT_EQ(in.data_status, kDataComplete);
  // Incremental input is running now, so the null data pointer is the only thing left to refuse.
  in.data = nullptr;
  EXPECT_EQ(AppendData(d.h, &in), kCodecErrNullPointer);

  // The image count is recorded by GetFileInfo, and forgotten with the
  // source.
  Decoder e;
  MemoryInputParams whole = Sized<MemoryInputParams>();
  whole.data = file.data();
  whole.byte_count = static_cast<u32>(file.size());
  ASSERT_EQ(OpenMemory(e.h, &whole), kCodecOk);
  ImageDescription desc = Sized<ImageDescription>();
  // Image index 0 is out of range here because the count is still zero right after the open.
  EXPECT_EQ(GetImageDescription(e.h, &desc), kCodecErrBadImageIndex);
  ASSERT_EQ(GetFileInfo(e.h, &info), kCodecOk);
  EXPECT_EQ(info.image_count, 1u);
  EXPECT_EQ(GetImageDescription(e.h, &desc), kCodecOk);
  // The bytes are the same as before, yet opening them again resets the count, so callers must
  // repeat GetFileInfo after each open.
  ASSERT_EQ(OpenMemory(e.h, &whole), kCodecOk);
  EXPECT_EQ(GetImageDescription(e.h, &desc), kCodecErrBadImageIndex);
}

TEST(DecoderOps, Descriptions) {
  const Bytes& file = RgbFile();
  Decoder d;
  // Open on the test's wrapper must fetch the file information too; otherwise the description
  // below would fail with kCodecErrBadImageIndex.
  ASSERT_EQ(d.Open(file), kCodecOk);
  ImageDescription desc = Sized<ImageDescription>();
  ASSERT_EQ(GetImageDescription(d.h, &desc), kCodecOk);
  EXPECT_EQ(desc.width, 48);
  EXPECT_EQ(desc.height, 40);
  EXPECT_EQ(desc.pixel_format, 0u);
  EXPECT_EQ(desc.extra_channels, 2u);
  // -1 stands for no palette. Images that have one give an index from 0 up, which the palette
  // calls take.
  EXPECT_EQ(desc.palette_index, -1);
  // No pair table: no reduced rectangle.
  EXPECT_EQ(desc.available_width, 0);
  // With one image in the file, 1 is the first index out of range.
  desc.image_index = 1;
  EXPECT_EQ(GetImageDescription(d.h, &desc), kCodecErrBadImageIndex);

  const TestImage indexed = MakeImage(3, 30, 20);
  Decoder p;
  const Bytes indexed_file = BuildNativeFile(indexed);
  ASSERT_EQ(p.Open(indexed_file), kCodecOk);
  // The record is reused, so the index of 1 left by the failing call has to be put back.
  desc.image_index = 0;
  ASSERT_EQ(GetImageDescription(p.h, &desc), kCodecOk);
  EXPECT_EQ(desc.pixel_format, 12u);
  ASSERT_GE(desc.palette_index, 0);
  PaletteSizeParams size = Sized<PaletteSizeParams>();
  size.palette = static_cast<u32>(desc.palette_index);
  ASSERT_EQ(GetPaletteSize(p.h, &size), kCodecOk);
  EXPECT_EQ(size.entry_count, indexed.palette.size());
  // One array per colour, handed over as three pointers for layout 2. The loop below indexes them
  // by palette entry, so the fixture's palette must not exceed 64 entries.
  uint8_t r[64], g[64], b[64];
  void* rgb[3] = {r, g, b};
  ReadPaletteParams read = Sized<ReadPaletteParams>();
  read.palette = size.palette;
  read.layout = 2;
  EXPECT_EQ(ReadPalette(p.h, &read), kCodecErrNullPointer);
  read.data = rgb;
  ASSERT_EQ(ReadPalette(p.h, &read), kCodecOk);
  EXPECT_EQ(read.special_index, 0xFFFFu);
  for (size_t i = 0; i < indexed.palette.size(); ++i) {
    EXPECT_EQ(r[i], indexed.palette[i].red);
    EXPECT_EQ(b[i], indexed.palette[i].blue);
  }
  // An unknown layout is blamed on the palette, whereas asking for a palette the file lacks, as
  // below, counts as bad data.
  read.layout = 3;
  EXPECT_EQ(ReadPalette(p.h, &read), kCodecErrBadPalette);
  size.palette = 5;
  EXPECT_EQ(GetPaletteSize(p.h, &size), kCodecErrBadData);
}

TEST(DecoderOps, ItemsAndRawChannels) {
  test::Shape shape;
  shape.seed = 1;  // one band channel with side data
  shape.segments = 1;
  shape.items = true;
  test::FileDesc desc = test::MakeDesc(shape);
  // KEY2 stands at positions 1 and 4 with different lengths. The byte values are the position plus
  // one, so a 5 read back can only come from the item at position 4.
  desc.items = {{Key("AAAA"), {1}}, {Key("KEY2"), {2, 2}}, {Key("CCCC"), {}}, {Key("DDDD"), {4}},
                {Key("KEY2"), {5, 5, 5}}};
  Bytes file;
  ASSERT_EQ(test::BuildFile(desc, &file).code(), 0u);
  Decoder d;
  ASSERT_EQ(d.Open(file), kCodecOk);
  CountKeyedItemsParams count = Sized<CountKeyedItemsParams>();
  // -1 selects the items of the file as a whole; indexes from 0 up select those of one image.
  count.image_index = -1;
  count.key = Key("KEY2");
  ASSERT_EQ(CountKeyedItems(d.h, &count), kCodecOk);
  EXPECT_EQ(count.count, 2u);
  // The nines mark untouched entries. Two matches overwrite the first two, and the third must
  // still be 9 afterwards. The call takes no capacity, so the caller has to size the array from
  // CountKeyedItems.
  uint32_t indexes[4] = {9, 9, 9, 9};
  FindKeyedItemsParams find = Sized<FindKeyedItemsParams>();
  find.image_index = -1;
  find.key = Key("KEY2");
  find.indexes = indexes;
  ASSERT_EQ(FindKeyedItems(d.h, &find), kCodecOk);
  EXPECT_EQ(indexes[0], 1u);
  EXPECT_EQ(indexes[1], 4u);
  EXPECT_EQ(indexes[2], 9u);
  // No match: nothing written.
  find.key = Key("NONE");
  indexes[0] = 9;
  ASSERT_EQ(FindKeyedItems(d.h, &find), kCodecOk);
  EXPECT_EQ(indexes[0], 9u);
  find.image_index = 3;
  EXPECT_EQ(FindKeyedItems(d.h, &find), kCodecErrBadImageIndex);
  // The image index is still the bad 3 from above, so this also shows that the null pointer is
  // tested before the index.
  find.indexes = nullptr;
  EXPECT_EQ(FindKeyedItems(d.h, &find), kCodecErrNullPointer);

  ItemInfoParams item = Sized<ItemInfoParams>();
  item.image_index = -1;
  item.item_index = 4;
  ASSERT_EQ(GetItemInfo(d.h, &item), kCodecOk);
  EXPECT_EQ(item.key, Key("KEY2"));
  EXPECT_EQ(item.byte_count, 3u);
  // Zeroed so that an overrun would show: the item fills bytes 0 to 2 and byte 3 must stay 0.
  uint8_t buffer[8] = {};
  ReadItemParams read = Sized<ReadItemParams>();
  read.image_index = -1;
  read.item_index = 4;
  read.buffer = buffer;
  ASSERT_EQ(ReadItem(d.h, &read), kCodecOk);
  EXPECT_EQ(buffer[2], 5);
  EXPECT_EQ(buffer[3], 0);
  read.item_index = 9;
  EXPECT_NE(ReadItem(d.h, &read), kCodecOk);
  // The image's items.
  count.image_index = 0;
  count.key = Key("AAAA");
  ASSERT_EQ(CountKeyedItems(d.h, &count), kCodecOk);
  EXPECT_EQ(count.count, 2u);
  count.image_index = 1;
  EXPECT_EQ(CountKeyedItems(d.h, &count), kCodecErrBadImageIndex);
  // A failing count clears its result, so the 2 from the previous call does not survive as a stale
  // answer.
  EXPECT_EQ(count.count, 0u);

  // Raw channels: the side data of the image's extra channel.
  ChannelSizesParams sizes = Sized<ChannelSizesParams>();
  uint32_t size_list[24] = {};
  EXPECT_EQ(GetChannelSizes(d.h, &sizes), kCodecErrNullPointer);
  sizes.sizes = size_list;
  ASSERT_EQ(GetChannelSizes(d.h, &sizes), kCodecOk);
  ASSERT_EQ(size_list[0], desc.images[0].extra[0].size());
  // The sizes have to be fetched first, since ReadRawChannels gets bare pointers and no lengths.
  std::vector<uint8_t> raw(size_list[0]);
  void* buffers[1] = {raw.data()};
  RawChannelsParams channels = Sized<RawChannelsParams>();
  channels.buffers = buffers;
  ASSERT_EQ(ReadRawChannels(d.h, &channels), kCodecOk);
  EXPECT_EQ(raw, desc.images[0].extra[0]);
  channels.image_index = 1;
  EXPECT_EQ(ReadRawChannels(d.h, &channels), kCodecErrBadImageIndex);
}

TEST(DecoderOps, SetupChecks) {
  const Bytes& file = RgbFile();
  Decoder d;
  // The record is filled in before there is a source; the missing head must be reported ahead of
  // anything in the setup.
  DecodeSetup s = MakeSetup(0, 48, 40, 0x2100);
  EXPECT_EQ(SetupDecode(d.h, &s), kCodecErrNoHead);
  ASSERT_EQ(d.Open(file), kCodecOk);
  // Long enough for the case that claims 25 channels. The file has two extra channels, so indexes
  // 0 and 1 are valid, and channels + 2 points at the first invalid one.
  const uint32_t channels[25] = {0, 1, 2};
  struct Case {
    const char* what;
    std::function<void(DecodeSetup&)> change;
    CodecError want;
  };
  // Each case spoils one aspect of a setup that is otherwise valid. "Area one beyond" ends at
  // column 1 + 48 = 49 of 48. "Area far beyond" adds 0x7FFFFFF0 and 0x20, which passes the largest
  // signed 32-bit value, so a bounds test that let the sum wrap would wrongly accept it.
  const Case cases[] = {
      {"fine", [](DecodeSetup&) {}, kCodecOk},
      {"image index", [](DecodeSetup& r) { r.image_index = 1; }, kCodecErrBadImageIndex},
      {"null channels", [](DecodeSetup& r) { r.extra_count = 1; }, kCodecErrNullPointer},
      {"25 channels", [&](DecodeSetup& r) { r.extra_count = 25; r.channels = channels; }, kCodecErrTooManyChannels},
      {"3 channels of 2", [&](DecodeSetup& r) { r.extra_count = 3; r.channels = channels; }, kCodecErrTooManyChannels},
      {"channel index 2 of 2", [&](DecodeSetup& r) { r.extra_count = 1; r.channels = channels + 2; }, kCodecErrBadChannelIndex},
      {"empty output", [](DecodeSetup& r) { r.output_width = 0; }, kCodecErrEmptySize},
      {"negative output", [](DecodeSetup& r) { r.output_height = -3; }, kCodecErrEmptySize},
      {"area (10, 10, 0, 0)", [](DecodeSetup& r) { r.area_x = r.area_y = 10; }, kCodecOk},
      {"area one beyond", [](DecodeSetup& r) { r.area_x = 1; r.area_width = 48; r.area_height = 40; }, kCodecErrOutsideArea},
      {"area far beyond", [](DecodeSetup& r) { r.area_x = 0x7FFFFFF0; r.area_width = 0x20; r.area_height = 1; }, kCodecErrOutsideArea},
      {"negative area", [](DecodeSetup& r) { r.area_y = -1; r.area_width = 4; r.area_height = 4; }, kCodecErrOutsideArea},
      {"scale code 1", [](DecodeSetup& r) { r.scale_method = 1; }, kCodecErrBadScaleMethod},
      {"row order 3", [](DecodeSetup& r) { r.pixel_format = 0x0300; }, kCodecErrUnsupportedFormat},
      {"indexed without palette", [](DecodeSetup& r) { r.pixel_format = 0x010C; }, kCodecErrBadPalette},
      {"mode not producible", [](DecodeSetup& r) { r.pixel_format = 0x0110; }, kCodecErrUnsupportedFormat},
  };
  // All cases share one decoder, so a failing setup also has to discard the one that succeeded
  // before it: the case after "area (10, 10, 0, 0)" would otherwise still have something to step.
  for (const Case& c : cases) {
    DecodeSetup r = MakeSetup(0, 48, 40, 0x0100);
    c.change(r);
    const CodecError got = SetupDecode(d.h, &r);
    EXPECT_EQ(got, c.want) << c.what;
    if (got == kCodecOk) {
      // This holds for the area (10, 10, 0, 0) too: an area without size means the whole image,
      // whatever its position.
      EXPECT_EQ(r.band_width, 48) << c.what;
      EXPECT_EQ(r.done_height, 40) << c.what;
    } else {
      // Not set up: nothing to step.
      Planes planes(0x0100, 0, 48, 40);
      DecodeStepParams p = Sized<DecodeStepParams>();
      p.planes = planes.pointers();
      p.strides = planes.stride_array();
      EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNothingOpen) << c.what;
    }
  }
  // An indexed palette with no entries, and with a null data pointer.
  DecodeSetup r = MakeSetup(0, 48, 40, 0x010C);
  // The entry count is tested before the data pointer: a count of 0 is a bad palette, and only
  // with entries promised does the null pointer matter.
  r.palette.count = 0;
  EXPECT_EQ(SetupDecode(d.h, &r), kCodecErrBadPalette);
  r.palette.count = 4;
  EXPECT_EQ(SetupDecode(d.h, &r), kCodecErrNullPointer);
}

TEST(DecoderOps, StepBeforeAndAfter) {
  const Bytes& file = RgbFile();
  Decoder d;
  Planes planes(0x0100, 0, 48, 40);
  DecodeStepParams p = Sized<DecodeStepParams>();
  p.planes = planes.pointers();
  p.strides = planes.stride_array();
  EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNothingOpen);
  ASSERT_EQ(d.Open(file), kCodecOk);
  // A source alone is not enough: until SetupDecode succeeds, the answer is the same as with no
  // source at all.
  EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNothingOpen);
  DecodeSetup s = MakeSetup(0, 48, 40, 0x0100);
  ASSERT_EQ(SetupDecode(d.h, &s), kCodecOk);
  // In this mode a single step finishes the image, so the rectangle done covers all 48 by 40
  // pixels.
  p.step_mode = 2;
  ASSERT_EQ(DecodeStep(d.h, &p), kCodecOk);
  EXPECT_EQ(p.progress, 100u);
  EXPECT_EQ(p.done_width, 48);
  EXPECT_EQ(p.done_height, 40);
  // Stepping past the end is no error. Progress stays at 100 and the rectangles come back empty,
  // so a caller's loop should end on progress, not on a failure code.
  ASSERT_EQ(DecodeStep(d.h, &p), kCodecOk);
  EXPECT_EQ(p.progress, 100u);
  EXPECT_EQ(p.done_width, 0);
  EXPECT_EQ(p.next_width, 0);
  // The pointers are tested even though the image is finished and nothing is left to write.
  p.strides = nullptr;
  EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNullPointer);
  p.strides = planes.stride_array();
  p.planes = nullptr;
  EXPECT_EQ(DecodeStep(d.h, &p), kCodecErrNullPointer);
  EXPECT_EQ(CloseSource(d.h), kCodecOk);
  EXPECT_EQ(CloseSource(d.h), kCodecOk);
}

TEST(DecoderOps, CheckOutputSize) {
  const TestImage im = MakeImage(4, 64, 48);
  FileOptions options;
  // The pair table is what lets the decoder answer with less than the whole file for a reduced
  // size.
  options.pairs = {{0, 0}, {32768, 16384}, {65535, 65535}};
  // The rectangle puts 48 before 64, although the image is 64 wide and 48 high: its bottom edge
  // comes before its right edge.
  const Bytes with = BuildNativeFile({FileImage{im, Rect(0, 0, 48, 64)}}, options);
  Decoder d;
  ASSERT_EQ(d.Open(with), kCodecOk);
  OutputSizeQuery q = Sized<OutputSizeQuery>();
  q.width = 64;
  q.height = 48;
  ASSERT_EQ(CheckOutputSize(d.h, &q), kCodecOk);
  EXPECT_EQ(q.bytes_needed, with.size());
  // A quarter of the size each way, so fewer bytes than the full file must be enough.
  q.width = 16;
  q.height = 12;
  ASSERT_EQ(CheckOutputSize(d.h, &q), kCodecOk);
  EXPECT_LT(q.bytes_needed, with.size());
  q.width = 0;
  EXPECT_EQ(CheckOutputSize(d.h, &q), kCodecErrEmptySize);
  EXPECT_EQ(q.bytes_needed, 0u);
  // The width is still 0 from the last query, so this also shows that the image index is tested
  // before the size.
  q.image_index = 2;
  EXPECT_EQ(CheckOutputSize(d.h, &q), kCodecErrBadImageIndex);
  Decoder n;
  ASSERT_EQ(n.Open(RgbFile()), kCodecOk);
  q.image_index = 0;
  q.width = 10;
  // A marker: without a pair table the query succeeds and must overwrite it with 0, which here
  // means no estimate rather than no data.
  q.bytes_needed = 5;
  ASSERT_EQ(CheckOutputSize(n.h, &q), kCodecOk);
  EXPECT_EQ(q.bytes_needed, 0u);
}

}  // namespace
}  // namespace vx

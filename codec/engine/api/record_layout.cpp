// The records' layout on the 32-bit build: every record's size and the word
// of each field, as callers of the interface rely on them.
#include <cstddef>

#include "engine/vx_codec.h"

#if UINTPTR_MAX == 0xFFFFFFFFu

// Turns a field's word number into a byte offset (word 3 is offset 12) and stops the build when
// the field has moved; the message then reads, for instance, "ApiPalette.data at word 2".
#define VX_WORD(record, field, word) \
  static_assert(offsetof(record, field) == 4 * (word), #record "." #field " at word " #word)

static_assert(sizeof(ApiPalette) == 20);
VX_WORD(ApiPalette, layout, 1);
VX_WORD(ApiPalette, data, 2);
VX_WORD(ApiPalette, special_index, 3);
VX_WORD(ApiPalette, flags, 4);

// CheckRecord compares a record's size word with sizeof, so a changed size would make it answer
// -18014 to callers built with the old layout.
static_assert(sizeof(MemoryInputParams) == 20);
VX_WORD(MemoryInputParams, data, 2);
VX_WORD(MemoryInputParams, head_length, 4);
static_assert(sizeof(FileInfoParams) == 24);
VX_WORD(FileInfoParams, item_count, 5);
// 60 bytes are 15 words, and item_count is pinned to word 14, the last one. With both checks in
// place a new field cannot be appended unnoticed.
static_assert(sizeof(ImageDescription) == 60);
VX_WORD(ImageDescription, x, 2);
VX_WORD(ImageDescription, available_x, 6);
VX_WORD(ImageDescription, pixel_format, 10);
VX_WORD(ImageDescription, palette_index, 12);
VX_WORD(ImageDescription, item_count, 14);
static_assert(sizeof(OutputSizeQuery) == 20);
VX_WORD(OutputSizeQuery, bytes_needed, 4);
static_assert(sizeof(PaletteSizeParams) == 12);
VX_WORD(PaletteSizeParams, entry_count, 2);
static_assert(sizeof(ReadPaletteParams) == 20);
VX_WORD(ReadPaletteParams, data, 3);
VX_WORD(ReadPaletteParams, special_index, 4);
static_assert(sizeof(ChannelSizesParams) == 12);
VX_WORD(ChannelSizesParams, sizes, 2);
static_assert(sizeof(RawChannelsParams) == 12);
VX_WORD(RawChannelsParams, buffers, 2);
static_assert(sizeof(CountKeyedItemsParams) == 16);
VX_WORD(CountKeyedItemsParams, count, 3);
static_assert(sizeof(FindKeyedItemsParams) == 16);
VX_WORD(FindKeyedItemsParams, indexes, 3);
static_assert(sizeof(ItemInfoParams) == 20);
VX_WORD(ItemInfoParams, key, 3);
VX_WORD(ItemInfoParams, byte_count, 4);
static_assert(sizeof(ReadItemParams) == 16);
VX_WORD(ReadItemParams, buffer, 3);
// Between palette at word 14 and band_x at word 19 lie five words, the 20 bytes of an ApiPalette.
// Growing ApiPalette would therefore move the fields behind it as well.
static_assert(sizeof(DecodeSetup) == 100);
VX_WORD(DecodeSetup, output_width, 2);
VX_WORD(DecodeSetup, area_x, 4);
VX_WORD(DecodeSetup, pixel_format, 8);
VX_WORD(DecodeSetup, extra_count, 9);
VX_WORD(DecodeSetup, channels, 10);
VX_WORD(DecodeSetup, full_size, 11);
VX_WORD(DecodeSetup, scale_method, 12);
VX_WORD(DecodeSetup, band_mode, 13);
VX_WORD(DecodeSetup, palette, 14);
VX_WORD(DecodeSetup, band_x, 19);
VX_WORD(DecodeSetup, done_width, 23);
VX_WORD(DecodeSetup, done_height, 24);
// 52 bytes are 13 words, so the fields from done_x onward fill words 9 to 12.
static_assert(sizeof(DecodeStepParams) == 52);
VX_WORD(DecodeStepParams, planes, 1);
VX_WORD(DecodeStepParams, strides, 2);
VX_WORD(DecodeStepParams, step_mode, 3);
VX_WORD(DecodeStepParams, progress, 4);
VX_WORD(DecodeStepParams, next_x, 5);
VX_WORD(DecodeStepParams, done_x, 9);

static_assert(sizeof(EncodeOptions) == 16);
VX_WORD(EncodeOptions, scale_method, 3);
static_assert(sizeof(EncodeOutputParams) == 12);
VX_WORD(EncodeOutputParams, sequence_value, 2);
static_assert(sizeof(ExtraChannelEntry) == 8);
// Here palette takes a single word, 12, with sequence_value right behind it, unlike the five words
// in DecodeSetup.
static_assert(sizeof(ImageSetup) == 84);
VX_WORD(ImageSetup, source_x, 1);
VX_WORD(ImageSetup, stored_x, 5);
VX_WORD(ImageSetup, pixel_format, 9);
VX_WORD(ImageSetup, extra_count, 10);
VX_WORD(ImageSetup, extras, 11);
VX_WORD(ImageSetup, palette, 12);
VX_WORD(ImageSetup, sequence_value, 13);
VX_WORD(ImageSetup, region_x, 14);
VX_WORD(ImageSetup, max_region_width, 18);
VX_WORD(ImageSetup, image_index, 20);
// 36 bytes are nine words, which leaves words 5 to 8 for next_x and what follows it.
static_assert(sizeof(EncodeStepParams) == 36);
VX_WORD(EncodeStepParams, planes, 1);
VX_WORD(EncodeStepParams, progress, 4);
VX_WORD(EncodeStepParams, next_x, 5);
static_assert(sizeof(AddItemParams) == 20);
VX_WORD(AddItemParams, data, 4);
static_assert(sizeof(OutputSizeParams) == 8);
static_assert(sizeof(ReadOutputParams) == 12);
VX_WORD(ReadOutputParams, buffer, 2);

#undef VX_WORD

#endif

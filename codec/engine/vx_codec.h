/* The codec's public C interface: decoder and encoder handles, their
 * size-tagged parameter records and the public result codes.
 *
 * Every operation returns a CodecError: 0 on success, a negative code
 * otherwise. Operations with a handle test it first (kCodecErrBadHandle),
 * then a null record (kCodecErrNullPointer), then the record's size word,
 * which must be sizeof the record on the build at hand
 * (kCodecErrBadRecordSize). No operation throws. */
#ifndef VX_CODEC_H_
#define VX_CODEC_H_

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* A live decoder or encoder: a 32-bit value that names a slot in the codec's
 * table of live handles (never an address). */
typedef uint32_t CodecHandle;

typedef int32_t CodecError;

enum {
  kCodecOk = 0,
  kCodecErrNullPointer = -18000,        /* a required pointer is null */
  kCodecErrBadHandle = -18001,          /* not a live handle of the expected kind */
  kCodecErrOutOfMemory = -18004,        /* out of memory, or out of handles */
  kCodecErrBadData = -18005,            /* damaged or foreign data */
  kCodecErrUnsupportedFormat = -18006,  /* pixel format or colour mode not supported here */
  kCodecErrNothingOpen = -18007,        /* no container, source, session or request */
  kCodecErrTooManyChannels = -18009,    /* more channels requested than the image holds */
  kCodecErrBadPalette = -18010,         /* palette missing, empty or of an unknown layout */
  kCodecErrChannelListNeeded = -18013,  /* this colour mode needs a channel list */
  kCodecErrBadRecordSize = -18014,      /* wrong record size, or an unlisted internal status */
  kCodecErrBadImageIndex = -18015,      /* image index out of range, or no renderer */
  kCodecErrPaletteNotAllowed = -18016,  /* palette not allowed, or no usable entry */
  kCodecErrNoHead = -18050,             /* no data source, or the file's head not read yet */
  kCodecErrEmptySize = -18051,          /* empty size or rectangle */
  kCodecErrOutsideArea = -18052,        /* area outside the output, views that do not match */
  kCodecErrNewerVersion = -18053,       /* file or coded data of a newer format version */
  kCodecErrContainerNotOpen = -18054,   /* the container is not open */
  kCodecErrSequenceBands = -18055,      /* band-by-band decoding of an image sequence */
  kCodecErrBadScaleMethod = -18056,     /* scale method code not accepted */
  kCodecErrReadPastEnd = -18057,        /* read past the end of the data */
  kCodecErrBadPairTable = -18058,       /* inconsistent pair table */
  kCodecErrRendererBusy = -18059,       /* renderer busy */
  kCodecErrNoSequence = -18060,         /* the file holds no image sequence */
  kCodecErrBadChannelIndex = -18061,    /* channel index out of range */
  kCodecErrOlderVersion = -18062,       /* the file is of an older format version */
  kCodecErrOptionsInSequence = -18101,  /* encoder options changed while a sequence is open */
  kCodecErrSequenceImage = -18102,      /* an image of a sequence differs from the first */
  kCodecErrNoOutput = -18104,           /* no encoded output to read */
  kCodecErrBadCodingMethod = -18105,    /* coding method not accepted */
  kCodecErrBadScalerRegion = -18106     /* scaler region not at the origin, or empty */
};

/* Scale method codes of the records. */
enum {
  kScaleHighQuality = 0,
  kScaleWeightedBlockMatch = 15,
  kScaleTurbo = 16,
  kScaleFast = 32
};

/* Interface palette: entry count, layout 0, 1 or 2, data in that layout,
 * special index (0xFFFF none), one flag byte per entry or null
 * (0 unused, 2 reserved, other values normal). */
typedef struct ApiPalette {
  int32_t count;
  uint32_t layout;
  void* data;
  uint32_t special_index;
  const uint8_t* flags;
} ApiPalette;

/* ---- Decoder records ---- */

/* DataStatus of MemoryInputParams. */
enum {
  kDataHeadUnknown = 0,
  kDataNeedMore = 1,
  kDataDecodable = 2,
  kDataComplete = 3
};

typedef struct MemoryInputParams { /* OpenMemory, AppendData */
  uint32_t size;
  uint32_t byte_count;
  const void* data;
  uint32_t data_status;  /* out */
  uint32_t head_length;  /* out */
} MemoryInputParams;

typedef struct FileInfoParams { /* GetFileInfo */
  uint32_t size;
  uint32_t image_count;     /* out */
  uint32_t palette_count;   /* out */
  uint32_t sequence_flag;   /* out */
  uint32_t sequence_value;  /* out */
  uint32_t item_count;      /* out: file-level metadata items */
} FileInfoParams;

typedef struct ImageDescription { /* GetImageDescription */
  uint32_t size;
  uint32_t image_index;
  int32_t x, y, width, height;  /* out */
  int32_t available_x, available_y, available_width, available_height; /* out */
  uint32_t pixel_format;    /* out: PixelFormatCode of the stored image */
  uint32_t extra_channels;  /* out */
  int32_t palette_index;    /* out: -1 none */
  uint32_t sequence_value;  /* out */
  uint32_t item_count;      /* out */
} ImageDescription;

typedef struct OutputSizeQuery { /* CheckOutputSize */
  uint32_t size;
  uint32_t image_index;
  int32_t width, height;
  uint32_t bytes_needed;  /* out */
} OutputSizeQuery;

typedef struct PaletteSizeParams { /* GetPaletteSize */
  uint32_t size;
  uint32_t palette;
  uint32_t entry_count;  /* out */
} PaletteSizeParams;

typedef struct ReadPaletteParams { /* ReadPalette */
  uint32_t size;
  uint32_t palette;
  uint32_t layout;
  void* data;
  uint32_t special_index;  /* out */
} ReadPaletteParams;

typedef struct ChannelSizesParams { /* GetChannelSizes */
  uint32_t size;
  uint32_t image_index;
  uint32_t* sizes;  /* one entry per stored channel */
} ChannelSizesParams;

typedef struct RawChannelsParams { /* ReadRawChannels */
  uint32_t size;
  uint32_t image_index;
  void* const* buffers;  /* one buffer per stored channel */
} RawChannelsParams;

typedef struct CountKeyedItemsParams { /* CountKeyedItems */
  uint32_t size;
  int32_t image_index;  /* -1: the file level */
  uint32_t key;
  uint32_t count;  /* out */
} CountKeyedItemsParams;

typedef struct FindKeyedItemsParams { /* FindKeyedItems */
  uint32_t size;
  int32_t image_index;
  uint32_t key;
  uint32_t* indexes;  /* receives one index per matching item */
} FindKeyedItemsParams;

typedef struct ItemInfoParams { /* GetItemInfo */
  uint32_t size;
  int32_t image_index;
  uint32_t item_index;
  uint32_t key;         /* out */
  uint32_t byte_count;  /* out */
} ItemInfoParams;

typedef struct ReadItemParams { /* ReadItem */
  uint32_t size;
  int32_t image_index;
  uint32_t item_index;
  void* buffer;  /* at least the item's size */
} ReadItemParams;

typedef struct DecodeSetup { /* SetupDecode */
  uint32_t size;
  uint32_t image_index;
  int32_t output_width, output_height;
  int32_t area_x, area_y, area_width, area_height;  /* empty: the whole output */
  uint32_t pixel_format;     /* PixelFormatWord in the low 16 bits */
  uint32_t extra_count;      /* E */
  const uint32_t* channels;  /* E channel indices */
  uint32_t full_size;
  uint32_t scale_method;
  uint32_t band_mode;        /* 1: band by band */
  ApiPalette palette;        /* read for PixelFormatCode 12 and 13 */
  int32_t band_x, band_y, band_width, band_height;  /* out: first band */
  int32_t done_width, done_height;                  /* out */
} DecodeSetup;

typedef struct DecodeStepParams { /* DecodeStep */
  uint32_t size;
  void* const* planes;
  const int32_t* strides;
  uint32_t step_mode;  /* 0 one step, 1 up to six, other: until the planes are needed */
  uint32_t progress;   /* out: percent */
  int32_t next_x, next_y, next_width, next_height;  /* out */
  int32_t done_x, done_y, done_width, done_height;  /* out */
} DecodeStepParams;

/* ---- Encoder records ---- */

typedef struct EncodeOptions { /* SetEncodeOptions */
  uint32_t size;
  uint32_t coding_method;  /* 0 lossless, 1 visually lossless */
  uint32_t band_mode;
  uint32_t scale_method;   /* must be kScaleTurbo */
} EncodeOptions;

typedef struct EncodeOutputParams { /* OpenEncodeOutput */
  uint32_t size;
  uint32_t sequence_flag;
  uint32_t sequence_value;
} EncodeOutputParams;

typedef struct ExtraChannelEntry { /* side data of one extra channel */
  uint32_t byte_count;
  const void* data;
} ExtraChannelEntry;

typedef struct ImageSetup { /* BeginImage */
  uint32_t size;
  int32_t source_x, source_y, source_width, source_height;
  int32_t stored_x, stored_y, stored_width, stored_height;
  uint32_t pixel_format;
  uint32_t extra_count;
  const ExtraChannelEntry* extras;
  const ApiPalette* palette;
  uint32_t sequence_value;
  int32_t region_x, region_y, region_width, region_height;  /* out */
  int32_t max_region_width, max_region_height;              /* out */
  uint32_t image_index;                                     /* out */
} ImageSetup;

typedef struct EncodeStepParams { /* WritePixels */
  uint32_t size;
  const void* const* planes;
  const int32_t* strides;
  uint32_t step_mode;
  uint32_t progress;  /* out */
  int32_t next_x, next_y, next_width, next_height;  /* out */
} EncodeStepParams;

typedef struct AddItemParams { /* AddItem */
  uint32_t size;
  int32_t image_index;  /* -1: the file level */
  uint32_t key;
  uint32_t byte_count;
  const void* data;
} AddItemParams;

typedef struct OutputSizeParams { /* GetOutputSize */
  uint32_t size;
  uint32_t output_size;  /* out */
} OutputSizeParams;

typedef struct ReadOutputParams { /* ReadOutput */
  uint32_t size;
  uint32_t byte_count;  /* 0: all that is left */
  void* buffer;
} ReadOutputParams;

/* ---- Operations ---- */

CodecError CreateDecoder(CodecHandle* out);
CodecError DestroyDecoder(CodecHandle handle);
CodecError CreateEncoder(CodecHandle* out);
CodecError DestroyEncoder(CodecHandle handle);

/* Decoder operations */

/* 0 and *is_native 1 for the file signature; -18005 as soon as a byte
 * differs, -18057 when the bytes end first (*is_native 0 for both). */
CodecError ProbeSignature(const void* data, uint32_t byte_count, int* is_native);
/* The caller's block is the data source: not copied, it must stay valid and
 * unchanged until the source is replaced or the decoder destroyed. */
CodecError OpenMemory(CodecHandle handle, MemoryInputParams* params);
/* An empty growable source that AppendData fills (copying the bytes). */
CodecError StartIncrementalInput(CodecHandle handle);
CodecError AppendData(CodecHandle handle, MemoryInputParams* params);
/* Comes first: records the image count that the operations below test. */
CodecError GetFileInfo(CodecHandle handle, FileInfoParams* params);
CodecError GetImageDescription(CodecHandle handle, ImageDescription* params);
CodecError CheckOutputSize(CodecHandle handle, OutputSizeQuery* params);
CodecError GetPaletteSize(CodecHandle handle, PaletteSizeParams* params);
CodecError ReadPalette(CodecHandle handle, ReadPaletteParams* params);
CodecError GetChannelSizes(CodecHandle handle, ChannelSizesParams* params);
CodecError ReadRawChannels(CodecHandle handle, RawChannelsParams* params);
CodecError CountKeyedItems(CodecHandle handle, CountKeyedItemsParams* params);
CodecError FindKeyedItems(CodecHandle handle, FindKeyedItemsParams* params);
CodecError GetItemInfo(CodecHandle handle, ItemInfoParams* params);
CodecError ReadItem(CodecHandle handle, ReadItemParams* params);
/* Ends a running decode, then sets up a new one; after a failure the
 * decoder is not set up (DecodeStep gives -18007). */
CodecError SetupDecode(CodecHandle handle, DecodeSetup* params);
/* Progress stays below 100 until the decode is complete. */
CodecError DecodeStep(CodecHandle handle, DecodeStepParams* params);
/* Ends the decode (its worker threads joined); the source stays. */
CodecError CloseSource(CodecHandle handle);

/* Encoder operations */
CodecError OpenEncodeOutput(CodecHandle handle, const EncodeOutputParams* params);
CodecError SetEncodeOptions(CodecHandle handle, const EncodeOptions* options);
CodecError BeginImage(CodecHandle handle, ImageSetup* setup);
CodecError WritePixels(CodecHandle handle, EncodeStepParams* params);
CodecError AddItem(CodecHandle handle, const AddItemParams* params);
CodecError GetOutputSize(CodecHandle handle, OutputSizeParams* params);
CodecError ReadOutput(CodecHandle handle, const ReadOutputParams* params);

#ifdef __cplusplus
}
#endif

#endif /* VX_CODEC_H_ */

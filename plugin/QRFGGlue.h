// The plug-in's only way to the codec: owners of the decoder and encoder
// handles whose methods wrap the C interface's calls. Each sets the record's
// size word, calls, and reports and throws a non-zero result (CException with
// the codec's code, QRFGGlue and the call's line).
#pragma once

#include <cstdint>

#include "engine/vx_codec.h"

class CQRFGDecoder {
 public:
  CQRFGDecoder();  // CreateDecoder
  ~CQRFGDecoder();  // DestroyDecoder
  CQRFGDecoder(const CQRFGDecoder&) = delete;
  CQRFGDecoder& operator=(const CQRFGDecoder&) = delete;

  void OpenMemory(MemoryInputParams* p);
  void GetFileInfo(FileInfoParams* p);
  void GetPaletteSize(PaletteSizeParams* p);
  void ReadPalette(ReadPaletteParams* p);
  void GetImageDescription(ImageDescription* p);
  void GetItemInfo(ItemInfoParams* p);
  void ReadItem(ReadItemParams* p);
  void GetChannelSizes(ChannelSizesParams* p);
  void ReadRawChannels(RawChannelsParams* p);
  void SetupDecode(DecodeSetup* p);
  void DecodeStep(DecodeStepParams* p);
  void CloseSource();

  // File-level items by key: the index of the first one (-1 when none), its
  // size (0 when none), and reading it into buffer.
  int32_t FindItemByKey(uint32_t key);
  bool HasItem(uint32_t key) { return FindItemByKey(key) >= 0; }
  uint32_t GetItemSizeByKey(uint32_t key);
  void ReadItemByKey(uint32_t key, void* buffer);

 private:
  CodecHandle handle_ = 0;
};

class CQRFGEncoder {
 public:
  CQRFGEncoder();   // CreateEncoder
  ~CQRFGEncoder();  // DestroyEncoder
  CQRFGEncoder(const CQRFGEncoder&) = delete;
  CQRFGEncoder& operator=(const CQRFGEncoder&) = delete;

  void OpenOutput(EncodeOutputParams* p);
  void AddItem(AddItemParams* p);
  void SetOptions(EncodeOptions* p);
  void BeginImage(ImageSetup* p);
  void WritePixels(EncodeStepParams* p);
  void GetOutputSize(OutputSizeParams* p);
  void ReadOutput(ReadOutputParams* p);

 private:
  CodecHandle handle_ = 0;
};

// ProbeSignature: true when data begin with the native signature. A mismatch
// (-18005) and data too short to tell (-18057) are answers, not errors; any
// other result is reported and thrown.
bool GlueProbeSignature(const void* data, uint32_t size);

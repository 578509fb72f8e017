// The only code that calls ZEPDEC_32.dll: one throwing wrapper per ordinal,
// the decoder instance CQR6Decoder, and the probe that tells whether bytes
// are a ZEP file. A library status r becomes the plug-in code r - 8000, which
// is reported and thrown (CException, QR6Glue).
#pragma once

#include <cstdint>
#include <initializer_list>

#include "platform/zepdec/zepdec.h"

// Library results the plug-in turns into answers of its own.
inline constexpr int16_t kZepStopped = -8002;        // the progress callback asked to stop
inline constexpr int16_t kZepOlderVersion = -8062;
inline constexpr int16_t kZepNewerVersion = -8069;

// While one lives, the wrappers throw these codes without reporting them
// (the calling step turns them into an answer). Scopes nest.
class CZepAnswerCodes {
 public:
  CZepAnswerCodes(std::initializer_list<int16_t> codes);
  ~CZepAnswerCodes();
  CZepAnswerCodes(const CZepAnswerCodes&) = delete;
  CZepAnswerCodes& operator=(const CZepAnswerCodes&) = delete;

  static bool IsAnswer(int16_t code);

 private:
  const CZepAnswerCodes* previous_;
  int16_t codes_[4] = {};
  int count_ = 0;
};

// ZepDecOrdN wraps ordinal N with exactly the library's arguments.
void ZepDecOrd1(uint32_t* handle);
void ZepDecOrd2(uint32_t handle);
void ZepDecOrd3(uint32_t handle, const uint8_t* data, uint32_t bytes);
void ZepDecOrd4(uint32_t handle);
void ZepDecOrd5(uint32_t handle, uint32_t a, uint32_t b);
void ZepDecOrd6(uint32_t handle);
void ZepDecOrd7(uint32_t handle, uint32_t a);
void ZepDecOrd8(uint32_t handle, uint32_t byte);
void ZepDecOrd9(uint32_t handle, int32_t* width, int32_t* height, int32_t* third);
void ZepDecOrd10(uint32_t handle, int32_t* first, int32_t* second);
void ZepDecOrd11(uint32_t handle, int32_t width, int32_t height);
void ZepDecOrd12(uint32_t handle, void* a, void* b, void* c, void* d, void* e);
void ZepDecOrd13(uint32_t handle, int32_t code, int32_t a, int32_t b, int32_t c, int32_t zero);
void ZepDecOrd14(uint32_t handle, uint8_t* buffer, int32_t x, int32_t y, int32_t width,
                 int32_t height, int32_t rowBytes);
void ZepDecOrd15(uint32_t handle, uint32_t a);
void ZepDecOrd16(uint32_t handle, void* a, void* b, void* c, void* d);
void ZepDecOrd17(uint32_t handle, ZepProgressProc callback, uint32_t value);
void ZepDecOrd18(uint32_t handle, int32_t* width, int32_t* height);
void ZepDecOrd19(uint32_t handle, void* a, void* b, void* c, void* d);
void ZepDecOrd20(uint32_t handle, int32_t a, int32_t b, int32_t c, int32_t d);
void ZepDecOrd21(uint32_t handle, uint32_t a);
void ZepDecOrd22(uint32_t handle, uint32_t a);
void ZepDecOrd23(uint32_t handle, uint8_t* palette);
void ZepDecOrd24(uint32_t handle, const uint8_t* palette, const uint8_t* flags, int32_t count);
void ZepDecOrd25(uint32_t handle, uint32_t a);
void ZepDecOrd26(uint32_t handle, uint32_t byte);
void ZepDecOrd27(void* a, void* b);
void ZepDecOrd28(const uint8_t* data, uint32_t bytes, uint8_t* flag);
void ZepDecOrd29(uint32_t handle, const uint8_t* data, uint32_t bytes, int32_t* status,
                 uint32_t* second);
void ZepDecOrd30(uint32_t handle, uint32_t a);
void ZepDecOrd31(uint32_t handle, uint32_t a);
void ZepDecOrd32(uint32_t handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                 uint32_t f, uint32_t g);
void ZepDecOrd33(uint32_t handle);
void ZepDecOrd34(uint32_t handle, uint32_t a, void* b, void* c, void* d, void* e, void* f,
                 void* g);

// Parameter records of the decoder's methods: the library's arguments after
// the handle, in order.
struct ZEPInputParams {
  const uint8_t* data;
  uint32_t byteCount;
};
struct ZEPImageSizeParams {
  int32_t width, height, third;
};
struct ZEPSizeParams {
  int32_t width, height;
};
struct ZEPFormatParams {
  int32_t code, a, b, c, zero;
};
struct ZEPRegionParams {
  uint8_t* buffer;
  int32_t x, y, width, height, rowBytes;
};
struct ZEPCallbackParams {
  ZepProgressProc callback;
  uint32_t value;
};
struct ZEPPaletteOrderParams {
  int32_t a, b, c, d;
};
struct ZEPPaletteParams {
  uint8_t* palette;
};
struct ZEPPaletteMapParams {
  const uint8_t* palette;
  const uint8_t* flags;
  int32_t count;
};
struct ZEPHeaderParams {
  const uint8_t* data;
  uint32_t byteCount;
  int32_t status;
  uint32_t second;
};

// One library decoder instance, alive as long as the object.
class CQR6Decoder {
 public:
  CQR6Decoder();  // ordinal 1; a failure throws and leaves no instance
  // Ends and destroys the instance without throwing (an exception may be
  // leaving the scope).
  ~CQR6Decoder() noexcept;
  CQR6Decoder(const CQR6Decoder&) = delete;
  CQR6Decoder& operator=(const CQR6Decoder&) = delete;

  // Ordinals 4 then 2; a failure of either is reported and thrown (after
  // both were tried), and the instance is gone either way.
  void Close();
  void End();  // ordinal 4 alone

  void SetInput(const ZEPInputParams& p);             // 3
  void GetImageSize(ZEPImageSizeParams& p);           // 9
  void GetImageSizeAlt(ZEPSizeParams& p);             // 10
  void SetOutputSize(const ZEPSizeParams& p);         // 11
  void SetOutputFormat(const ZEPFormatParams& p);     // 13
  void DecodeRegion(const ZEPRegionParams& p);        // 14
  void SetProgressCallback(const ZEPCallbackParams& p);  // 17
  void GetOutputSize(ZEPSizeParams& p);               // 18
  void SetPaletteOrder(const ZEPPaletteOrderParams& p);  // 20
  void ReadPalette(const ZEPPaletteParams& p);        // 23
  void SetPaletteMap(const ZEPPaletteMapParams& p);   // 24
  void ParseHeader(ZEPHeaderParams& p);               // 29
  // Ordinals off the plug-in's paths, each passed on as given.
  void CallOrdinal5(uint32_t a, uint32_t b);
  void CallOrdinal6();
  void CallOrdinal7(uint32_t a);
  void CallOrdinal8(uint32_t byte);
  void CallOrdinal12(void* a, void* b, void* c, void* d, void* e);
  void CallOrdinal15(uint32_t a);
  void CallOrdinal16(void* a, void* b, void* c, void* d);
  void CallOrdinal19(void* a, void* b, void* c, void* d);
  void CallOrdinal21(uint32_t a);
  void CallOrdinal22(uint32_t a);
  void CallOrdinal25(uint32_t a);
  void CallOrdinal26(uint32_t byte);
  void CallOrdinal30(uint32_t a);
  void CallOrdinal31(uint32_t a);
  void CallOrdinal32(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e, uint32_t f,
                     uint32_t g);
  void CallOrdinal33();
  void CallOrdinal34(uint32_t a, void* b, void* c, void* d, void* e, void* f, void* g);

 private:
  uint32_t handle_ = 0;
};

// Whether the bytes begin a ZEP file, and whether of a newer version (which
// is an answer, not a failure). Other library failures are thrown.
bool ProbeZEPData(const uint8_t* data, uint32_t byteCount, uint8_t* isZEP, uint8_t* newer);
bool IsZEPData(const uint8_t* data, uint32_t byteCount);

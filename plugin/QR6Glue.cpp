/*
 * Calls the ZEP decoding library and turns its status returns into exceptions. The ZepDecOrd
 * wrappers hand their arguments to one ordinal and give the status to Check, which returns on 0
 * and throws otherwise; CQR6Decoder keeps one library handle and unpacks parameter records into
 * those wrappers. Whether a failure is also reported depends on gAnswers, a single static pointer
 * to the innermost live CZepAnswerCodes, so a list must be in place before the call it is meant
 * for. Close and the destructor call the library directly, because both have to go on after a
 * failed step.
 */
#include "QR6Glue.h"

#include "CException.h"

namespace {

// Head of a chain linked through previous_; null when no scope is open. It is a plain static, so
// the chain assumes library calls from one thread at a time.
const CZepAnswerCodes* gAnswers = nullptr;

// A library status: 0 passes; r becomes r - 8000, thrown without a report
// when the calling step takes it as an answer, else reported and thrown.
void Check(int16_t status, int32_t line) {
  if (status == 0) return;
  // Status -69 gives -69 - 8000 = -8069, which is kZepNewerVersion; -2 gives kZepStopped. The
  // lists hold shifted codes, so IsAnswer has to be asked after the subtraction.
  const auto code = static_cast<int16_t>(status - 8000);
  // ThrowSilently leaves by exception, so the reporting call below is reached only for codes the
  // current list does not name.
  if (CZepAnswerCodes::IsAnswer(code)) ThrowSilently(code, unit::kQR6Glue, line);
  RaiseError(code, unit::kQR6Glue, line);
}

}  // namespace

// Opens a scope: remembers the list that was current and takes its place. The object's own address
// is stored, so scopes must end in reverse order of creation, as local variables do.
CZepAnswerCodes::CZepAnswerCodes(std::initializer_list<int16_t> codes) : previous_(gAnswers) {
  // There is room for four codes; further ones are not stored, and Check would report them like an
  // ordinary failure.
  for (int16_t c : codes)
    if (count_ < 4) codes_[count_++] = c;
  gAnswers = this;
}

// Also runs while an exception unwinds, so a catch handler outside the scope already works under
// the previous list.
CZepAnswerCodes::~CZepAnswerCodes() { gAnswers = previous_; }

// Looks at the innermost list only. A nested scope that leaves out a code of the outer one makes
// that code a reported failure until the nested scope ends.
bool CZepAnswerCodes::IsAnswer(int16_t code) {
  if (!gAnswers) return false;
  for (int i = 0; i < gAnswers->count_; ++i)
    if (gAnswers->codes_[i] == code) return true;
  return false;
}

// __LINE__ is expanded inside each wrapper, so the line in the exception identifies the ordinal
// that failed. Moving the Check calls into a shared helper would give them all the same number.
void ZepDecOrd1(uint32_t* handle) { Check(ZEPDEC_1(handle), __LINE__); }
void ZepDecOrd2(uint32_t handle) { Check(ZEPDEC_2(handle), __LINE__); }
void ZepDecOrd3(uint32_t handle, const uint8_t* data, uint32_t bytes) {
  Check(ZEPDEC_3(handle, data, bytes), __LINE__);
}
void ZepDecOrd4(uint32_t handle) { Check(ZEPDEC_4(handle), __LINE__); }
void ZepDecOrd5(uint32_t handle, uint32_t a, uint32_t b) { Check(ZEPDEC_5(handle, a, b), __LINE__); }
void ZepDecOrd6(uint32_t handle) { Check(ZEPDEC_6(handle), __LINE__); }
void ZepDecOrd7(uint32_t handle, uint32_t a) { Check(ZEPDEC_7(handle, a), __LINE__); }
void ZepDecOrd8(uint32_t handle, uint32_t byte) { Check(ZEPDEC_8(handle, byte), __LINE__); }
void ZepDecOrd9(uint32_t handle, int32_t* width, int32_t* height, int32_t* third) {
  Check(ZEPDEC_9(handle, width, height, third), __LINE__);
}
void ZepDecOrd10(uint32_t handle, int32_t* first, int32_t* second) {
  Check(ZEPDEC_10(handle, first, second), __LINE__);
}
void ZepDecOrd11(uint32_t handle, int32_t width, int32_t height) {
  Check(ZEPDEC_11(handle, width, height), __LINE__);
}
void ZepDecOrd12(uint32_t handle, void* a, void* b, void* c, void* d, void* e) {
  Check(ZEPDEC_12(handle, a, b, c, d, e), __LINE__);
}
void ZepDecOrd13(uint32_t handle, int32_t code, int32_t a, int32_t b, int32_t c, int32_t zero) {
  Check(ZEPDEC_13(handle, code, a, b, c, zero), __LINE__);
}
void ZepDecOrd14(uint32_t handle, uint8_t* buffer, int32_t x, int32_t y, int32_t width,
                 int32_t height, int32_t rowBytes) {
  Check(ZEPDEC_14(handle, buffer, x, y, width, height, rowBytes), __LINE__);
}
void ZepDecOrd15(uint32_t handle, uint32_t a) { Check(ZEPDEC_15(handle, a), __LINE__); }
void ZepDecOrd16(uint32_t handle, void* a, void* b, void* c, void* d) {
  Check(ZEPDEC_16(handle, a, b, c, d), __LINE__);
}
void ZepDecOrd17(uint32_t handle, ZepProgressProc callback, uint32_t value) {
  Check(ZEPDEC_17(handle, callback, value), __LINE__);
}
void ZepDecOrd18(uint32_t handle, int32_t* width, int32_t* height) {
  Check(ZEPDEC_18(handle, width, height), __LINE__);
}
void ZepDecOrd19(uint32_t handle, void* a, void* b, void* c, void* d) {
  Check(ZEPDEC_19(handle, a, b, c, d), __LINE__);
}
void ZepDecOrd20(uint32_t handle, int32_t a, int32_t b, int32_t c, int32_t d) {
  Check(ZEPDEC_20(handle, a, b, c, d), __LINE__);
}
void ZepDecOrd21(uint32_t handle, uint32_t a) { Check(ZEPDEC_21(handle, a), __LINE__); }
void ZepDecOrd22(uint32_t handle, uint32_t a) { Check(ZEPDEC_22(handle, a), __LINE__); }
void ZepDecOrd23(uint32_t handle, uint8_t* palette) { Check(ZEPDEC_23(handle, palette), __LINE__); }
void ZepDecOrd24(uint32_t handle, const uint8_t* palette, const uint8_t* flags, int32_t count) {
  Check(ZEPDEC_24(handle, palette, flags, count), __LINE__);
}
void ZepDecOrd25(uint32_t handle, uint32_t a) { Check(ZEPDEC_25(handle, a), __LINE__); }
void ZepDecOrd26(uint32_t handle, uint32_t byte) { Check(ZEPDEC_26(handle, byte), __LINE__); }
// Ordinals 27 and 28 take no handle, so they can be called without a CQR6Decoder; ProbeZEPData
// relies on this for 28.
void ZepDecOrd27(void* a, void* b) { Check(ZEPDEC_27(a, b), __LINE__); }
void ZepDecOrd28(const uint8_t* data, uint32_t bytes, uint8_t* flag) {
  Check(ZEPDEC_28(data, bytes, flag), __LINE__);
}
void ZepDecOrd29(uint32_t handle, const uint8_t* data, uint32_t bytes, int32_t* status,
                 uint32_t* second) {
  Check(ZEPDEC_29(handle, data, bytes, status, second), __LINE__);
}
void ZepDecOrd30(uint32_t handle, uint32_t a) { Check(ZEPDEC_30(handle, a), __LINE__); }
void ZepDecOrd31(uint32_t handle, uint32_t a) { Check(ZEPDEC_31(handle, a), __LINE__); }
void ZepDecOrd32(uint32_t handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                 uint32_t f, uint32_t g) {
  Check(ZEPDEC_32(handle, a, b, c, d, e, f, g), __LINE__);
}
void ZepDecOrd33(uint32_t handle) { Check(ZEPDEC_33(handle), __LINE__); }
void ZepDecOrd34(uint32_t handle, uint32_t a, void* b, void* c, void* d, void* e, void* f,
                 void* g) {
  Check(ZEPDEC_34(handle, a, b, c, d, e, f, g), __LINE__);
}

// handle_ is set only once ordinal 1 has succeeded. If that throws, the object was never completed
// and its destructor does not run.
CQR6Decoder::CQR6Decoder() {
  uint32_t handle = 0;
  ZepDecOrd1(&handle);
  handle_ = handle;
}

// Uses the raw ordinals because the wrappers throw, and an exception escaping a noexcept
// destructor terminates the program.
CQR6Decoder::~CQR6Decoder() noexcept {
  if (!handle_) return;
  // Statuses are not looked at here: the instance goes either way, and a
  // failure that is leaving the scope is the one the user is told of.
  ZEPDEC_4(handle_);
  // Has to come last: it destroys the instance that ordinal 4 works on.
  ZEPDEC_2(handle_);
  handle_ = 0;
}

void CQR6Decoder::Close() {
  if (!handle_) return;
  const uint32_t handle = handle_;
  // Cleared before anything can throw, so that the destructor, which still runs after a failing
  // Close, does not destroy the same handle twice. A second Close returns at once.
  handle_ = 0;
  const int16_t ended = ZEPDEC_4(handle);
  const int16_t destroyed = ZEPDEC_2(handle);
  // Both statuses are in hand before the first check. If both calls failed, only the one from
  // ordinal 4 is thrown.
  Check(ended, __LINE__);
  Check(destroyed, __LINE__);
}

// handle_ stays set, so a later Close or the destructor calls ordinal 4 again before ordinal 2.
void CQR6Decoder::End() { ZepDecOrd4(handle_); }

void CQR6Decoder::SetInput(const ZEPInputParams& p) { ZepDecOrd3(handle_, p.data, p.byteCount); }
void CQR6Decoder::GetImageSize(ZEPImageSizeParams& p) {
  ZepDecOrd9(handle_, &p.width, &p.height, &p.third);
}
void CQR6Decoder::GetImageSizeAlt(ZEPSizeParams& p) { ZepDecOrd10(handle_, &p.width, &p.height); }
void CQR6Decoder::SetOutputSize(const ZEPSizeParams& p) { ZepDecOrd11(handle_, p.width, p.height); }
void CQR6Decoder::SetOutputFormat(const ZEPFormatParams& p) {
  ZepDecOrd13(handle_, p.code, p.a, p.b, p.c, p.zero);
}
void CQR6Decoder::DecodeRegion(const ZEPRegionParams& p) {
  ZepDecOrd14(handle_, p.buffer, p.x, p.y, p.width, p.height, p.rowBytes);
}
void CQR6Decoder::SetProgressCallback(const ZEPCallbackParams& p) {
  ZepDecOrd17(handle_, p.callback, p.value);
}
void CQR6Decoder::GetOutputSize(ZEPSizeParams& p) { ZepDecOrd18(handle_, &p.width, &p.height); }
void CQR6Decoder::SetPaletteOrder(const ZEPPaletteOrderParams& p) {
  ZepDecOrd20(handle_, p.a, p.b, p.c, p.d);
}
void CQR6Decoder::ReadPalette(const ZEPPaletteParams& p) { ZepDecOrd23(handle_, p.palette); }
void CQR6Decoder::SetPaletteMap(const ZEPPaletteMapParams& p) {
  ZepDecOrd24(handle_, p.palette, p.flags, p.count);
}
// The record carries both input and results: data and byteCount go in, status and second are
// output addresses. Check sees only the function's return value, so p.status is left for the
// caller to examine.
void CQR6Decoder::ParseHeader(ZEPHeaderParams& p) {
  ZepDecOrd29(handle_, p.data, p.byteCount, &p.status, &p.second);
}

void CQR6Decoder::CallOrdinal5(uint32_t a, uint32_t b) { ZepDecOrd5(handle_, a, b); }
void CQR6Decoder::CallOrdinal6() { ZepDecOrd6(handle_); }
void CQR6Decoder::CallOrdinal7(uint32_t a) { ZepDecOrd7(handle_, a); }
void CQR6Decoder::CallOrdinal8(uint32_t byte) { ZepDecOrd8(handle_, byte); }
void CQR6Decoder::CallOrdinal12(void* a, void* b, void* c, void* d, void* e) {
  ZepDecOrd12(handle_, a, b, c, d, e);
}
void CQR6Decoder::CallOrdinal15(uint32_t a) { ZepDecOrd15(handle_, a); }
void CQR6Decoder::CallOrdinal16(void* a, void* b, void* c, void* d) {
  ZepDecOrd16(handle_, a, b, c, d);
}
void CQR6Decoder::CallOrdinal19(void* a, void* b, void* c, void* d) {
  ZepDecOrd19(handle_, a, b, c, d);
}
void CQR6Decoder::CallOrdinal21(uint32_t a) { ZepDecOrd21(handle_, a); }
void CQR6Decoder::CallOrdinal22(uint32_t a) { ZepDecOrd22(handle_, a); }
void CQR6Decoder::CallOrdinal25(uint32_t a) { ZepDecOrd25(handle_, a); }
void CQR6Decoder::CallOrdinal26(uint32_t byte) { ZepDecOrd26(handle_, byte); }
void CQR6Decoder::CallOrdinal30(uint32_t a) { ZepDecOrd30(handle_, a); }
void CQR6Decoder::CallOrdinal31(uint32_t a) { ZepDecOrd31(handle_, a); }
void CQR6Decoder::CallOrdinal32(uint32_t a, uint32_t b, uint32_t c, uint32_t d, uint32_t e,
                                uint32_t f, uint32_t g) {
  ZepDecOrd32(handle_, a, b, c, d, e, f, g);
}
void CQR6Decoder::CallOrdinal33() { ZepDecOrd33(handle_); }
void CQR6Decoder::CallOrdinal34(uint32_t a, void* b, void* c, void* d, void* e, void* f, void* g) {
  ZepDecOrd34(handle_, a, b, c, d, e, f, g);
}

// Ends in one of three ways: the library's flag, a newer-version answer with both outputs 1, or an
// exception. The outputs are zeroed first, so they read 0 if an exception leaves.
bool ProbeZEPData(const uint8_t* data, uint32_t byteCount, uint8_t* isZEP, uint8_t* newer) {
  *isZEP = 0;
  *newer = 0;
  uint8_t flag = 0;
  try {
    // Only the newer-version code is listed; kZepOlderVersion, for instance, would be reported and
    // thrown from here.
    CZepAnswerCodes answers{kZepNewerVersion};
    ZepDecOrd28(data, byteCount, &flag);
  } catch (const CException& e) {
    // Other library failures were already reported by Check, so they are passed on unchanged.
    if (e.Code() != kZepNewerVersion) throw;
    *isZEP = 1;
    *newer = 1;
    return true;
  }
  *isZEP = flag != 0;
  return *isZEP != 0;
}

// True for a newer version as well, since the probe sets isZEP there; a caller that must tell the
// two apart needs ProbeZEPData.
bool IsZEPData(const uint8_t* data, uint32_t byteCount) {
  uint8_t isZEP = 0, newer = 0;
  ProbeZEPData(data, byteCount, &isZEP, &newer);
  return isZEP != 0;
}

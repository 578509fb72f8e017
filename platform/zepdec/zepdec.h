// The functions of ZEPDEC_32.dll, as its callers declare them. The library
// exports them by ordinal only (ZEPDEC_32.def, which also gives the import
// library its names); ZEPDEC_n is ordinal n. Every argument is 32 bits wide,
// the caller removes them, and each returns a signed 16-bit status.
#pragma once

#include <cstdint>

#ifdef _WIN32
#define ZEPDEC_CALL __cdecl
#else
#define ZEPDEC_CALL
#endif

extern "C" {

// The progress callback: the value given to ordinal 17, then percent 0..100;
// a nonzero low byte of the answer stops the decode.
typedef uint32_t(ZEPDEC_CALL* ZepProgressProc)(uint32_t value, uint32_t percent);

int16_t ZEPDEC_CALL ZEPDEC_1(uint32_t* handle);
int16_t ZEPDEC_CALL ZEPDEC_2(uint32_t handle);
int16_t ZEPDEC_CALL ZEPDEC_3(uint32_t handle, const uint8_t* data, uint32_t bytes);
int16_t ZEPDEC_CALL ZEPDEC_4(uint32_t handle);
int16_t ZEPDEC_CALL ZEPDEC_5(uint32_t handle, uint32_t a, uint32_t b);
int16_t ZEPDEC_CALL ZEPDEC_6(uint32_t handle);
int16_t ZEPDEC_CALL ZEPDEC_7(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_8(uint32_t handle, uint32_t byte);
int16_t ZEPDEC_CALL ZEPDEC_9(uint32_t handle, int32_t* width, int32_t* height, int32_t* third);
int16_t ZEPDEC_CALL ZEPDEC_10(uint32_t handle, int32_t* first, int32_t* second);
int16_t ZEPDEC_CALL ZEPDEC_11(uint32_t handle, int32_t width, int32_t height);
int16_t ZEPDEC_CALL ZEPDEC_12(uint32_t handle, void* a, void* b, void* c, void* d, void* e);
int16_t ZEPDEC_CALL ZEPDEC_13(uint32_t handle, int32_t code, int32_t a, int32_t b, int32_t c,
                              int32_t zero);
int16_t ZEPDEC_CALL ZEPDEC_14(uint32_t handle, uint8_t* buffer, int32_t x, int32_t y,
                              int32_t width, int32_t height, int32_t row_bytes);
int16_t ZEPDEC_CALL ZEPDEC_15(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_16(uint32_t handle, void* a, void* b, void* c, void* d);
int16_t ZEPDEC_CALL ZEPDEC_17(uint32_t handle, ZepProgressProc callback, uint32_t value);
int16_t ZEPDEC_CALL ZEPDEC_18(uint32_t handle, int32_t* width, int32_t* height);
int16_t ZEPDEC_CALL ZEPDEC_19(uint32_t handle, void* a, void* b, void* c, void* d);
int16_t ZEPDEC_CALL ZEPDEC_20(uint32_t handle, int32_t a, int32_t b, int32_t c, int32_t d);
int16_t ZEPDEC_CALL ZEPDEC_21(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_22(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_23(uint32_t handle, uint8_t* palette);
int16_t ZEPDEC_CALL ZEPDEC_24(uint32_t handle, const uint8_t* palette, const uint8_t* flags,
                              int32_t count);
int16_t ZEPDEC_CALL ZEPDEC_25(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_26(uint32_t handle, uint32_t byte);
int16_t ZEPDEC_CALL ZEPDEC_27(void* a, void* b);
int16_t ZEPDEC_CALL ZEPDEC_28(const uint8_t* data, uint32_t bytes, uint8_t* flag);
int16_t ZEPDEC_CALL ZEPDEC_29(uint32_t handle, const uint8_t* data, uint32_t bytes,
                              int32_t* state, uint32_t* second);
int16_t ZEPDEC_CALL ZEPDEC_30(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_31(uint32_t handle, uint32_t a);
int16_t ZEPDEC_CALL ZEPDEC_32(uint32_t handle, uint32_t a, uint32_t b, uint32_t c, uint32_t d,
                              uint32_t e, uint32_t f, uint32_t g);
int16_t ZEPDEC_CALL ZEPDEC_33(uint32_t handle);
int16_t ZEPDEC_CALL ZEPDEC_34(uint32_t handle, uint32_t a, void* b, void* c, void* d, void* e,
                              void* f, void* g);

}  // extern "C"

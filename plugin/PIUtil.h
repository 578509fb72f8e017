// Throwing wrappers of the host's callbacks: a non-zero host result is
// reported and thrown (CException with PIUtil and the raise site's line).
// Also the data-fork operations, the memory blocks' throwing forms, the
// image-resource patch and the pixel conversion through colour services.
#pragma once

#include <cstddef>
#include <cstdint>

#include "MemBlock.h"
#include "ValueConversions.h"
#include "platform/hostapi/host_api.h"

// Suites: -8500 when the host lacks one.
void RequireBufferProcs();
void RequireAdvanceState();
void RequireHandleProcs();
void CheckHostProcs();  // the three above, in that order

void AdvanceState();
bool TestAbort();
void UpdateProgress(int32_t done, int32_t total);
void ProcessEvent(void* event);
void DisplayPixels(const PSPixelMap& source, const HostRect32& srcRect, int32_t dstRow, int32_t dstCol,
                   void* deviceContext);

// The host's data fork (a Windows file handle carried at full width). A
// failing Windows call is reported as -8508 and thrown.
void RewindDataFork();
uint32_t GetDataForkSize();  // files beyond 2 GiB - 1 are refused with -108
// Reads exactly count bytes; a short read fails.
void ReadDataFork(int32_t count, void* buffer);
// Reads up to *count bytes; *count becomes the number read (for a read that
// may legitimately stop at the end of the file).
void ReadDataForkUpTo(int32_t* count, void* buffer);
void WriteDataFork(int32_t count, const void* buffer);
struct WholeFile {
  MemBlock* block;
  uint8_t* data;
  uint32_t size;
};
// The whole fork in a new locked block; an empty fork is -30501.
WholeFile ReadWholeDataFork();

// Host handles.
HostHandle NewPIHandle(int32_t size);
void DisposePIHandle(HostHandle h);
int32_t GetPIHandleSize(HostHandle h);
void SetPIHandleSize(HostHandle h, int32_t size);
char* LockPIHandle(HostHandle h, bool moveHigh);
void UnlockPIHandle(HostHandle h);
HostHandle PStringToPIHandle(const uint8_t* pstring);
void PIHandleToPString(HostHandle h, uint8_t out[256]);  // at most 254 characters
void AppendPIHandle(HostHandle dst, HostHandle src);

// Memory blocks, throwing forms (failures are reported and thrown).
MemBlock* AllocateBlock(int32_t size);
void FreeBlock(MemBlock* block);
uint8_t* LockBlock(MemBlock* block, bool moveHigh);
void UnlockBlock(MemBlock* block);

// A block allocated and locked for a scope; movable, freed once.
class ScopedBlock {
 public:
  ScopedBlock() = default;
  ScopedBlock(int32_t size, bool moveHigh);
  ~ScopedBlock() { Reset(); }
  ScopedBlock(ScopedBlock&& other) noexcept;
  ScopedBlock& operator=(ScopedBlock&& other) noexcept;
  ScopedBlock(const ScopedBlock&) = delete;
  ScopedBlock& operator=(const ScopedBlock&) = delete;
  uint8_t* data() const { return data_; }
  MemBlock* block() const { return block_; }
  // Hands the block over: the caller frees it.
  MemBlock* release();
  void Reset();

 private:
  MemBlock* block_ = nullptr;
  uint8_t* data_ = nullptr;
};

// Descriptors.
bool DescriptorAvailable();
HostReadToken OpenReader(const uint32_t* keys);
void CloseReader(HostReadToken token);
HostWriteToken OpenWriter();
void CloseWriter(HostWriteToken token);
bool PlayDialogRequested();
bool GetKey(HostReadToken token, uint32_t* key, uint32_t* type, int32_t* flags);

uint32_t GetEnumerated(HostReadToken token);
int32_t GetInteger(HostReadToken token);
int32_t GetPinnedInteger(HostReadToken token, int32_t min, int32_t max);
double GetFloat(HostReadToken token);
double GetPinnedFloat(HostReadToken token, double min, double max);
double GetUnitFloat(HostReadToken token, uint32_t* unit);
double GetPinnedUnitFloat(HostReadToken token, double min, double max, uint32_t* unit);
bool GetBoolean(HostReadToken token);
HostHandle GetText(HostReadToken token);
HostHandle GetAlias(HostReadToken token);
uint32_t GetClass(HostReadToken token);
void GetSimpleReference(HostReadToken token, void* reference);
uint32_t GetCount(HostReadToken token);
void GetString(HostReadToken token, uint8_t out[256]);

void PutEnumerated(HostWriteToken token, uint32_t key, uint32_t type, uint32_t value);
void PutInteger(HostWriteToken token, uint32_t key, int32_t value);
void PutFloat(HostWriteToken token, uint32_t key, double value);
void PutUnitFloat(HostWriteToken token, uint32_t key, uint32_t unit, double value);
void PutBoolean(HostWriteToken token, uint32_t key, bool value);
void PutText(HostWriteToken token, uint32_t key, HostHandle text);
void PutAlias(HostWriteToken token, uint32_t key, HostHandle alias);
void PutClass(HostWriteToken token, uint32_t key, uint32_t type);
void PutSimpleReference(HostWriteToken token, uint32_t key, const void* reference);
void PutObject(HostWriteToken token, uint32_t key, uint32_t type, HostHandle object);
void PutObjectAndDispose(HostWriteToken token, uint32_t key, uint32_t type, HostHandle object);
void PutCount(HostWriteToken token, uint32_t key, uint32_t count);
void PutString(HostWriteToken token, uint32_t key, const uint8_t* pstring);

// The image-resource patch (ValueConversions.h) on a host handle of image
// resources (size bytes of it).
void SetResolutionResource(HostHandle resources, int32_t size, double hRes, double vRes);

// A pixel map of RGB pixels that owns its memory.
struct OwnedPixelMap {
  PSPixelMap map{};
  ScopedBlock pixels;
};
// Converts a host pixel map whose bounds start at 0 into interleaved RGB
// through the host's colour services. Modes other than gray, RGB, CMYK,
// multichannel and Lab are left unconverted (zero pixels).
OwnedPixelMap ConvertToRGB(const PSPixelMap& source);

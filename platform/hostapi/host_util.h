// Helpers around the host interface that every plug-in needs: suite checks,
// host buffers and handles (falling back on the Windows handle emulation when
// the host has no handle suite), handle and text conversions, module
// resources and the descriptor reader and writer.
#pragma once

#include <cstdint>

#include "host_api.h"

// Suite checks: present, in a version this code knows, every procedure set.
bool BufferSuiteUsable(const FormatRecord* fr);
bool HandleSuiteUsable(const FormatRecord* fr);
bool AdvanceStateUsable(const FormatRecord* fr);
bool DescriptorSuitesUsable(const FormatRecord* fr);

// Host buffers. Allocate gives -108 and a null id when the suite is missing.
int16_t HostAllocateBuffer(const FormatRecord* fr, int32_t size, HostBufferID* id);
char* HostLockBuffer(const FormatRecord* fr, HostBufferID id, bool moveHigh);
void HostUnlockBuffer(const FormatRecord* fr, HostBufferID id);
void HostFreeBuffer(const FormatRecord* fr, HostBufferID id);

// Host handles; without a handle suite, Windows handles stand in.
HostHandle HostNewHandle(const FormatRecord* fr, int32_t size);
void HostDisposeHandle(const FormatRecord* fr, HostHandle h);
int32_t HostGetHandleSize(const FormatRecord* fr, HostHandle h);
int16_t HostSetHandleSize(const FormatRecord* fr, HostHandle h, int32_t size);
char* HostLockHandle(const FormatRecord* fr, HostHandle h, bool moveHigh);
void HostUnlockHandle(const FormatRecord* fr, HostHandle h);

// Conversions. A handle becomes a length-prefixed text of at most 254
// characters (longer contents are cut); texts become new handles (null on
// failure). AppendHandle adds src's bytes to the end of dst (0 or an error).
void HostHandleToPString(const FormatRecord* fr, HostHandle h, uint8_t out[256]);
HostHandle HostPStringToHandle(const FormatRecord* fr, const uint8_t* pstring);
HostHandle HostCStringToHandle(const FormatRecord* fr, const char* text);
int16_t HostAppendHandle(const FormatRecord* fr, HostHandle dst, HostHandle src);

// A copy of a module resource in a new host handle; null when the module has
// no such resource or memory runs out. module is an HMODULE.
HostHandle HostReadResource(const FormatRecord* fr, void* module, const char* type, int id);

// Descriptor reader: null when the suites are unusable or the host gives no
// reader. Closing disposes the host's descriptor (read once).
HostReadToken HostOpenReader(const FormatRecord* fr, const uint32_t* keys);
int16_t HostCloseReader(const FormatRecord* fr, HostReadToken token);
// Descriptor writer: closing disposes the host's previous descriptor and
// stores the new one in the descriptor parameters, record information 0.
HostWriteToken HostOpenWriter(const FormatRecord* fr);
int16_t HostCloseWriter(const FormatRecord* fr, HostWriteToken token);
// The host asks for the plug-in's dialog during playback.
bool HostPlayDialogRequested(const FormatRecord* fr);

// The project's test host: loads a file-format plug-in module, checks its
// property list, keeps a main window of class "Photoshop" and drives selector
// sequences with real callbacks, recording what the plug-in does and
// injecting faults. One TestHost at a time per process.
#pragma once

#include <windows.h>

#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "dialog_watcher.h"
#include "host_descriptor.h"
#include "pipl.h"
#include "platform/hostapi/host_api.h"

// An image as the host holds it: 8-bit planes, interleaved.
struct Document {
  int16_t mode = kModeRGBColor;
  int32_t width = 0;
  int32_t height = 0;
  int16_t depth = 8;
  int16_t planes = 3;
  int32_t hRes = 72 << 16;  // 16.16
  int32_t vRes = 72 << 16;
  uint8_t red[256] = {};
  uint8_t green[256] = {};
  uint8_t blue[256] = {};
  std::vector<uint8_t> pixels;     // width x height x planes
  std::vector<uint8_t> resources;  // image resources ("8BIM" records)
  std::vector<uint8_t> profile;    // colour profile
};

struct HostFaults {
  bool noBufferSuite = false;
  bool noHandleSuite = false;
  bool noDescriptorSuite = false;
  bool noAdvanceState = false;
  int refuseBuffersFrom = 0;  // buffer allocations numbered from 1; from this one on, refused (0: never)
  int abortAfterPolls = -1;   // the abort test answers yes after this many polls (-1: never)
  bool readOnlyFork = false;  // saves get a data fork opened for reading only
  std::string highForkDecoy;  // non-empty: the fork's handle lies above 0xFFFF and its
                              // low 16 bits name this file, opened as a decoy
};

// One advance-state hand-over.
struct Handover {
  HostRect16 rect;
  int16_t loPlane, hiPlane, colBytes;
  int32_t rowBytes, planeBytes;
};

struct CallRecord {
  int16_t selector;
  int16_t result;
  std::vector<std::string> messages;  // message boxes dismissed during the call
};

class TestHost {
 public:
  TestHost();
  ~TestHost();
  TestHost(const TestHost&) = delete;
  TestHost& operator=(const TestHost&) = delete;

  // Loads the module and checks its PiPL; false with a reason.
  bool Load(const std::string& modulePath, std::string* error);
  const PiPL& Pipl() const { return pipl_; }
  HMODULE Module() const { return module_; }
  HWND MainWindow() const { return mainWindow_; }
  DialogWatcher& Watcher() { return *watcher_; }

  // Faults and scripting for the next calls.
  HostFaults faults;
  int16_t playInfo = kPlayDialogDontDisplay;
  bool canUseICCProfiles = true;
  // The descriptor handed to the plug-in (none when not set).
  void SetDescriptor(const Descriptor* d);
  // The descriptor the plug-in left in the parameters after the last call
  // (false when none).
  bool WrittenDescriptor(Descriptor* out) const;

  // Calls go to entry instead of the module's export (a test that links the
  // plug-in's code itself; the module stays loaded for its resources).
  void UseEntry(PluginEntryProc entry) { entry_ = entry; }

  // One raw selector call with the current parameter block.
  int16_t Call(int16_t selector);
  FormatRecord& Record() { return record_; }
  // The host-kept word of the plug-in's persistent handle, and its bytes.
  intptr_t& Data() { return data_; }
  std::vector<uint8_t> PersistentBytes() const;

  // Read sequence 1-4 on a file; the document receives what the plug-in hands
  // over. Returns the first failing result, else 0.
  int16_t Open(const std::string& path, Document* doc);
  // Write sequence 5-16 of doc into a new file at path.
  int16_t Save(const std::string& path, const Document& doc);

  // What happened.
  std::vector<CallRecord> calls;
  std::vector<Handover> handovers;
  std::vector<std::pair<int32_t, int32_t>> progress;
  int abortPolls = 0;
  int bufferAllocations = 0;
  int liveBuffers = 0;
  std::vector<std::string> log;  // problems the host saw (bad rectangles, ...)
  std::vector<std::string> AllMessages() const;

  // Callbacks reach the host through this.
  static TestHost* Current();

  // Opens path with the given access (sharing reads and writes), giving a
  // handle above 0xFFFF whose low 16 bits equal those of a handle to decoy
  // when decoy is not empty. INVALID_HANDLE_VALUE with a reason on failure.
  static HANDLE OpenFork(const std::string& path, DWORD access, DWORD disposition,
                         const std::string& decoy, std::string* error);

 private:
  friend struct HostCallbacks;
  void ResetRecord();
  void ApplyFaults();
  bool ReceiveBand(Document* doc);
  bool SupplyBand(const Document& doc);
  void CloseDecoy();

  HMODULE module_ = nullptr;
  PluginEntryProc entry_ = nullptr;
  PiPL pipl_;
  HWND mainWindow_ = nullptr;
  std::unique_ptr<DialogWatcher> watcher_;
  FormatRecord record_{};
  BufferProcs bufferProcs_{};
  HandleProcs handleProcs_{};
  DescriptorParameters descriptorParams_{};
  PlatformData platform_{};
  FileSpec fileSpec_{};
  intptr_t data_ = 0;
  HANDLE decoy_ = INVALID_HANDLE_VALUE;
  // The document being read or written by the current sequence.
  Document* reading_ = nullptr;
  const Document* writing_ = nullptr;
};

// The plug-in's one exception and the protocol around it: whoever meets a
// failure first reports it (ReportError), then throws CException with the
// code, its source unit and its line. Only ENTRYPOINT catches for good and
// gives the host the negated code.
#pragma once

#include <cstdint>
#include <exception>

// Error codes raised by the plug-in itself (codec results -18000 to -18106
// pass through unchanged, a ZEP library result r becomes r - 8000).
enum PluginError : int16_t {
  kErrNoError = 0,
  kErrOutOfMemory = -108,
  kErrUserCanceled = -128,
  kErrMissingHostProcs = -8500,
  kErrInternal = -8501,
  kErrBadException = -8502,
  kErrOlderZEP = -8503,
  kErrNewerVersion = -8504,
  kErrNoColorMode = -8505,
  kErrModuleName = -8507,
  kErrFileIO = -8508,
  kErrDialog = -8509,  // a dialog could not be shown (no display, no template)
  kErrUnsupported = -30500,
  kErrNotOurFile = -30501,
};

// Source units, as they reach the host in an exception.
namespace unit {
inline constexpr const char* kEntryPoint = "EntryPoint";
inline constexpr const char* kCFormat = "CFormat";
inline constexpr const char* kVXFormat = "VXFormat";
inline constexpr const char* kZEPUtil = "ZEPUtil";
inline constexpr const char* kInterface = "Interface";
inline constexpr const char* kPIUtil = "PIUtil";
inline constexpr const char* kQR6Glue = "QR6Glue";
inline constexpr const char* kQRFGGlue = "QRFGGlue";
inline constexpr const char* kQRFGUtil = "QRFGUtil";
inline constexpr const char* kWinGlue = "WinGlue";
}  // namespace unit

class CException : public std::exception {
 public:
  CException(int16_t code, const char* file, int32_t line) noexcept
      : code_(code), file_(file), line_(line) {}
  CException(const CException&) noexcept = default;
  CException& operator=(const CException&) noexcept = default;
  ~CException() override = default;

  const char* what() const noexcept override { return "CException"; }
  virtual const char* File() const noexcept { return file_; }
  virtual int32_t Line() const noexcept { return line_; }
  int16_t Code() const noexcept { return code_; }

 private:
  int16_t code_;
  const char* file_;
  int32_t line_;
};

// Reports code (ReportError), then throws CException(code, file, line).
[[noreturn]] void RaiseError(int16_t code, const char* file, int32_t line);
// Throws without a report: cancels and codes a caller turns into an answer.
[[noreturn]] void ThrowSilently(int16_t code, const char* file, int32_t line);

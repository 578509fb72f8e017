/*
 * Maps error codes to user sentences and raises the plug-in's errors. RaiseError shows the
 * message, ends the options dialog and then throws, so a handler further up need not report again;
 * ThrowSilently only throws. The codes mix the codec's, in the -18000s, with others that have
 * their own cases or fall to a general sentence.
 */
#include "ReportError.h"

#include "CException.h"
#include "Message.h"

namespace {

const char* Reason(int16_t code) {
  switch (code) {
    case kErrOutOfMemory:
    case -18004:
      return "there is not enough RAM available.";
    case -18006:
      return "an output color mode was specified which was invalid for the color mode of the "
             "file.";
    case -18053:
    case kErrNewerVersion:
      return "this image was created with an unsupported future version of the image encoder.";
    case kErrOlderZEP:
      return "this image was created with an unsupported version of the image encoder.";
    case kErrBadException:
    case kErrInternal:
      return "of an internal error.";
    case kErrNoColorMode:
      return "of a problem with the image file.";
    case kErrModuleName:
      return "the plug-in filename was incorrect. Please ensure that the name of the file is "
             "VX Pravell.8bi";
    case kErrFileIO:
      return "of a problem reading or writing the file.";
    default:
      break;
  }
  // Codec codes without their own case end here: -18005 gets this sentence, while -18004 was
  // answered above.
  if (code >= -18200 && code <= -18000) return "of a problem with the image encoder/decoder.";
  return "of a problem with the program.";
}

}  // namespace

std::string ErrorMessage(int16_t code) { return std::string("An error occurred because ") + Reason(code); }

bool ReportError(int16_t code) {
  // A cancel returns before the dialog call as well as before the message.
  if (code == kErrUserCanceled) return true;
  try {
    ShowMessage(ErrorMessage(code));
  } catch (...) {
    // Reporting raises nothing itself; the caller's throw follows.
  }
  EndOpenOptionsDialog();
  return true;
}

void RaiseError(int16_t code, const char* file, int32_t line) {
  ReportError(code);
  throw CException(code, file, line);
}

void ThrowSilently(int16_t code, const char* file, int32_t line) { throw CException(code, file, line); }

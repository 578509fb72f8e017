#include "VXFormat.h"

#include <cstring>

#include "CException.h"
#include "Dialogs.h"

namespace {
// Reading and writing arrive with the codec glue; until then they fail.
constexpr int32_t kLineNotYet = 9001;
[[noreturn]] void NotYet() { RaiseError(kErrUnsupported, unit::kVXFormat, kLineNotYet); }
}  // namespace

VXFormat::VXFormat() { std::memset(&globals_, 0, sizeof globals_); }

void VXFormat::About() { ShowAboutBox(); }
void VXFormat::ReadStart() { NotYet(); }
void VXFormat::ReadContinue() { NotYet(); }
void VXFormat::ReadFinish() { NotYet(); }
void VXFormat::OptionsStart() { NotYet(); }
void VXFormat::EstimateStart() { NotYet(); }
void VXFormat::WriteStart() { NotYet(); }
void VXFormat::WriteFinish() { NotYet(); }
void VXFormat::FilterFile() {}
bool VXFormat::GetReadDescriptor() { NotYet(); }
void VXFormat::PutReadDescriptor() { NotYet(); }
bool VXFormat::GetWriteDescriptor() { NotYet(); }
void VXFormat::PutWriteDescriptor() { NotYet(); }

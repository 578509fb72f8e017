/*
 * Turns a host selector into a virtual call through a table of member pointers, so the derived
 * class's override runs.
 */
#include "CFormat.h"

#include "CException.h"

namespace {
constexpr int32_t kLineBadSelector = 107;

using Operation = void (CFormat::*)();
// Slots 1 to 18, by selector.
constexpr Operation kOperations[] = {
    &CFormat::About,           &CFormat::ReadPrepare,      &CFormat::ReadStart,
    &CFormat::ReadContinue,    &CFormat::ReadFinish,       &CFormat::OptionsPrepare,
    &CFormat::OptionsStart,    &CFormat::OptionsContinue,  &CFormat::OptionsFinish,
    &CFormat::EstimatePrepare, &CFormat::EstimateStart,    &CFormat::EstimateContinue,
    &CFormat::EstimateFinish,  &CFormat::WritePrepare,     &CFormat::WriteStart,
    &CFormat::WriteContinue,   &CFormat::WriteFinish,      &CFormat::FilterFile,
};
// Catches a missing or extra entry, but not two swapped ones.
static_assert(sizeof(kOperations) / sizeof(kOperations[0]) == 18);
}  // namespace

void CFormat::Dispatch(int16_t selector) {
  // Must precede the lookup: selector is signed and indexes directly, so -1 or 18 would read
  // outside the table.
  if (selector < 0 || selector > 17) RaiseError(kErrUnsupported, unit::kCFormat, kLineBadSelector);
  (this->*kOperations[selector])();
}

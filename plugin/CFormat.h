// The format class: one virtual operation per host selector. Dispatch maps
// selector n (0 to 17) to slot n + 1; any other selector is refused with
// -30500. Operations report failures only by throwing CException.
#pragma once

#include <cstdint>

class CFormat {
 public:
  virtual ~CFormat() = default;

  virtual void Dispatch(int16_t selector);           // slot 0
  virtual void About() = 0;                          // 1, selector 0
  virtual void ReadPrepare() {}                      // 2
  virtual void ReadStart() = 0;                      // 3
  virtual void ReadContinue() = 0;                   // 4
  virtual void ReadFinish() = 0;                     // 5
  virtual void OptionsPrepare() {}                   // 6
  virtual void OptionsStart() = 0;                   // 7
  virtual void OptionsContinue() {}                  // 8
  virtual void OptionsFinish() {}                    // 9
  virtual void EstimatePrepare() {}                  // 10
  virtual void EstimateStart() = 0;                  // 11
  virtual void EstimateContinue() {}                 // 12
  virtual void EstimateFinish() {}                   // 13
  virtual void WritePrepare() {}                     // 14
  virtual void WriteStart() = 0;                     // 15
  virtual void WriteContinue() {}                    // 16
  virtual void WriteFinish() = 0;                    // 17
  virtual void FilterFile() = 0;                     // 18, selector 17
  virtual bool GetReadDescriptor() = 0;              // 19: true when the open dialog is shown
  virtual void PutReadDescriptor() = 0;              // 20
  virtual bool GetWriteDescriptor() = 0;             // 21: true when the save dialog is shown
  virtual void PutWriteDescriptor() = 0;             // 22
};

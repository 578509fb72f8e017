// The one concrete format: native files (and ZEP files) for the host.
#pragma once

#include "CFormat.h"
#include "PluginGlobals.h"

// Bytes a save may take (the estimate's formula), refused with -108 beyond
// 2 GiB - 1.
int32_t EstimateBytes(const FormatRecord& fr, double a, double b, double c);

class VXFormat : public CFormat {
 public:
  VXFormat();

  PluginGlobals& Globals() { return globals_; }

  void About() override;
  void ReadStart() override;
  void ReadContinue() override;
  void ReadFinish() override;
  void OptionsStart() override;
  void EstimateStart() override;
  void WriteStart() override;
  void WriteFinish() override;
  void FilterFile() override;
  bool GetReadDescriptor() override;
  void PutReadDescriptor() override;
  bool GetWriteDescriptor() override;
  void PutWriteDescriptor() override;

 private:
  void DecodeOptimalImage();
  void DecodeNativeStrips();

  PluginGlobals globals_;
};

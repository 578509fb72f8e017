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

  // The ZEP branches of the read selectors (file kind 1): the probe and the
  // defaults; the host's description after read start's shared steps; the
  // decode (at read start for an optimal palette, else at read continue) and
  // the hand-over in one piece. Read finish is the same for both kinds.
  void ProbeZEPDefaults();
  void ReadStartZEP();
  void ReadContinueZEP();
  void DecodeZEPImage();
  // Frees the file, image and palette blocks of an open (each when present).
  void FreeOpenBlocks();

 private:
  void SetNativeDefaults();
  void DescribeNativeImage();
  void ReadContinueNative();
  void DecodeOptimalImage();
  void DecodeNativeStrips();

  PluginGlobals globals_;
};

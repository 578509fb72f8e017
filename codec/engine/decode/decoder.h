// The decoder object behind a decoder handle.
#pragma once

#include "engine/api/handles.h"
#include "imagemodel/types.h"

namespace vx {

class CDecoder : public CCodecHandle {
 public:
  static constexpr u32 kTag = kDecoderTag;

  CDecoder() { tag_ = kTag; }
  ~CDecoder() override = default;

  // Runs once after construction; cannot fail.
  Status Initialise() { return kStatusOk; }
};

}  // namespace vx

// The encoder object behind an encoder handle.
#pragma once

#include "engine/api/handles.h"
#include "format/container/locked_container.h"
#include "imagemodel/types.h"

namespace vx {

class CEncoder : public CCodecHandle {
 public:
  static constexpr u32 kTag = kEncoderTag;

  CEncoder() { tag_ = kTag; }
  ~CEncoder() override = default;

  // Runs once after construction: creates the container writer (1 when
  // out of memory).
  Status Initialise() { return writer_.Create(); }

 private:
  CLockedWriter writer_;
};

}  // namespace vx

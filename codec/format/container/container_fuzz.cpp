// libFuzzer entry point: any bytes, opened as a native file and read through
// every query the codec engine makes.
#include <cstddef>
#include <cstdint>

#include "format/container/container_fixtures.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size > (1u << 20)) return 0;
  const vx::test::Bytes file(data, data + size);
  vx::test::ReadAll(file, nullptr, true);
  return 0;
}

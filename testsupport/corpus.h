// Access to the shared image corpus for tests, benchmarks and tools.
#pragma once

#include <string>

namespace vx::test {

// Full path of a corpus file, e.g. CorpusPath("camera.png").
std::string CorpusPath(const std::string& name);

}  // namespace vx::test

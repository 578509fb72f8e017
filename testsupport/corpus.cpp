#include "testsupport/corpus.h"

#include <cstdlib>

namespace vx::test {

std::string CorpusPath(const std::string& name) {
  // VX_CORPUS overrides the folder fixed at build time.
  if (const char* dir = std::getenv("VX_CORPUS")) return std::string(dir) + "/" + name;
  return std::string(VX_CORPUS_DIR) + "/" + name;
}

}  // namespace vx::test

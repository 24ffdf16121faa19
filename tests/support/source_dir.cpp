// The checkout's path is compiled into this one file only: as a definition seen by every test
// object it made each checkout's objects differ, so a fresh clone found none of them in the
// compiler cache.
#include "support/source_dir.h"

namespace test {

const std::string& source_dir() {
  static const std::string dir = MARROWLIGHT_SOURCE_DIR;
  return dir;
}

}  // namespace test

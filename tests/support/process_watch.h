// Helpers for tests that watch child processes end (and wait for it with wait_until).
#pragma once

#include <sys/types.h>

#include <fstream>
#include <string>

#include "support/wait_until.h"

namespace test {

// A process is gone once /proc no longer lists it or it is a zombie awaiting its new parent.
inline bool process_gone(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  if (!stat) return true;
  std::string line;
  std::getline(stat, line);
  const auto close = line.rfind(')');
  return close != std::string::npos && close + 2 < line.size() && line[close + 2] == 'Z';
}

}  // namespace test

// The whole of stdin as one string: each harness reads one input per run.
#pragma once

#include <iostream>
#include <iterator>
#include <string>

namespace fuzz {

inline std::string read_stdin() {
  std::cin >> std::noskipws;
  return std::string(std::istreambuf_iterator<char>(std::cin), std::istreambuf_iterator<char>());
}

}  // namespace fuzz

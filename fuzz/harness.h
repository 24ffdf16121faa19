// How each harness meets its inputs. Built with an AFL++ compiler that has the persistent-mode
// runtime (afl-clang-fast, afl-g++-fast), the program runs in persistent mode behind a deferred
// fork server: the set-up before `run_inputs` happens once, then up to 10000 inputs go through
// one process, read from AFL++'s shared memory. Built with a plain compiler, or with the classic
// afl-g++ (its assembler instrumentation has no such runtime: the build defines
// FUZZ_ONE_INPUT_PER_RUN), it reads one input from stdin per run, so a finding can also be
// replayed under a debugger.
#pragma once

#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#if defined(__AFL_FUZZ_TESTCASE_LEN) && !defined(FUZZ_ONE_INPUT_PER_RUN)
#define FUZZ_PERSISTENT 1
#include <unistd.h>  // the test case length macro reads stdin when no fuzzer runs the program
__AFL_FUZZ_INIT();
#endif

namespace fuzz {

// Calls `body` with each input as a string_view over a buffer that the next input reuses.
template <class Body>
int run_inputs(Body&& body) {
#ifdef FUZZ_PERSISTENT
  __AFL_INIT();
  const unsigned char* buffer = __AFL_FUZZ_TESTCASE_BUF;
  while (__AFL_LOOP(10000)) {
    const std::size_t length = __AFL_FUZZ_TESTCASE_LEN;
    body(std::string_view(reinterpret_cast<const char*>(buffer), length));
  }
#else
  std::cin >> std::noskipws;
  const std::string input(std::istreambuf_iterator<char>(std::cin),
                          std::istreambuf_iterator<char>{});
  body(std::string_view(input));
#endif
  return 0;
}

}  // namespace fuzz

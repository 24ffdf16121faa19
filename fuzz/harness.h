// How each harness meets its inputs. Built for AFL++ (`make fuzz`: GCC's coverage instrumentation
// with AFL++'s runtime, FUZZ_AFL_RUNTIME), the program runs in persistent mode behind a deferred
// fork server: the set-up before `run_inputs` happens once, then up to 10000 inputs go through
// one process, read from AFL++'s shared memory. Built with a plain compiler it reads one input
// from stdin per run, so a finding can be replayed under a debugger.
#pragma once

#include <cstddef>
#include <iostream>
#include <iterator>
#include <string>
#include <string_view>

#if defined(FUZZ_AFL_RUNTIME) && !defined(__AFL_FUZZ_TESTCASE_LEN)
// What AFL++'s compiler drivers define, for a build that links AFL++'s runtime with plain GCC.
// The two marker strings tell afl-fuzz that the program runs persistent and defers its fork
// server.
#define __AFL_FUZZ_INIT()                \
  int __afl_sharedmem_fuzzing = 1;       \
  extern unsigned int* __afl_fuzz_len;   \
  extern unsigned char* __afl_fuzz_ptr;  \
  unsigned char __afl_fuzz_alt[1048576]; \
  unsigned char* __afl_fuzz_alt_ptr = __afl_fuzz_alt;
#define __AFL_FUZZ_TESTCASE_BUF (__afl_fuzz_ptr ? __afl_fuzz_ptr : __afl_fuzz_alt_ptr)
#define __AFL_FUZZ_TESTCASE_LEN                                                               \
  (__afl_fuzz_ptr                                                           ? *__afl_fuzz_len \
   : (*__afl_fuzz_len = read(0, __afl_fuzz_alt_ptr, 1048576)) == 0xffffffff ? 0               \
                                                                            : *__afl_fuzz_len)
extern "C" int __afl_persistent_loop(unsigned int);
extern "C" void __afl_manual_init(void);
#define __AFL_LOOP(count)                                             \
  ({                                                                  \
    static volatile const char* marker __attribute__((used, unused)); \
    marker = "##SIG_AFL_PERSISTENT##";                                \
    __afl_persistent_loop(count);                                     \
  })
#define __AFL_INIT()                                                  \
  do {                                                                \
    static volatile const char* marker __attribute__((used, unused)); \
    marker = "##SIG_AFL_DEFER_FORKSRV##";                             \
    __afl_manual_init();                                              \
  } while (0)
#endif

#if defined(__AFL_FUZZ_TESTCASE_LEN)
#define FUZZ_PERSISTENT 1
#include <unistd.h>  // the test case length macro reads stdin when no fuzzer runs the program
extern "C" {
__AFL_FUZZ_INIT();
}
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

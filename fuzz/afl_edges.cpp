// Coverage for AFL++ from GCC's own instrumentation. Debian 12's AFL++ GCC plugin refuses the
// installed GCC, so the harnesses are built with `-fsanitize-coverage=trace-pc`, which calls
// this function at the start of every basic block; it records the edge from the previous block
// in AFL++'s map as AFL's own instrumentation does (block addresses hashed, the previous one
// halved so that A->B and B->A differ). AFL++'s compiler runtime (afl-compiler-rt.o) supplies
// the map, the fork server and the persistent loop. This file is built without the coverage
// flag, or it would call itself.
#include <cstdint>

extern "C" {
extern unsigned char* __afl_area_ptr;
extern __thread std::uint32_t __afl_prev_loc[];

void __sanitizer_cov_trace_pc() {
  constexpr std::uintptr_t kMapMask = (1u << 16) - 1;  // AFL++'s default map of 64 KiB
  auto block = reinterpret_cast<std::uintptr_t>(__builtin_return_address(0));
  block = ((block >> 4) ^ (block << 8)) & kMapMask;
  __afl_area_ptr[block ^ __afl_prev_loc[0]]++;
  __afl_prev_loc[0] = static_cast<std::uint32_t>(block >> 1);
}
}

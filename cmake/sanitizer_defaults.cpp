// Built into every target of a sanitized build: the options the sanitizers start with. The
// ASAN_OPTIONS and UBSAN_OPTIONS environment variables still add to them or override them.

// Leak checking is off: a coroutine still parked in one of the runtime's channels when the
// runtime ends is never destroyed (it and the channel hold each other), so every such wait
// would be reported at exit.
extern "C" const char* __asan_default_options() {
  return "detect_leaks=0";
}

// Undefined behaviour fails a test as a memory error does.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

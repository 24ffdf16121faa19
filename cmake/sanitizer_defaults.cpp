// Built into every target of a sanitized build: the options the sanitizers start with. The
// ASAN_OPTIONS, LSAN_OPTIONS and UBSAN_OPTIONS environment variables still add to or override them.

// The program loads its library, and the desktop's libraries with it, by dlopen, so their
// thread-local storage comes to each thread as blocks the loader allocates. Tracking those blocks
// through __tls_get_addr, GCC 12's LeakSanitizer reads a bogus block on some threads (WebKit's)
// and crashes at exit; as the loader's allocations (use_ld_allocations, on by default) they are
// still scanned, so pointers held in them are no leaks.
extern "C" const char* __asan_default_options() {
  return "intercept_tls_get_addr=0";
}

// Leaks are checked at exit, except in the desktop libraries, which keep per-process caches and
// state (fontconfig's font sets, JavaScriptCore's, D-Bus's connections, cairo's and pixman's) for
// the life of the process and never free them. Their stacks end inside the library (it has no
// frame pointers), so each is named by its file.
extern "C" const char* __lsan_default_suppressions() {
  return "leak:libfontconfig.so\n"
         "leak:libjavascriptcoregtk-4.1.so\n"
         "leak:libdbus-1.so\n"
         "leak:libcairo.so\n"
         "leak:libpixman-1.so\n"
         "leak:libglib-2.0.so\n";
}

// A clean exit prints nothing more: programs' tests compare what they print.
extern "C" const char* __lsan_default_options() {
  return "print_suppressions=0";
}

// Undefined behaviour fails a test as a memory error does.
extern "C" const char* __ubsan_default_options() {
  return "halt_on_error=1:print_stacktrace=1";
}

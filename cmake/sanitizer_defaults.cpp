// Run-time options of the sanitizers, compiled into every program of a -DQUORVEL_SANITIZE=ON
// build, so that a test started by ctest, a test binary started by hand and the quorvel
// process a test starts all behave alike without any environment. ASAN_OPTIONS, UBSAN_OPTIONS
// and LSAN_OPTIONS still override single options.

extern "C" {

// The first finding ends the process with a failure, and leaks at exit count as findings.
const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:check_initialization_order=1";
}

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Leaks that are not the program's, one "leak:<library>" line each, only ever for a library of
// the system, with a comment that shows the leak is the library's own. None so far.
const char* __lsan_default_suppressions() { return ""; }

}  // extern "C"

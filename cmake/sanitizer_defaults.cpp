// Run-time options of the sanitizers, compiled into every program of a -DQUORVEL_SANITIZE=ON
// build, so that a test started by ctest, a test binary started by hand and the quorvel
// process a test starts all behave alike without any environment. ASAN_OPTIONS, UBSAN_OPTIONS
// and LSAN_OPTIONS still override single options.
//
// The names are the sanitizer run-time's own hooks, reserved identifiers on purpose.
// NOLINTBEGIN(bugprone-reserved-identifier)

extern "C" {

// The first finding ends the process with a failure, and leaks at exit count as findings.
const char* __asan_default_options() {
  return "halt_on_error=1:detect_leaks=1:check_initialization_order=1";
}

const char* __ubsan_default_options() { return "halt_on_error=1:print_stacktrace=1"; }

// Leaks that are not the program's, one "leak:<library>" line each, only ever for a library of
// the system, with a comment that shows the leak is the library's own.
const char* __lsan_default_suppressions() {
  // libdbus-1: 1,032 bytes that libdbus itself reallocates (its own code is the only frame
  // above realloc), once per process that shows a Qt window on a display; Qt's platform
  // integration talks to D-Bus there. libdbus keeps its memory until dbus_shutdown(), which
  // nothing calls at the end of a process. Seen only in the tests that open windows under
  // Xvfb, never in a console run.
  return "leak:libdbus-1.so\n";
}

}  // extern "C"
// NOLINTEND(bugprone-reserved-identifier)

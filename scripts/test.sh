#!/usr/bin/env bash
# Installs what is missing, builds, and runs every check; CI runs exactly this:
#   1. the build (./build) with warnings as errors, and the whole test suite on it;
#   2. the sanitizer build (./build-asan: AddressSanitizer and UndefinedBehaviorSanitizer) and
#      the whole test suite again on it;
#   3. every fuzz target for a few seconds over its seed corpus (scripts/fuzz-smoke.sh);
#   4. clang-tidy over every source file of the first build and of the fuzz targets
#      (scripts/clang-tidy.sh).
# Every phase runs even when an earlier one failed, unless it needs that one's build. The last
# lines are the time and result of each phase and the test summary; the script fails when any
# phase failed.
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

rm -f build/suite.log build-asan/suite.log
results=()
failed=0
# phase <name> <command...>: runs the command and records its result and time.
phase() {
  local name="$1" start=$SECONDS status=passed
  shift
  echo "=== $name"
  "$@" || status=FAILED
  if [ "$status" = FAILED ]; then failed=1; fi
  results+=("$(printf '%-34s %-7s %5d s' "$name" "$status" $((SECONDS - start)))")
  [ "$status" = passed ]
}

# run_suite <build folder>: the whole suite, its output kept for the summary at the end.
run_suite() {
  (cd "$1" && ctest --output-on-failure -j "$(nproc)" --timeout 900) 2>&1 | tee "$1/suite.log"
}

built=no
if phase "build" scripts/build.sh -DQUORVEL_WERROR=ON; then
  built=yes
  phase "test suite" run_suite build || true
fi
# The benchmarks are left out of it: timings of instrumented code would mislead.
if phase "sanitizer build" env QUORVEL_BUILD_DIR=build-asan scripts/build.sh \
  -DQUORVEL_SANITIZE=ON -DQUORVEL_WERROR=ON -DQUORVEL_BENCHMARKS=OFF; then
  phase "test suite under the sanitizers" run_suite build-asan || true
fi
if [ -x scripts/fuzz-smoke.sh ]; then
  phase "fuzz smoke runs" scripts/fuzz-smoke.sh || true
fi
if [ "$built" = yes ]; then
  phase "clang-tidy" scripts/clang-tidy.sh build || true
fi

echo
echo "=== summary"
printf '%s\n' "${results[@]}"
for suite in build build-asan; do
  if [ -f "$suite/suite.log" ]; then
    echo "$suite: $(grep -E 'tests passed|tests failed' "$suite/suite.log" | tail -n 1)"
  fi
done
exit "$failed"

#!/usr/bin/env bash
# Builds the fuzz targets with clang into ./build-fuzz and runs each for a few seconds over its
# seed corpus in fuzz/corpus/<name>. Fails when a target fails to build, crashes, leaks or finds
# a broken invariant. FUZZ_SECONDS sets the time per target (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."
scripts/install-deps.sh

seconds="${FUZZ_SECONDS:-5}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
CC=clang CXX=clang++ cmake -S . -B build-fuzz -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORVEL_FUZZ=ON "${launcher[@]}" >/dev/null
cmake --build build-fuzz -j "$(nproc)" --target fuzzers

# New inputs go to a scratch folder so that the committed seeds stay as they are.
scratch="$(mktemp -d)"
trap 'rm -rf "$scratch"' EXIT
failed=()
for fuzzer in build-fuzz/fuzz/*_fuzzer; do
  name="$(basename "$fuzzer" _fuzzer)"
  corpus="fuzz/corpus/$name"
  if [ ! -d "$corpus" ]; then
    echo "fuzz-smoke: $name has no seed corpus in $corpus" >&2
    failed+=("$name")
    continue
  fi
  mkdir -p "$scratch/$name/new" "$scratch/$name/artifacts"
  if "$fuzzer" -max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 \
      -artifact_prefix="$scratch/$name/artifacts/" "$scratch/$name/new" "$corpus" \
      >"$scratch/$name/log" 2>&1; then
    echo "fuzz-smoke: $name: $(grep -E '^Done|^#[0-9]+.*DONE' "$scratch/$name/log" | tail -n 1)"
  else
    echo "fuzz-smoke: $name FAILED; its output ends:" >&2
    tail -n 40 "$scratch/$name/log" >&2
    failed+=("$name")
  fi
done

if [ "${#failed[@]}" -gt 0 ]; then
  echo "fuzz-smoke: failing targets: ${failed[*]}" >&2
  exit 1
fi
echo "fuzz-smoke: every target ran for ${seconds} s without a finding"

#!/usr/bin/env bash
# Runs clang-tidy with the committed .clang-tidy over every source file that a configured build
# compiles (default ./build), and over the fuzz targets when ./build-fuzz is configured too.
# Code that Qt generates (the *_autogen folders) is left out. Fails on any finding.
# TIDY_JOBS sets the number of parallel runs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

build="${1:-build}"
jobs="${TIDY_JOBS:-$(nproc)}"
if [ ! -f "$build/compile_commands.json" ]; then
  echo "clang-tidy: $build/compile_commands.json is missing; configure the build first" >&2
  exit 1
fi

# Python regular expressions over the absolute file names of the compile commands.
own_sources='^((?!_autogen/).)*$'
status=0
# The compile commands are GCC's; a warning switch that only GCC knows is no finding.
options=(-quiet -extra-arg=-Wno-unknown-warning-option)
run-clang-tidy -p "$build" -j "$jobs" "${options[@]}" "$own_sources" || status=1
if [ -f build-fuzz/compile_commands.json ]; then
  run-clang-tidy -p build-fuzz -j "$jobs" "${options[@]}" "$PWD/fuzz/.*\.cpp$" || status=1
fi
if [ "$status" -ne 0 ]; then
  echo "clang-tidy: findings above" >&2
  exit 1
fi
echo "clang-tidy: no findings"

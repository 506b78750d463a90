#!/usr/bin/env bash
# Configures and builds quorvel (Release with debug info) into ./build, or into the folder that
# QUORVEL_BUILD_DIR names. Arguments go to the configuring cmake, e.g. -DQUORVEL_SANITIZE=ON.
set -euo pipefail
cd "$(dirname "$0")/.."
build="${QUORVEL_BUILD_DIR:-build}"
launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo "${launcher[@]}" "$@" >/dev/null
cmake --build "$build" -j "$(nproc)"

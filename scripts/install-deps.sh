#!/usr/bin/env bash
# Installs the Debian packages that quorvel needs.
#
#   scripts/install-deps.sh               everything: building, running, testing, checking
#   scripts/install-deps.sh --build-only  only what building and running the programs needs
#
# scripts/demo.sh installs only the second list, so that a first try does not wait for the
# test frameworks, the sanitizer runtime and the SMS gateways the tests start; scripts/test.sh
# installs them all. Packages that are already present are left alone, so a second run costs
# almost nothing.
set -euo pipefail

# Building the programs and their manual pages, and the browser they drive (the headless shell
# is enough unless a window is wanted with -V).
build_packages=(
  build-essential cmake ninja-build pkg-config
  qt6-base-dev qt6-declarative-dev
  libpcre2-dev nlohmann-json3-dev libcpp-httplib-dev
  scdoc
  chromium-headless-shell
)

# The tests, benchmarks and fuzz targets, and the checks CI runs besides them.
test_packages=(
  ccache
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth x11-utils
  lintian man-db dpkg-dev bash-completion file
  clang-tidy
  clang libclang-rt-14-dev
  # Kannel's bearerbox and smsbox and the fake SMS centre: the Kannel scenario's tests start them.
  kannel kannel-extras
  # Alertmanager: the listener's test runs it and lets it send its webhooks.
  prometheus-alertmanager
)

apt_options=()
case "${1:-}" in
  "") packages=("${build_packages[@]}" "${test_packages[@]}") ;;
  --build-only)
    packages=("${build_packages[@]}")
    # What the programs recommend (fonts, desktop integration) is not needed to build them or
    # to send through a web page; leaving it out saves minutes on a fresh machine.
    apt_options=(--no-install-recommends)
    ;;
  *)
    echo "usage: scripts/install-deps.sh [--build-only]" >&2
    exit 2
    ;;
esac

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if [ "${#missing[@]}" -gt 0 ]; then
  if [ "$(id -u)" -ne 0 ]; then
    echo "quorvel: these packages are missing and installing them needs root: ${missing[*]}" >&2
    exit 1
  fi
  export DEBIAN_FRONTEND=noninteractive
  apt-get update
  apt-get install -y "${apt_options[@]}" "${missing[@]}"
fi

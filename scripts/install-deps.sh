#!/usr/bin/env bash
# Installs every Debian package that building, testing and running quorvel needs.
# Packages that are already present are left alone, so a second run costs almost nothing.
set -euo pipefail

packages=(
  build-essential cmake ninja-build pkg-config ccache
  qt6-base-dev qt6-declarative-dev
  libpcre2-dev nlohmann-json3-dev libcpp-httplib-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  chromium xvfb xauth
  chromium-headless-shell x11-utils
  scdoc lintian man-db dpkg-dev bash-completion file
  clang-tidy
  clang libclang-rt-14-dev
  # Kannel's bearerbox and smsbox and the fake SMS centre: the Kannel scenario's tests start them.
  kannel kannel-extras
)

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
  apt-get install -y "${missing[@]}"
fi

#!/usr/bin/env bash
# Builds the Debian package quorvel_<version>_amd64.deb into the top folder of the source tree.
#
#   scripts/package.sh
#
# The package is built in build-package/ for /usr, without the tests, benchmarks and fuzz
# targets, with Debian's hardening flags; its library dependencies come from dpkg-shlibdeps.
# When lintian is installed, it checks the package and any error fails the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-package

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# The flags every Debian package is built with (fortify, stack protector, relro, now, PIE).
CXXFLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)"
LDFLAGS=$(dpkg-buildflags --get LDFLAGS)
export CXXFLAGS LDFLAGS
# A fixed date in the manual pages, so that a rebuild of the same version gives the same pages.
SOURCE_DATE_EPOCH=$(dpkg-parsechangelog -l packaging/changelog -S Timestamp 2>/dev/null || date +%s)
export SOURCE_DATE_EPOCH

cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DCMAKE_INSTALL_PREFIX=/usr \
  -DBUILD_TESTING=OFF -DQUORVEL_FUZZ=OFF "${launcher[@]}" >/dev/null
cmake --build "$build" -j "$(nproc)"
rm -f "$build"/package/*.deb
(cd "$build" && cpack -G DEB -B "$build/package" >/dev/null)
deb=$(ls "$build"/package/quorvel_*.deb)
cp "$deb" "$root/"
deb=$root/$(basename "$deb")

if command -v lintian >/dev/null; then
  # Errors fail the build; warnings are shown for whoever wants to look at them.
  lintian --fail-on error "$deb"
fi
echo "$deb"

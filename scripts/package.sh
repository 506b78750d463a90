#!/usr/bin/env bash
# Builds the Debian package quorvel_<version>_amd64.deb into the top folder of the source tree.
#
#   scripts/package.sh
#
# The package is built in build-package/ for /usr, without the tests, benchmarks and fuzz
# targets, with Debian's hardening flags; its library dependencies come from dpkg-shlibdeps.
# When lintian is installed, it checks the package; an error, a warning or a pedantic tag fails
# the script.
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
build=$root/build-package

launcher=()
if command -v ccache >/dev/null; then launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache); fi
# Debian's hardening flags, all of them (fortify, stack protector, relro, PIE, and "now", which
# dpkg-buildflags leaves out unless asked; the project's own link asks for relro and now too).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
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
  # Errors, warnings and pedantic tags fail the build; informational tags are shown for whoever
  # wants to look at them.
  lintian --pedantic --display-info --fail-on error,warning,pedantic "$deb"
fi
echo "$deb"

#!/bin/sh
# Installs what is missing and builds the Debian package of Quarvel for /usr,
# with Debian's optimisation and hardening flags; prints the package's path.
# Usage: scripts/package.sh [build dir, default build-deb]
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
dir=${1:-build-deb}
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
# The build type None adds no flags of its own to Debian's.
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=None -DCMAKE_INSTALL_PREFIX=/usr \
    -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CPPFLAGS) $(dpkg-buildflags --get CXXFLAGS)" \
    -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
cmake --build "$dir" -j"$(nproc)"
rm -f "$dir"/quarvel_*.deb
(cd "$dir" && cpack -G DEB >/dev/null)
ls "$dir"/quarvel_*.deb

#!/bin/sh
# Installs what is missing, builds Quarvel and runs every test.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build -j"$(nproc)"
ctest --test-dir build --output-on-failure -j"$(nproc)"
# The Debian package: built, checked by lintian, installed, used and removed.
./packaging/check-package.sh
# The same suite under the sanitizers.
./scripts/sanitize.sh

#!/bin/sh
# Installs what is missing, builds Quarvel and starts it.
set -eu
cd "$(dirname "$0")/.."
./scripts/setup.sh
cmake -S . -B build -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUARVEL_BUILD_TESTS=OFF -DQUARVEL_BUILD_BENCH=OFF
cmake --build build -j"$(nproc)"
exec ./build/src/quarvel

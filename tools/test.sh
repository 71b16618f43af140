#!/usr/bin/env bash
# Sets up what is missing, builds everything and runs every test through CTest.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja -DTS_WERROR=ON ${TS_CMAKE_ARGS:-}
cmake --build build
ctest --test-dir build --output-on-failure -j"$(nproc)"

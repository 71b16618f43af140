#!/usr/bin/env bash
# Sets up what is missing, builds and starts the recorder.
set -euo pipefail
cd "$(dirname "$0")/.."
bash tools/setup.sh
cmake -S . -B build -G Ninja
cmake --build build
exec build/bin/TevraSentravVideo

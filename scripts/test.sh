#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test (Qt on the offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
jobs=$(nproc)
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build --parallel "$jobs"
export QT_QPA_PLATFORM=offscreen
cd build
ctest --parallel "$jobs" --output-on-failure --timeout 600

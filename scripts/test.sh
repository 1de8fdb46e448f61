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
# The journal's crash soak (200 kills, labelled "soak") runs on its own: ctest -L soak.
ctest --parallel "$jobs" --output-on-failure --timeout 600 --label-exclude soak

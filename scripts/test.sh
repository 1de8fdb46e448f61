#!/usr/bin/env bash
# Installs the packages, builds everything and runs every test (Qt on the offscreen platform).
set -euo pipefail
cd "$(dirname "$0")/.."

./scripts/install-deps.sh
jobs=$(nproc)
# A full disk shows up as a linker's bus error or an unexplained failed compile: say so up front.
free_mb=$(df -Pm . | awk 'NR==2 {print $4}')
if [ "${free_mb:-0}" -lt 4000 ]; then
  echo "warning: only ${free_mb} MB free on this disk; the build and the tests take about 3 GB" >&2
fi
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=Debug
cmake --build build --parallel "$jobs"
export QT_QPA_PLATFORM=offscreen
cd build
# The journal's crash soak (200 kills, labelled "soak") runs on its own: ctest -L soak.
ctest --parallel "$jobs" --output-on-failure --timeout 600 --label-exclude soak

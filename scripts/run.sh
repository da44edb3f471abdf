#!/usr/bin/env bash
# Sets up, builds a release build and starts the program.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESVARA_TESTS=OFF -DKESVARA_BENCH=ON >/dev/null
cmake --build build/release -j "$(nproc)"
exec build/release/src/kesvara "$@"

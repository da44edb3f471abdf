#!/usr/bin/env bash
# Sets up, builds a release build and starts the program. The configure step's
# notes on the game profile are shown: a build without it refuses every image
# (see "Building with a game profile" in README.md).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/setup.sh
if ! configure_log=$(cmake -S . -B build/release -G Ninja -DCMAKE_BUILD_TYPE=Release -DKESVARA_TESTS=OFF \
        -DKESVARA_BENCH=ON 2>&1); then
    printf '%s\n' "$configure_log" >&2
    exit 1
fi
# The game-profile settings that are not set, and what the build lacks for each.
profile_notes=$(grep -E '^-- KESVARA_[A-Z0-9_]+ is not set' <<<"$configure_log" || true)
if [ -n "$profile_notes" ]; then
    printf '%s\n' "$profile_notes" >&2
    echo "-- See \"Building with a game profile\" in README.md." >&2
fi
cmake --build build/release -j "$(nproc)"
exec build/release/src/kesvara "$@"

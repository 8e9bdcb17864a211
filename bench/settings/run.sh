#!/usr/bin/env bash
# The settings window's benchmark: opening it with 200 old backups and 500 entries in each
# recipient list, and the log viewer with a 50 MB event log. Builds a Release tree without
# sanitizers in build-bench/ and runs the real windows offscreen.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DLARKWIRE_SANITIZE=OFF -DLARKWIRE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$jobs" --target larkwire-settings-bench >/dev/null

export QT_QPA_PLATFORM=offscreen
for round in 1 2 3; do
    echo "== round $round"
    build-bench/larkwire-settings-bench
done

#!/usr/bin/env bash
# The windows' benchmark: 100 modules x 10,000 reports. Builds a Release tree without
# sanitizers in build-bench/, writes the register once and runs the measurements.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DLARKWIRE_SANITIZE=OFF -DLARKWIRE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$jobs" --target larkwire-ui-bench >/dev/null

export QT_QPA_PLATFORM=offscreen
register="${LARKWIRE_BENCH_REGISTER:-build-bench/ui-bench-100x10000.lkf}"
[ -f "$register" ] || build-bench/larkwire-ui-bench make "$register" 100 10000
for round in 1 2 3; do
    echo "== round $round"
    build-bench/larkwire-ui-bench run "$register"
done
echo "== with automatic backups on"
build-bench/larkwire-ui-bench run "$register" --backup

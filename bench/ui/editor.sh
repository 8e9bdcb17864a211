#!/usr/bin/env bash
# The device editor with 10,000 reports of one module, and the start with the update check
# off and on against an update server that never answers or refuses. Builds a Release tree
# without sanitizers in build-bench/ and prints medians.
set -euo pipefail
cd "$(dirname "$0")/../.."
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-bench -DLARKWIRE_SANITIZE=OFF -DLARKWIRE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j "$jobs" --target larkwire-editor-bench >/dev/null

export QT_QPA_PLATFORM=offscreen
bench=build-bench/larkwire-editor-bench
for round in 1 2 3; do
    echo "== editor, round $round"
    "$bench" editor 10000
done

runs=${LARKWIRE_BENCH_STARTS:-11}
for mode in off silent closed; do
    times=()
    for ((i = 0; i < runs; i++)); do
        line=$("$bench" start "$mode")
        times+=("$(sed -E 's/.* after ([0-9]+) ms.*/\1/' <<<"$line")")
    done
    median=$(printf '%s\n' "${times[@]}" | sort -n | sed -n "$(((runs + 1) / 2))p")
    echo "start, update check $mode: main window ready after median $median ms ($runs starts; last: $line)"
done

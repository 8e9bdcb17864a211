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
XDG_RUNTIME_DIR=$(mktemp -d)
export XDG_RUNTIME_DIR
trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
bench=build-bench/larkwire-editor-bench
for round in 1 2 3; do
    echo "== editor, round $round"
    "$bench" editor 10000
done

# The three start modes take turns, so that a busy machine weighs on all of them alike.
runs=${LARKWIRE_BENCH_STARTS:-21}
declare -A times
for ((i = 0; i < runs; i++)); do
    for mode in off silent closed; do
        line=$("$bench" start "$mode")
        times[$mode]+="$(sed -E 's/.* after ([0-9]+) ms.*/\1/' <<<"$line") "
        # With the check on, the window must have come up while the check still waited.
        if [[ $mode != off && $line != *"still waiting"* ]]; then
            echo "unexpected: $line"
        fi
    done
done
for mode in off silent closed; do
    median=$(tr ' ' '\n' <<<"${times[$mode]}" | grep . | sort -n | sed -n "$(((runs + 1) / 2))p")
    echo "start, update check $mode: main window shown and activated after median $median ms ($runs starts)"
done

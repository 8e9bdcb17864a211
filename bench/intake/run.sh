#!/usr/bin/env bash
# Report intake benchmark: the real web service with a full register and the event log on,
# then the bare hand-over, each loaded by wrk with 50 connections for 10 s.
# Usage: bench/intake/run.sh [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target intake_bench_server >/dev/null
server=build-bench/intake_bench_server
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

run() {  # mode
    local mode=$1 out="$work/$1.server" pid port
    "$server" "$mode" "$work/$mode-data" >"$out" 2>"$work/$mode.err" &
    pid=$!
    for _ in $(seq 100); do grep -q '^PORT ' "$out" && break; sleep 0.1; done
    port=$(awk '/^PORT /{print $2}' "$out")
    [ -n "$port" ] || { cat "$work/$mode.err"; exit 1; }
    wrk -t2 -c50 -d"${duration}s" --latency -s bench/intake/reports.lua \
        "http://127.0.0.1:$port" >"$work/$mode.wrk"
    kill -TERM "$pid"
    wait "$pid"
    local requests non2xx rate p99 applied answered
    requests=$(awk '/requests in/{print $1}' "$work/$mode.wrk")
    non2xx=$(awk '/Non-2xx/{print $NF}' "$work/$mode.wrk")
    non2xx=${non2xx:-0}
    answered=$((requests - non2xx))
    rate=$(awk -v n="$answered" -v d="$duration" 'BEGIN{printf "%.0f", n/d}')
    p99=$(awk '$1=="99%"{print $2}' "$work/$mode.wrk")
    applied=$(awk '/^APPLIED /{print $2}' "$out")
    printf '%-5s %8s reports/s answered 200   p99 %-8s   200s %-7s applied %-7s (in flight at the end: %d)\n' \
        "$mode" "$rate" "$p99" "$answered" "$applied" $((applied - answered))
    if [ "$applied" -lt "$answered" ]; then
        echo "ERROR: $mode: $((answered - applied)) reports answered 200 were not applied" >&2
        exit 1
    fi
    eval "${mode}_rate=$rate"
}

run full
run bare
awk -v f="$full_rate" -v b="$bare_rate" \
    'BEGIN{printf "full/bare throughput ratio %.2f\n", (b > 0 ? f / b : 0)}'

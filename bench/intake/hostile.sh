#!/usr/bin/env bash
# Reports under abuse: the whole program (Release, offscreen, with its window, automatic
# backup and event log on) answers module reports from wrk (127.0.0.1, 50 connections) while
# 200 slow-drip clients (127.0.0.2) and a 404 flood (127.0.0.3) run at the same time, next to
# the same run without them. Each pair is run three times; the medians are printed.
# Usage: bench/intake/hostile.sh [seconds per run]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target larkwire-server intake_hostile_load >/dev/null
work=$(mktemp -d)
program=
trap '[ -n "$program" ] && kill -TERM "$program" 2>/dev/null; rm -rf "$work"' EXIT
export QT_QPA_PLATFORM=offscreen

free_port() {
    python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}

run() {  # name hostile(0/1) round
    local name=$1 hostile=$2 round=$3 data="$work/$1-$3" port load=
    port=$(free_port)
    mkdir -p "$data"
    printf '[WebServer]\nWebServerPort=%s\n' "$port" >"$data/Larkwire.ini"
    LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$data/config" build-bench/larkwire-server \
        >"$data/out" 2>&1 &
    program=$!
    for _ in $(seq 200); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.05
    done
    if [ "$hostile" = 1 ]; then
        build-bench/intake_hostile_load "$port" $((duration + 4)) 200 127.0.0.2 16 127.0.0.3 \
            >"$data/load" &
        load=$!
        sleep 2  # the drips are in place and the flood is running
    fi
    wrk -t2 -c50 -d"${duration}s" --latency -s bench/intake/reports.lua \
        "http://127.0.0.1:$port" >"$data/wrk"
    [ -n "$load" ] && wait "$load"
    kill -TERM "$program"
    wait "$program" || true
    program=
    local requests non2xx p99
    requests=$(awk '/requests in/{print $1}' "$data/wrk")
    non2xx=$(awk '/Non-2xx/{print $NF}' "$data/wrk")
    p99=$(awk '$1=="99%"{print $2}' "$data/wrk")
    local rate
    rate=$(awk -v n="$requests" -v x="${non2xx:-0}" -v d="$duration" \
        'BEGIN{printf "%.0f", (n - x) / d}')
    printf '%-8s round %d: %6s reports/s answered 200, p99 %-9s non-2xx %s' \
        "$name" "$round" "$rate" "$p99" "${non2xx:-0}"
    [ "$hostile" = 1 ] && printf ', %s' "$(tr '\n' ' ' <"$data/load")"
    printf '\n'
    echo "$rate $p99" >>"$work/$name.results"
}

for round in 1 2 3; do
    run quiet 0 "$round"
    run hostile 1 "$round"
done

median() {  # file column
    awk -v c="$2" '{print $c}' "$1" | python3 -c '
import sys
def ms(v):
    v = v.strip()
    for unit, f in (("us", 0.001), ("ms", 1.0), ("s", 1000.0)):
        if v.endswith(unit):
            return float(v[: -len(unit)]) * f
    return float(v)
values = sorted(ms(v) for v in sys.stdin if v.strip())
print("%.2f" % values[len(values) // 2])'
}
for name in quiet hostile; do
    printf 'median %-8s %8s reports/s   p99 %s ms\n' "$name" \
        "$(median "$work/$name.results" 1)" "$(median "$work/$name.results" 2)"
done

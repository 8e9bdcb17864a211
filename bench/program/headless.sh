#!/usr/bin/env bash
# The program without its window (build-bench/larkwire-server --headless, Release):
#   - CPU over an idle spell with 500 modules (10 reports each, a silence watch on none),
#   - resident memory with an empty register and with 100 modules x 1,000 reports.
# Each figure is measured in N rounds (default 3) with a fresh program; medians come last.
#
# Usage: bench/program/headless.sh [idle seconds (60)] [rounds (3)]
# The reports/s next to the window's: bench/program/run.sh --headless
set -euo pipefail
cd "$(dirname "$0")/../.."
idle=${1:-60}
rounds=${2:-3}

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3
build_bench larkwire-server larkwire-server-headless larkwire-ui-bench

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

ticks() {  # utime + stime of a process, in clock ticks
    awk '{print $14 + $15}' "/proc/$1/stat"
}
# Starts the program on a fresh data folder with the given register file (may be empty) and
# waits until it answers.
start() {
    local data="$work/data$RANDOM$RANDOM"
    mkdir -p "$data"
    port=$(free_port)
    printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\nSearchUpdates=0\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
        "$port" >"$data/Larkwire.ini"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        build-bench/larkwire-server --headless --data-dir "$data" ${1:+"$1"} 2>/dev/null &
    pid=$!
    for _ in $(seq 300); do
        curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico" && break
        sleep 0.1
    done
    sleep 2  # the register is in once the service answers; let the start settle
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}

QT_QPA_PLATFORM=offscreen build-bench/larkwire-ui-bench make "$work/fleet.lkf" 500 10
QT_QPA_PLATFORM=offscreen build-bench/larkwire-ui-bench make "$work/large.lkf" 100 1000
hz=$(getconf CLK_TCK)
results=()
for round in $(seq "$rounds"); do
    start "$work/fleet.lkf"
    before=$(ticks "$pid")
    sleep "$idle"
    after=$(ticks "$pid")
    stop
    cpu=$(awk -v t=$((after - before)) -v hz="$hz" -v s="$idle" 'BEGIN{printf "%.3f", 100 * t / hz / s}')

    start ""
    empty=$(rss_kb "$pid")
    stop
    start "$work/large.lkf"
    large=$(rss_kb "$pid")
    stop
    printf 'round %d: idle CPU %s %% of a core over %s s (500 modules); resident memory %s kB empty, %s kB with 100 x 1,000 reports\n' \
        "$round" "$cpu" "$idle" "$empty" "$large"
    results+=("$cpu $empty $large")
done
printf 'median of %d rounds: idle CPU %s %% of a core, resident memory %s kB empty, %s kB with 100 x 1,000 reports\n' \
    "$rounds" "$(median_column 1 results)" "$(median_column 2 results)" "$(median_column 3 results)"

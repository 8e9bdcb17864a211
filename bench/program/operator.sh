#!/usr/bin/env bash
# The operator port of the headless program (build-bench/, Release):
#   snapshot  a register of 100 modules x 10,000 reports (1,000,000 reports, 272 MB) loaded
#             by an attached window's link: fetched over HTTPS and read into modules;
#   latency   one client marks a report done or open through the API, a second one waits
#             for its event: median and p99 of command to event;
#   window    the window (offscreen) with the same register: attached to the program (until
#             its tree shows every module) and with the file of its own; time and resident
#             memory of each.
# The intake with 100 event streams attached: bench/program/run.sh --headless --streams 100
#
# Usage: bench/program/operator.sh [snapshot|latency|window|all] [rounds (3)]
set -euo pipefail
cd "$(dirname "$0")/../.."
what=${1:-all}
rounds=${2:-3}

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3 curl
build_bench larkwire-server larkwire-server-headless larkwire-operator-bench \
    bench_generate_register larkwire-attach-bench

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

# Starts the headless program on a fresh data folder with the register file $1 (may be
# empty); returns once its operator port is open.
start() {
    data="$work/data$RANDOM$RANDOM"
    mkdir -p "$data"
    port=$(free_port)
    printf '[General]\r\nAutoBackup=0\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n[Operator]\r\nPort=0\r\n' \
        "$port" >"$data/Larkwire.ini"
    [ -n "$1" ] && cp "$1" "$data/register.lkf"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        build-bench/larkwire-server --headless --data-dir "$data" ${1:+"$data/register.lkf"} \
        2>/dev/null &
    pid=$!
    for _ in $(seq 600); do
        [ -s "$data/Operator.local" ] && break
        sleep 0.1
    done
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}

if [ "$what" = snapshot ] || [ "$what" = all ]; then
    build-bench/bench_generate_register "$work/million.lkf" 100 10000
    start "$work/million.lkf"
    build-bench/larkwire-operator-bench snapshot "$data" "$rounds"
    stop
fi
if [ "$what" = window ] || [ "$what" = all ]; then
    [ -f "$work/million.lkf" ] || build-bench/bench_generate_register "$work/million.lkf" 100 10000
    start "$work/million.lkf"
    attached=()
    for round in $(seq "$rounds"); do
        line=$(QT_QPA_PLATFORM=offscreen build-bench/larkwire-attach-bench attached "$data")
        echo "round $round attached: $line"
        attached+=("$(awk '{print $2, $8}' <<<"$line")")
    done
    stop
    own=()
    for round in $(seq "$rounds"); do
        line=$(QT_QPA_PLATFORM=offscreen build-bench/larkwire-attach-bench local "$work/million.lkf")
        echo "round $round local: $line"
        own+=("$(awk '{print $2, $8}' <<<"$line")")
    done
    printf 'median of %d rounds: attached window ready in %s ms with %s kB resident; local window %s ms, %s kB\n' \
        "$rounds" "$(median_column 1 attached)" "$(median_column 2 attached)" \
        "$(median_column 1 own)" "$(median_column 2 own)"
fi
if [ "$what" = latency ] || [ "$what" = all ]; then
    start ""
    curl -s -o /dev/null "http://127.0.0.1:$port/?deviceid=bench&wifi=70&status=2&message=Alarm"
    build-bench/larkwire-operator-bench latency "$data" 200
    stop
fi

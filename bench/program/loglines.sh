#!/usr/bin/env bash
# The cost of a report against the size of the event log: the program without its window
# (build-bench/larkwire-server --headless, Release, automatic backup and event log on, a
# register of 100 modules x 1,000 reports) started on a data folder whose event log already
# holds 10,000, 100,000 and 1,000,000 lines in the program's format, with the archives the
# program would have made at the default LogMaxSize (bench/program/make_log.py); then wrk sends
# reports over 50 connections for the given seconds, as bench/program/intake.sh does. For each
# size: reports/s answered 200, p50, p99 and the bytes the process wrote per report
# (/proc/<pid>/io). The sizes take turns within each round (their order turning from round to
# round), so the machine's other load hits each alike; medians of the rounds come last.
#
# Usage: bench/program/loglines.sh [--rounds N (3)] [--sizes "10000 100000 1000000"]
#            [--build DIR] [seconds (10)]
set -euo pipefail
cd "$(dirname "$0")/../.."

rounds=3
duration=10
sizes="10000 100000 1000000"
build=
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --sizes) sizes=$2; shift ;;
        --build) build=$2; shift ;;
        *) duration=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" python3
prepare_build larkwire-server larkwire-server-headless larkwire-ui-bench

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

QT_QPA_PLATFORM=offscreen "$build/larkwire-ui-bench" make "$work/register.lkf" 100 1000 >/dev/null
read -r -a size_list <<<"$sizes"
for lines in "${size_list[@]}"; do
    mkdir -p "$work/log$lines"
    /usr/bin/python3 bench/program/make_log.py "$work/log$lines" "$lines"
done

written_bytes() { awk '/^write_bytes/{print $2}' "/proc/$1/io"; }

start() {  # data lines
    local data=$1 lines=$2
    mkdir -p "$data"
    cp "$work/log$lines"/* "$data/"
    cp "$work/register.lkf" "$data/register.lkf"
    port=$(free_port)
    printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\nSearchUpdates=0\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
        "$port" >"$data/Larkwire.ini"
    env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM \
        "$build/larkwire-server" --headless --data-dir "$data" "$data/register.lkf" 2>/dev/null &
    pid=$!
    for _ in $(seq 600); do
        grep -qs "geöffnet" "$data/Larkwire.log" && break
        sleep 0.1
    done
    for _ in $(seq 300); do
        curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico" && break
        sleep 0.1
    done
    sleep 1
}
stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}

echo "load at the start: $(uptime)"
declare -A results=()
n=${#size_list[@]}
for round in $(seq "$rounds"); do
    line="round $round:"
    for ((i = 0; i < n; i++)); do
        lines=${size_list[(i + round - 1) % n]}
        data="$work/data$lines-$round"
        start "$data" "$lines"
        before=$(written_bytes "$pid")
        wrk -t2 -c50 -d"${duration}s" --latency -s bench/intake/reports.lua \
            "http://127.0.0.1:$port" >"$data/wrk"
        after=$(written_bytes "$pid")
        stop
        archives=$(find "$data" -maxdepth 1 -name 'Larkwire.*.log' | wc -l)
        read -r answered p50 p99 < <(wrk_figures "$data/wrk")
        rate=$(awk -v a="$answered" -v d="$duration" 'BEGIN{printf "%.0f", a / d}')
        per=$(awk -v b=$((after - before)) -v a="$answered" 'BEGIN{printf "%.0f", (a > 0 ? b / a : 0)}')
        results[$lines]+="$rate $p50 $p99 $per"$'\n'
        line+=$(printf ' %s lines: %s/s p50 %s p99 %s ms %s B/report (archives after: %s, load %s);' \
            "$lines" "$rate" "$p50" "$p99" "$per" "$archives" "$(awk '{print $1}' /proc/loadavg)")
        rm -rf "$data"
    done
    echo "$line"
done

median_of() {  # lines column
    printf '%s' "${results[$1]}" | awk -v c="$2" 'NF {print $c}' | median
}
echo "median of $rounds rounds, $duration s each, 50 connections:"
for lines in "${size_list[@]}"; do
    printf '  %8s log lines %8s reports/s  p50 %6s ms  p99 %6s ms  %6s bytes written per report\n' \
        "$lines" "$(median_of "$lines" 1)" "$(median_of "$lines" 2)" "$(median_of "$lines" 3)" \
        "$(median_of "$lines" 4)"
done
echo "load at the end: $(uptime)"

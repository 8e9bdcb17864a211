#!/usr/bin/env bash
# The cost of one report against the history of its module: build-bench/larkwire-server
# (Release, no sanitizers) with its window on the offscreen platform, a register of one module
# holding 1,000, 100,000 and 1,000,000 reports opened from the command line, and that module
# selected in the tree, so that its list shows every report. One client sends reports to the
# module back to back (wrk, one connection) for the given time; the median and p99 answer
# times per size come last. Automatic backup is off unless --backup is given; the event log
# is on.
#
# Usage: bench/program/history.sh [--backup] [--build DIR] [--sizes "1000 100000 1000000"]
#                                 [--rounds N] [seconds]
#   --build DIR  use the programs already built in DIR (an older build to compare with)
set -euo pipefail
cd "$(dirname "$0")/../.."

backup=0
build=
sizes="1000 100000 1000000"
rounds=3
duration=10
while [ $# -gt 0 ]; do
    case $1 in
        --backup) backup=1 ;;
        --build) build=$2; shift ;;
        --sizes) sizes=$2; shift ;;
        --rounds) rounds=$2; shift ;;
        *) duration=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" python3
prepare_build larkwire-server larkwire-ui-bench
make_work

summary=()
for size in $sizes; do
    register="$work/register$size.lkf"
    "$build/larkwire-ui-bench" make "$register" 1 "$size"
    p50s=()
    p99s=()
    for round in $(seq "$rounds"); do
        data="$work/data$size-$round"
        mkdir -p "$data"
        port=$(free_port)
        printf '[General]\r\nAutoBackup=%d\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
            "$backup" "$port" >"$data/Larkwire.ini"
        LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" LARKWIRE_SELECT_NODE=1 \
            "$build/larkwire-server" "$register" 2>"$work/server.err" &
        server_pid=$!
        for _ in $(seq 600); do
            grep -qs "geöffnet" "$data/Larkwire.log" && break
            sleep 0.1
        done
        sleep 2
        wrk -t1 -c1 -d"${duration}s" --latency -s bench/program/one_module.lua \
            "http://127.0.0.1:$port" >"$work/wrk.out"
        kill -TERM "$server_pid"
        wait "$server_pid" || true
        server_pid=
        read -r answered p50 p99 < <(wrk_figures "$work/wrk.out")
        backups=$(grep -c "Programm Backup erstellt" "$data/Larkwire.log" || true)
        printf '%7d reports, round %d: %d answered, p50 %s ms, p99 %s ms, %d backups\n' \
            "$size" "$round" "$answered" "$p50" "$p99" "$backups"
        p50s+=("$p50")
        p99s+=("$p99")
        rm -rf "$data"
    done
    summary+=("$(printf '%7d reports: median p50 %s ms, median p99 %s ms' "$size" \
        "$(printf '%s\n' "${p50s[@]}" | median)" "$(printf '%s\n' "${p99s[@]}" | median)")")
    rm -f "$register"
done
printf 'median of %d rounds (%s s each, automatic backup %s):\n' "$rounds" "$duration" \
    "$([ "$backup" = 1 ] && echo on || echo off)"
printf '%s\n' "${summary[@]}"

#!/usr/bin/env bash
# The whole program under a burst of reports: build-bench/larkwire-server (Release, no
# sanitizers) with its window on the offscreen platform, automatic backup and event log on,
# a register of 100 modules x 1,000 reports opened from the command line and the root
# "Alle Einträge" selected. wrk sends reports over 50 connections for the given time; then
# the same service is loaded on a path without register work (/favicon.ico). Each round
# starts the program afresh; the medians of the rounds come last.
#
# Usage: bench/program/run.sh [--mail-stall] [--headless] [--streams N] [--rounds N]
#                             [--against DIR ...] [seconds]
#   --mail-stall  every module asks for mail, and the mail server accepts connections and
#                 then never answers; the burst starts while the first mail waits for it.
#   --headless    the program without its window (larkwire-server --headless); the event
#                 loop's gap is not measured there.
#   --streams N   N clients hold the operator port's event stream open during the burst, as
#                 attached windows do (each on its own connection).
#   --against DIR the programs of another build (an older version) in DIR, measured in the
#                 same run: each round runs this build and then that one, and both get their
#                 medians. Given more than once, each round runs every build in turn.
# Each round also says how large Journal.sqlite and Journal.sqlite-wal are after the burst.
set -euo pipefail
cd "$(dirname "$0")/../.."

stall=0
headless=0
streams=0
rounds=3
duration=10
against=
while [ $# -gt 0 ]; do
    case $1 in
        --mail-stall) stall=1 ;;
        --headless) headless=1 ;;
        --streams) streams=$2; shift ;;
        --rounds) rounds=$2; shift ;;
        --against) against="$against $2"; shift ;;
        *) duration=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" python3 curl
build_bench larkwire-server larkwire-server-headless larkwire-ui-bench larkwire-register \
    larkwire-operator-bench

work=$(mktemp -d)
server_pid=
stall_pid=
streams_pid=
cleanup() {
    [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
    # shellcheck disable=SC2086
    [ -n "$streams_pid" ] && kill $streams_pid 2>/dev/null || true
    [ -n "$stall_pid" ] && kill "$stall_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

export QT_QPA_PLATFORM=offscreen
# Reports in a register or backup file.
count_reports() {
    build-bench/larkwire-register dump "$1" | /usr/bin/python3 -c \
        'import json, sys; print(sum(d["GetDataCount"] for d in json.load(sys.stdin)["devices"]))'
}

register="$work/register.lkf"
if [ "$stall" = 1 ]; then
    build-bench/larkwire-ui-bench make "$register" 100 1000 --notify
    exec {stall_in}> >(/usr/bin/python3 bench/program/stalling_server.py >"$work/stall.out")
    stall_pid=$!
    for _ in $(seq 50); do grep -q '^PORT ' "$work/stall.out" 2>/dev/null && break; sleep 0.1; done
    stall_port=$(awk '/^PORT /{print $2}' "$work/stall.out")
else
    build-bench/larkwire-ui-bench make "$register" 100 1000
fi
base_reports=$(count_reports "$register")

# One round with the programs of build folder $1, its figures appended to the array named $2.
run_round() {
    local build=$1
    local -n into=$2
    local data="$work/data$round-$(basename "$build")"
    mkdir -p "$data"
    port=$(free_port)
    {
        printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' "$port"
        printf '[Operator]\r\nPort=0\r\n'
        if [ "$stall" = 1 ]; then
            printf '[EMail]\r\nHost=127.0.0.1\r\nPort=%s\r\nDeliverName=Bench\r\nDeliverAdress=bench@example.org\r\n' "$stall_port"
        fi
    } >"$data/Larkwire.ini"
    mode=()
    [ "$headless" = 1 ] && mode=(--headless)
    # A copy per round: the headless program writes its register back to that file at the end.
    cp "$register" "$data/register.lkf"
    LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" LARKWIRE_SELECT_NODE=0 \
        LARKWIRE_LOOP_GAP=1 "$build/larkwire-server" "${mode[@]}" "$data/register.lkf" \
        2>"$work/server$round.err" &
    server_pid=$!
    # Ready once the register file is open (the log line is written right after loading).
    for _ in $(seq 300); do
        grep -qs "geöffnet" "$data/Larkwire.log" && break
        sleep 0.1
    done
    sleep 1
    if [ "$stall" = 1 ]; then
        # One report with no other connection open: the next dispatch tick starts its mail,
        # and the burst comes while the mail server keeps that delivery waiting.
        curl -s -o /dev/null "http://127.0.0.1:$port/?deviceid=bench000&wifi=70&message=Auftakt"
        sleep 2
    fi

    if [ "$streams" -gt 0 ]; then
        # As attached windows are: many processes, here 25 streams each.
        streams_pid=
        left=$streams
        part=0
        while [ "$left" -gt 0 ]; do
            n=$((left < 25 ? left : 25))
            build-bench/larkwire-operator-bench streams "$data" "$n" $((duration * 2 + 15)) \
                >"$work/streams$round.$part.out" &
            streams_pid="$streams_pid $!"
            left=$((left - n))
            part=$((part + 1))
        done
        for _ in $(seq 600); do
            [ "$(cat "$work"/streams$round.*.out 2>/dev/null | grep -c '^STREAMS ')" -ge "$part" ] && break
            sleep 0.1
        done
        cat "$work"/streams$round.*.out | grep '^STREAMS ' | awk '{n += $2} END {print "STREAMS", n, "connected"}'
    fi
    wrk -t2 -c50 -d"${duration}s" --latency -s bench/intake/reports.lua \
        "http://127.0.0.1:$port" >"$work/full$round.wrk"
    wrk -t2 -c50 -d"${duration}s" --latency "http://127.0.0.1:$port/favicon.ico" \
        >"$work/bare$round.wrk"
    sleep 2
    if [ -n "$streams_pid" ]; then
        # shellcheck disable=SC2086
        kill $streams_pid 2>/dev/null || true
        # shellcheck disable=SC2086
        wait $streams_pid 2>/dev/null || true
        streams_pid=
    fi
    local journal wal
    journal=$(stat -c %s "$data/Journal.sqlite" 2>/dev/null || echo 0)
    wal=$(stat -c %s "$data/Journal.sqlite-wal" 2>/dev/null || echo 0)
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=

    read -r answered p50 p99 < <(wrk_figures "$work/full$round.wrk")
    read -r bare _ bare_p99 < <(wrk_figures "$work/bare$round.wrk")
    gap=$(awk '/^LOOP_GAP_MS /{print $2}' "$work/server$round.err")
    gap=${gap:-0}
    newest=$(ls "$data/Backup/"*.lkfb | sort | tail -1)
    applied=$(($(count_reports "$newest") - base_reports))
    rate=$(awk -v n="$answered" -v d="$duration" 'BEGIN{printf "%.0f", n / d}')
    bare_rate=$(awk -v n="$bare" -v d="$duration" 'BEGIN{printf "%.0f", n / d}')
    ratio=$(awk -v f="$rate" -v b="$bare_rate" 'BEGIN{printf "%.3f", (b > 0 ? f / b : 0)}')
    printf 'round %d (%s): %s reports/s answered 200 (%s), applied %s; p50 %s ms, p99 %s ms; longest event-loop gap %s ms; bare %s requests/s (p99 %s ms); ratio %s; Journal.sqlite %s bytes, -wal %s bytes\n' \
        "$round" "$build" "$rate" "$answered" "$applied" "$p50" "$p99" "$gap" "$bare_rate" \
        "$bare_p99" "$ratio" "$journal" "$wal"
    if [ "$applied" -lt "$answered" ]; then
        echo "ERROR: $((answered - applied)) reports answered 200 are missing from the last backup" >&2
        exit 1
    fi
    into+=("$rate $p99 $gap $bare_rate $ratio $journal $wal")
}

results=()
older0=() older1=() older2=() older3=()
for round in $(seq "$rounds"); do
    run_round build-bench results
    i=0
    for dir in $against; do run_round "$dir" "older$i"; i=$((i + 1)); done
done


summary() {
    local -n figures=$2
    printf 'median of %d rounds%s%s%s (%s): %s reports/s, p99 %s ms, longest event-loop gap %s ms, bare %s requests/s, ratio %s, Journal.sqlite %s bytes, -wal %s bytes\n' \
        "$rounds" "$([ "$stall" = 1 ] && echo ' (mail server stalls)')" \
        "$([ "$headless" = 1 ] && echo ' (headless)')" \
        "$([ "$streams" -gt 0 ] && echo " ($streams event streams)")" "$1" \
        "$(median_column 1 figures)" "$(median_column 2 figures)" \
        "$(median_column 3 figures)" "$(median_column 4 figures)" \
        "$(median_column 5 figures)" "$(median_column 6 figures)" "$(median_column 7 figures)"
}
summary build-bench results
i=0
for dir in $against; do summary "$dir" "older$i"; i=$((i + 1)); done

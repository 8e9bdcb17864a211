#!/usr/bin/env bash
# The start of the headless program (Release, no sanitizers) after an orderly end whose
# journal holds a delivery log of N records (default 1,000,000), against the start on an
# empty data folder: the time from the start until a report is answered 200 (tried every
# 10 ms), medians of the rounds, and what the delivery log adds. The journal is the one the
# program itself leaves at an orderly end (the records are written first, then the program
# runs once on them and ends with SIGTERM).
#
# Usage: bench/program/deliverylog_start.sh [--against DIR] [--rows N] [rounds (5)]
#   --against DIR  also the programs of another build (an older version) in DIR, each round
#                  running both, on copies of the same journal.
set -euo pipefail
cd "$(dirname "$0")/../.."

against=
rows=1000000
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --against) against=$2; shift ;;
        --rows) rows=$2; shift ;;
        *) rounds=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" python3 curl
build_bench larkwire-server larkwire-server-headless larkwire-deliverylog-bench
make_work

# Seconds from the start of `$1/larkwire-server --headless` on data folder $2 until a report
# is answered 200; the program then ends in order.
time_start() {
    local build=$1 data=$2 port start answered code
    port=$(free_port)
    printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
        "$port" >"$data/Larkwire.ini"
    local url="http://127.0.0.1:$port/?deviceid=bench000&wifi=70&vdd=3.1&message=Start&status=2"
    start=$(date +%s.%N)
    "$build/larkwire-server" --headless --data-dir "$data" 2>"$work/server.err" &
    server_pid=$!
    answered=
    for _ in $(seq 3000); do
        code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url" || true)
        if [ "$code" = 200 ]; then
            answered=$(date +%s.%N)
            break
        fi
        sleep 0.01
    done
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
    [ -n "$answered" ] || { echo "ERROR: no report answered" >&2; exit 1; }
    awk -v a="$answered" -v s="$start" 'BEGIN{printf "%.3f", a - s}'
}

template="build-bench/deliverylog-start-$rows"
if [ ! -f "$template/Journal.sqlite" ]; then
    rm -rf "$template"
    mkdir -p "$template"
    QT_QPA_PLATFORM=offscreen build-bench/larkwire-deliverylog-bench make "$template" "$rows"
    rm -f "$template/Register.lkf"
    time_start build-bench "$template" >/dev/null
    rm -rf "$template/Backup" "$template/Larkwire.log"*
fi
echo "journal: $(stat -c %s "$template/Journal.sqlite") bytes, $rows delivery records"

builds=(build-bench)
[ -n "$against" ] && builds+=("$against")
declare -A empty long
for round in $(seq "$rounds"); do
    for build in "${builds[@]}"; do
        rm -rf "$work/empty" "$work/long"
        mkdir -p "$work/empty" "$work/long"
        # With its "-wal": what the program left there belongs to the journal (the clean end).
        cp "$template"/Journal.sqlite* "$work/long/"
        bare=$(time_start "$build" "$work/empty")
        full=$(time_start "$build" "$work/long")
        printf 'round %d (%s): empty data folder %s s, with the delivery log %s s\n' \
            "$round" "$build" "$bare" "$full"
        empty[$build]+="$bare "
        long[$build]+="$full "
    done
done
for build in "${builds[@]}"; do
    bare=$(printf '%s\n' ${empty[$build]} | median)
    full=$(printf '%s\n' ${long[$build]} | median)
    printf 'median of %d rounds (%s): empty %s s, with %d delivery records %s s, added %s s\n' \
        "$rounds" "$build" "$bare" "$rows" "$full" \
        "$(awk -v a="$full" -v b="$bare" 'BEGIN{printf "%.3f", a - b}')"
done

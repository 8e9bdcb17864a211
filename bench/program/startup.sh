#!/usr/bin/env bash
# The start with a large register: build-bench/larkwire-server (Release, no sanitizers) with
# its window on the offscreen platform and a register of one module holding N reports
# (default 1,000,000) named on the command line. Measures the time from the start until the
# register file is read and a report is answered 200 (the log is looked at every 10 ms, then
# a report tried every 10 ms), and the resident memory then, against the file's size. Each round starts with an empty data
# folder, so the journal is new; the recovery of journal entries at start is measured by
# build-bench/recovery_bench.
#
# Usage: bench/program/startup.sh [--build DIR] [--reports N] [rounds (5)]
set -euo pipefail
cd "$(dirname "$0")/../.."

build=
reports=1000000
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift ;;
        --reports) reports=$2; shift ;;
        *) rounds=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" python3 curl
prepare_build larkwire-server larkwire-ui-bench
make_work

register="$work/register.lkf"
"$build/larkwire-ui-bench" make "$register" 1 "$reports"
file_bytes=$(stat -c %s "$register")

seconds=()
ratios=()
for round in $(seq "$rounds"); do
    data="$work/data$round"
    mkdir -p "$data"
    port=$(free_port)
    printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
        "$port" >"$data/Larkwire.ini"
    url="http://127.0.0.1:$port/?deviceid=bench000&wifi=70&vdd=3.1&message=Start&status=2"
    start=$(date +%s.%N)
    LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" \
        "$build/larkwire-server" "$register" 2>"$work/server.err" &
    server_pid=$!
    # The service answers from its first moment, before the register file is read; a report
    # then would go into the empty register and be backed up before the file replaces it. So
    # the clock stops at the first report answered once the file is in place.
    for _ in $(seq 3000); do
        grep -qs "direkt über Datei" "$data/Larkwire.log" && break
        sleep 0.01
    done
    answered=
    for _ in $(seq 3000); do
        code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 2 "$url" || true)
        if [ "$code" = 200 ]; then
            answered=$(date +%s.%N)
            break
        fi
        sleep 0.01
    done
    [ -n "$answered" ] || { echo "round $round: no answer 200" >&2; exit 1; }
    resident=$(rss_kb "$server_pid")
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
    elapsed=$(awk -v a="$answered" -v s="$start" 'BEGIN {print a - s}')
    ratio=$(awk -v r="$resident" -v f="$file_bytes" 'BEGIN {print r * 1024 / f}')
    printf 'round %d: first 200 after %.3f s, resident %d MiB = %.3f x the file (%d MiB)\n' \
        "$round" "$elapsed" $((resident / 1024)) "$ratio" $((file_bytes / 1048576))
    seconds+=("$elapsed")
    ratios+=("$ratio")
    rm -rf "$data"
done
printf 'median of %d rounds, %d reports: first 200 after %.3f s, resident %.3f x the file\n' \
    "$rounds" "$reports" "$(printf '%s\n' "${seconds[@]}" | median)" \
    "$(printf '%s\n' "${ratios[@]}" | median)"

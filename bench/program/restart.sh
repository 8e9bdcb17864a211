#!/usr/bin/env bash
# The window started again after kill -9, as an unattended desktop after a power cut:
# build-bench/larkwire-server (Release, no sanitizers) with its window on the offscreen
# platform, a register of 100 modules x 1,000 reports opened from the command line. Each round
# starts the program, waits for a report answered 200, kills it with SIGKILL and starts it
# again; the clock runs from that second start until a report is answered 200 (a report is
# tried every 10 ms, for at most 60 s). Measured with the default settings and with
# RecoverWithoutQuestion=0, where the question stays open, unanswered.
#
# Usage: bench/program/restart.sh [--build DIR] [rounds (5)]
#   --build DIR  use the programs already built in DIR (an older build to compare with)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=
rounds=5
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift ;;
        *) rounds=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3 curl
prepare_build larkwire-server larkwire-ui-bench
make_work

register="$work/register.lkf"
"$build/larkwire-ui-bench" make "$register" 100 1000

# Seconds from now until a report is answered 200 on $port; "-" when none within 60 s.
first_answer() {
    local start answered code
    start=$(date +%s.%N)
    for _ in $(seq 6000); do
        code=$(curl -s -o /dev/null -w '%{http_code}' --max-time 1 \
            "http://127.0.0.1:$port/?deviceid=bench000&message=$1" || true)
        if [ "$code" = 200 ]; then
            answered=$(date +%s.%N)
            awk -v a="$answered" -v s="$start" 'BEGIN {printf "%.3f\n", a - s}'
            return
        fi
        sleep 0.01
    done
    echo -
}

for settings in default RecoverWithoutQuestion=0; do
    times=()
    for round in $(seq "$rounds"); do
        data="$work/data$round$RANDOM"
        mkdir -p "$data"
        port=$(free_port)
        extra=
        [ "$settings" = default ] || extra="$settings\r\n"
        printf "[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n$extra[WebServer]\r\nWebServerPort=%s\r\n" \
            "$port" >"$data/Larkwire.ini"
        LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" \
            "$build/larkwire-server" "$register" 2>/dev/null &
        server_pid=$!
        [ "$(first_answer vorher)" != - ] || { echo "round $round: no first run" >&2; exit 1; }
        kill -KILL "$server_pid"
        wait "$server_pid" 2>/dev/null || true
        LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" \
            "$build/larkwire-server" "$register" 2>/dev/null &
        server_pid=$!
        elapsed=$(first_answer danach)
        kill -KILL "$server_pid"
        wait "$server_pid" 2>/dev/null || true
        server_pid=
        echo "$settings, round $round: first 200 after the restart: $elapsed s"
        times+=("$elapsed")
        rm -rf "$data"
    done
    if printf '%s\n' "${times[@]}" | grep -q -- -; then
        echo "$settings: median over $rounds rounds: no answer within 60 s in some rounds"
    else
        printf '%s: median over %d rounds: first 200 after %.3f s\n' "$settings" "$rounds" \
            "$(printf '%s\n' "${times[@]}" | median)"
    fi
done

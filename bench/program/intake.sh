#!/usr/bin/env bash
# The intake against its floors, side by side in one run: in each round, wrk sends module
# reports over 50 connections for the given time to
#   - "bare": the program's web library in the program's mode answering a fixed 200,
#   - "durable": the same plus one SQLite WAL synchronous=FULL group-commit insert per request
#     before the answer (bench/intake/FloorServer.cpp),
#   - "headless": build-bench/larkwire-server --headless,
#   - "window": build-bench/larkwire-server with its window on the offscreen platform,
# the two programs with automatic backup and event log on and a register of 100 modules x 1,000
# reports opened from the command line. For each: reports/s answered 200, p50 and p99, and the
# bytes the process wrote per report (/proc/<pid>/io, standard error to /dev/null). Medians of
# the rounds come last, with the ratios headless/durable and window/headless.
#
# Usage: bench/program/intake.sh [--rounds N] [--only bare,durable,headless,window] [seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."

rounds=3
duration=10
only=bare,durable,headless,window
while [ $# -gt 0 ]; do
    case $1 in
        --rounds) rounds=$2; shift ;;
        --only) only=$2; shift ;;
        *) duration=$1 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" python3
build_bench larkwire-server larkwire-server-headless larkwire-ui-bench intake_floor_server

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
export QT_QPA_PLATFORM=offscreen

register="$work/register.lkf"
build-bench/larkwire-ui-bench make "$register" 100 1000 >/dev/null

written_bytes() {
    awk '/^write_bytes/{print $2}' "/proc/$1/io"
}

# Starts what is measured on a fresh data folder; sets pid and port.
start() {  # kind data
    local kind=$1 data=$2
    mkdir -p "$data"
    case $kind in
        bare | durable)
            build-bench/intake_floor_server "$kind" "$data" >"$data/out" 2>/dev/null &
            pid=$!
            for _ in $(seq 100); do grep -qs '^PORT ' "$data/out" && break; sleep 0.05; done
            port=$(awk '/^PORT /{print $2}' "$data/out")
            ;;
        headless | window)
            port=$(free_port)
            printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
                "$port" >"$data/Larkwire.ini"
            cp "$register" "$data/register.lkf"
            local mode=()
            [ "$kind" = headless ] && mode=(--headless)
            LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" LARKWIRE_SELECT_NODE=0 \
                build-bench/larkwire-server "${mode[@]}" "$data/register.lkf" 2>/dev/null &
            pid=$!
            # Ready once the register file is open (the log line comes right after loading).
            for _ in $(seq 600); do
                grep -qs "geöffnet" "$data/Larkwire.log" && break
                sleep 0.1
            done
            # And listening: on a busy machine the web service may come a little later.
            for _ in $(seq 300); do
                (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
                sleep 0.1
            done
            sleep 1
            ;;
    esac
}

stop() {
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}

declare -A results=()
for round in $(seq "$rounds"); do
    line="round $round:"
    for kind in bare durable headless window; do
        [[ ",$only," == *",$kind,"* ]] || continue
        data="$work/$kind$round"
        start "$kind" "$data"
        before=$(written_bytes "$pid")
        wrk -t2 -c50 -d"${duration}s" --latency -s bench/intake/reports.lua \
            "http://127.0.0.1:$port" >"$data/wrk"
        after=$(written_bytes "$pid")
        stop
        # What the backups left in Backup/ and the size of the journal's files, for the
        # programs: the backups' share of the bytes written.
        files=
        if [ -d "$data/Backup" ]; then
            files=$(printf ' (backups %s B, journal files %s B)' \
                "$(find "$data/Backup" -type f -printf '%s\n' | awk '{s += $1} END {print s + 0}')" \
                "$(find "$data" -maxdepth 1 -name 'Journal.sqlite*' -printf '%s\n' | awk '{s += $1} END {print s + 0}')")
        fi
        read -r answered p50 p99 < <(wrk_figures "$data/wrk")
        rate=$(awk -v n="$answered" -v d="$duration" 'BEGIN{printf "%.0f", n / d}')
        per=$(awk -v b=$((after - before)) -v n="$answered" 'BEGIN{printf "%.0f", (n > 0 ? b / n : 0)}')
        results[$kind]+="$rate $p50 $p99 $per"$'\n'
        line+=$(printf ' %s %s/s p50 %s p99 %s ms %s B/report%s;' "$kind" "$rate" "$p50" "$p99" \
            "$per" "$files")
        rm -rf "$data"
        eval "rate_$kind=$rate"
    done
    # Paired within the round: the machine's other load hits both alike.
    if [[ ",$only," == *",headless,"* && ",$only," == *",durable,"* ]]; then
        results[headless_durable]+="$(awk -v a="$rate_headless" -v b="$rate_durable" 'BEGIN{printf "%.3f", a / b}')"$'\n'
    fi
    if [[ ",$only," == *",window,"* && ",$only," == *",headless,"* ]]; then
        results[window_headless]+="$(awk -v a="$rate_window" -v b="$rate_headless" 'BEGIN{printf "%.3f", a / b}')"$'\n'
    fi
    echo "$line"
done

median_of() {  # kind column
    printf '%s' "${results[$1]}" | awk -v c="$2" 'NF {print $c}' | median
}
echo "median of $rounds rounds, $duration s each, 50 connections:"
for kind in bare durable headless window; do
    [ -n "${results[$kind]:-}" ] || continue
    printf '  %-8s %8s reports/s  p50 %6s ms  p99 %6s ms  %6s bytes written per report\n' "$kind" \
        "$(median_of "$kind" 1)" "$(median_of "$kind" 2)" "$(median_of "$kind" 3)" \
        "$(median_of "$kind" 4)"
done
[ -n "${results[headless_durable]:-}" ] &&
    echo "  headless / durable (median of the rounds' ratios) $(median_of headless_durable 1)"
[ -n "${results[window_headless]:-}" ] &&
    echo "  window / headless (median of the rounds' ratios) $(median_of window_headless 1)"
true

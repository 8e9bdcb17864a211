#!/usr/bin/env bash
# The window coming back with the register of its last end: build-bench/larkwire-server
# (Release, no sanitizers) with its window on the offscreen platform and a register file of
# 100 modules x 10,000 reports (1,000,000 reports; --reports N for another total). A first run
# opens the file from the command line and ends with SIGTERM, as a logout would; each round then
# starts the program without an argument, so that OpenLastFile (on by default) opens the file
# again, and the clock runs from the start until the report list has been painted with its
# rows ("Alle Einträge" is selected: every report of the register). For comparison the same
# with the file named on the command line. Prints each round and the medians, with the
# resident memory at that moment.
#
# Usage: bench/program/reopen.sh [--build DIR] [--reports N] [rounds (5)]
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
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3
prepare_build larkwire-server larkwire-ui-bench
make_work

register="$work/Haus.lkf"
"$build/larkwire-ui-bench" make "$register" 100 $((reports / 100))
data="$work/data"
mkdir -p "$data"
port=$(free_port)
printf '[General]\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' "$port" >"$data/Larkwire.ini"

# Starts the window with the arguments given, waits until its list is shown and prints
# "<seconds> <rows> <resident kB>"; the program is ended with SIGTERM afterwards.
shown() {
    local start line at
    start=$(date +%s.%N)
    LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" LARKWIRE_LIST_SHOWN=1 \
        "$build/larkwire-server" "$@" 2>"$work/server.err" &
    server_pid=$!
    line=
    for _ in $(seq 12000); do
        line=$(grep -m1 '^LIST_SHOWN_AT ' "$work/server.err" || true)
        [ -n "$line" ] && break
        sleep 0.005
    done
    [ -n "$line" ] || { echo "no list shown within 60 s:" >&2; cat "$work/server.err" >&2; exit 1; }
    at=$(awk '{print $2}' <<<"$line")
    echo "$(awk -v a="$at" -v s="$start" 'BEGIN {printf "%.3f", a - s}') $(awk '{print $4}' <<<"$line") $(rss_kb "$server_pid")"
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
}

# The first run names the file; its end leaves it as the last file used.
shown "$register" >/dev/null
grep -q "direkt über Datei" "$data/Larkwire.log" || { echo "the file was not opened" >&2; exit 1; }

reopened=()
named=()
for round in $(seq "$rounds"); do
    : >"$data/Larkwire.log"
    line=$(shown)
    grep -q "Zuletzt benutzte Registerdatei $register geöffnet" "$data/Larkwire.log" ||
        { echo "round $round: the last file was not reopened" >&2; exit 1; }
    echo "round $round reopened: $line s rows kB"
    reopened+=("$line")
    line=$(shown "$register")
    echo "round $round named on the command line: $line s rows kB"
    named+=("$line")
done
printf 'median of %d rounds, %d reports: list shown %.3f s after the start with the last file reopened (%s kB resident), %.3f s with the file named on the command line (%s kB)\n' \
    "$rounds" "$reports" "$(median_column 1 reopened)" "$(median_column 3 reopened)" \
    "$(median_column 1 named)" "$(median_column 3 named)"

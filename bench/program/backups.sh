#!/usr/bin/env bash
# What automatic backups cost the disk: build-bench/larkwire-server (Release, no sanitizers)
# with its window on the offscreen platform, automatic backup and event log on, a register of
# 100 modules x 1,000 reports opened from the command line. Reports come one at a time, spaced
# as given, to the modules in turn; then the program is ended with SIGTERM. Every backup file
# is seen as it appears (the folder is looked at every 0.3 s, and backups come at most once a
# second), so the bytes written for backups are counted even for files thinned out later.
# Prints the backups written, their bytes, and the files and bytes left in Backup/.
#
# Usage: bench/program/backups.sh [--build DIR] [--reports N] [--spacing SECONDS]
#   --build DIR  use the programs already built in DIR (an older build to compare with)
set -euo pipefail
cd "$(dirname "$0")/../.."

build=
reports=1000
spacing=1.2
while [ $# -gt 0 ]; do
    case $1 in
        --build) build=$2; shift ;;
        --reports) reports=$2; shift ;;
        --spacing) spacing=$2; shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3 curl
prepare_build larkwire-server larkwire-ui-bench
make_work
port=$(free_port)
register="$work/register.lkf"
"$build/larkwire-ui-bench" make "$register" 100 1000
data="$work/data"
mkdir -p "$data/Backup"
printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' "$port" \
    >"$data/Larkwire.ini"
LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" LARKWIRE_SELECT_NODE=0 \
    "$build/larkwire-server" "$register" 2>"$work/server.err" &
server_pid=$!
for _ in $(seq 300); do
    grep -qs "geöffnet" "$data/Larkwire.log" && break
    sleep 0.1
done
sleep 1

declare -A seen=()
look() {
    local name size
    while read -r name size; do
        [ -n "$name" ] && seen[$name]=$size
    done < <(find "$data/Backup" -maxdepth 1 -name '*.lkfb' -printf '%f %s\n' 2>/dev/null)
}
next=$(date +%s.%N)
for n in $(seq "$reports"); do
    id=$(( (n - 1) % 100 ))
    curl -s -o /dev/null "http://127.0.0.1:$port/?deviceid=$(printf 'bench%03d' "$id")&wifi=70&vdd=3.1&hsversion=1.2&message=Meldung+$n&status=2"
    next=$(awk -v t="$next" -v s="$spacing" 'BEGIN{printf "%.3f", t + s}')
    while awk -v t="$next" -v now="$(date +%s.%N)" 'BEGIN{exit !(now < t)}'; do
        look
        sleep 0.3
    done
done
kill -TERM "$server_pid"
wait "$server_pid" || true
server_pid=
look

written=$(grep -c "Programm Backup erstellt" "$data/Larkwire.log" || true)
bytes=0
for name in "${!seen[@]}"; do bytes=$((bytes + seen[$name])); done
kept=$(find "$data/Backup" -maxdepth 1 -name '*.lkfb' | wc -l)
kept_bytes=$(find "$data/Backup" -maxdepth 1 -name '*.lkfb' -printf '%s\n' | awk '{s += $1} END {print s + 0}')
thinned=$(grep -c "ausgedünnt" "$data/Larkwire.log" || true)
printf '%d reports spaced %s s into 100 modules x 1,000 reports: %d backups written (%d logged), %.1f MB written for backups; %d files, %.1f MB kept in Backup/; %d thinning passes logged\n' \
    "$reports" "$spacing" "${#seen[@]}" "$written" "$(awk -v b="$bytes" 'BEGIN{print b / 1e6}')" \
    "$kept" "$(awk -v b="$kept_bytes" 'BEGIN{print b / 1e6}')" "$thinned"

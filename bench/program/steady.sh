#!/usr/bin/env bash
# The program without its window (build-bench/larkwire-server --headless, Release) under a
# steady, throttled load: a register of 100 modules x 1,000 reports, automatic backup and event
# log on as they default, reports at a fixed rate spread over the 100 modules
# (bench/program/steady_client.py) for the given minutes. Every minute one line: reports
# answered, the process's write_bytes (/proc/<pid>/io), the backups (count in Backup/ and the
# bytes of every backup file the run made), Journal.sqlite and its -wal, Larkwire.log and its
# archives, and the journal's bytes the program counted for backup spacing at its last backup
# (the program tells them on standard error with LARKWIRE_BACKUP_JOURNAL_BYTES set).
# At the end: bytes written per report over the first 10 minutes and over the whole run, and
# the bytes the backups wrote against the journal's.
#
# The register grows by ~270 bytes a report and every backup of the last hour is kept, so an
# hour at 1,000 reports/s would leave tens of GB of backups: with --keep N (default 3) the
# script removes all but the newest N backup files once their size is noted (the program's
# bytes written are counted when written, a removal does not change them), and it ends the run
# early should the disk's free space fall under --min-free GB (default 8).
#
# Usage: bench/program/steady.sh [--rate reports/s (1000)] [--minutes M (45)] [--keep N (3)]
#            [--min-free GB (8)] [--build DIR] [--out FILE (the per-minute table)]
#            [--general "Key=Value" (more [General] settings, e.g. LogMaxSize=1 or LogAktiv=0)]
set -euo pipefail
cd "$(dirname "$0")/../.."

rate=1000
minutes=45
keep=3
min_free=8
build=
out=
general=
while [ $# -gt 0 ]; do
    case $1 in
        --rate) rate=$2; shift ;;
        --minutes) minutes=$2; shift ;;
        --keep) keep=$2; shift ;;
        --min-free) min_free=$2; shift ;;
        --build) build=$2; shift ;;
        --out) out=$2; shift ;;
        --general) general+="$2"$'\r\n'; shift ;;
        *) echo "unknown argument $1" >&2; exit 2 ;;
    esac
    shift
done

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3
prepare_build larkwire-server larkwire-server-headless larkwire-ui-bench

work=$(mktemp -d)
pid=
client=
cleanup() {
    [ -n "$client" ] && kill -TERM "$client" 2>/dev/null || true
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
[ -n "$out" ] || out="$work/table"

data="$work/data"
mkdir -p "$data"
QT_QPA_PLATFORM=offscreen "$build/larkwire-ui-bench" make "$work/register.lkf" 100 1000 >/dev/null
cp "$work/register.lkf" "$data/register.lkf"
port=$(free_port)
for default in AutoBackup=1 LogAktiv=1 SearchUpdates=0; do
    [[ $'\n'"$general" == *$'\n'"${default%%=*}="* ]] || general="$default"$'\r\n'"$general"
done
printf '[General]\r\n%s[WebServer]\r\nWebServerPort=%s\r\n' "$general" "$port" >"$data/Larkwire.ini"
env -u DISPLAY -u WAYLAND_DISPLAY -u QT_QPA_PLATFORM LARKWIRE_BACKUP_JOURNAL_BYTES=1 \
    "$build/larkwire-server" --headless --data-dir "$data" "$data/register.lkf" \
    2>"$work/stderr" &
pid=$!
# The register is in once the service answers (with or without an event log to tell it).
for _ in $(seq 600); do
    curl -s -o /dev/null "http://127.0.0.1:$port/favicon.ico" && break
    sleep 0.1
done
sleep 2

written_bytes() { awk '/^write_bytes/{print $2}' "/proc/$1/io"; }
size_of() { stat -c %s "$1" 2>/dev/null || echo 0; }
declare -A backup_sizes=()
# Notes the size of every backup file, and removes all but the newest $keep.
note_backups() {
    local files=() f
    mapfile -t files < <(find "$data/Backup" -maxdepth 1 -type f -name '*.lkfb' -printf '%f\n' \
        2>/dev/null | sort)
    for f in "${files[@]}"; do
        local s
        s=$(size_of "$data/Backup/$f")
        [ "$s" -gt "${backup_sizes[$f]:-0}" ] && backup_sizes[$f]=$s
    done
    local n=${#files[@]}
    local i
    for ((i = 0; i < n - keep; i++)); do
        rm -f "$data/Backup/${files[i]}"
    done
}
backups_bytes() {
    local total=0 f
    for f in "${!backup_sizes[@]}"; do total=$((total + backup_sizes[$f])); done
    echo "$total"
}
journal_counted() {  # the journal's bytes at the last backup's snapshot, as the program counts
    awk '/^BACKUP_JOURNAL_BYTES/{v = $2} END {printf "%.0f\n", v}' "$work/stderr"
}

note_backups
start_written=$(written_bytes "$pid")
start_backups=$(backups_bytes)
start_time=$(date -u +%H:%M:%S)
seconds=$((minutes * 60))
/usr/bin/python3 bench/program/steady_client.py "$port" "$rate" "$seconds" 100 20 \
    "$work/status" >"$work/client" &
client=$!

echo "steady load: $rate reports/s over 100 modules for $minutes min, started $start_time UTC, [General] $(tr -d "\r" <<<"$general" | tr "\n" " "), load: $(uptime)"
header="minute answered write_bytes backups_in_folder backups_bytes journal journal_wal log archives archives_bytes journal_counted free_GB load1"
echo "$header" | tee "$out"
minute=0
stopped_early=
declare -a answered_at=() written_at=()
answered_at[0]=0
written_at[0]=$start_written
next=$(($(date +%s) + 60))
while kill -0 "$client" 2>/dev/null; do
    sleep 5
    note_backups
    [ "$(date +%s)" -lt "$next" ] && kill -0 "$client" 2>/dev/null && continue
    next=$((next + 60))
    minute=$((minute + 1))
    answered=$(awk '{print $3}' "$work/status" 2>/dev/null || echo 0)
    written=$(written_bytes "$pid")
    answered_at[minute]=$answered
    written_at[minute]=$written
    in_folder=$(find "$data/Backup" -maxdepth 1 -type f -name '*.lkfb' 2>/dev/null | wc -l)
    archives=$(find "$data" -maxdepth 1 -name 'Larkwire.*.log' -printf '%s\n' | awk '{n++; s += $1} END {printf "%d %.0f\n", n, s}')
    free=$(df -P --block-size=1G "$work" | awk 'NR == 2 {print $4}')
    line="$minute $answered $((written - start_written)) $in_folder $(($(backups_bytes) - start_backups)) $(size_of "$data/Journal.sqlite") $(size_of "$data/Journal.sqlite-wal") $(size_of "$data/Larkwire.log") $archives $(journal_counted) $free $(awk '{print $1}' /proc/loadavg)"
    echo "$line" | tee -a "$out"
    if [ "$free" -lt "$min_free" ]; then
        stopped_early="free space under $min_free GB"
        kill -TERM "$client" 2>/dev/null || true
        break
    fi
done
wait "$client" || true
client=
final_answered=$(awk '{print $3}' "$work/status")
final_failed=$(awk '{print $4}' "$work/status")
final_written=$(written_bytes "$pid")
final_backups=$(($(backups_bytes) - start_backups))
final_journal=$(journal_counted)
kill -TERM "$pid"
wait "$pid" || true
pid=
note_backups
end_backups=$(($(backups_bytes) - start_backups))
end_time=$(date -u +%H:%M:%S)

echo "client, per minute:"
cat "$work/client"
echo "backups (journal total at snapshot, journal since previous, file), from the program:"
grep '^BACKUP_JOURNAL_BYTES' "$work/stderr" || true
echo "backup files the run made (name size):"
for f in "${!backup_sizes[@]}"; do echo "$f ${backup_sizes[$f]}"; done | sort
ten=$((minute < 10 ? minute : 10))
echo "summary, $start_time-$end_time UTC${stopped_early:+, ended early: $stopped_early}:"
awk -v n="${answered_at[ten]}" -v b=$((written_at[ten] - start_written)) -v m="$ten" \
    'BEGIN {printf "  first %d min: %d reports answered, %.0f bytes written per report\n", m, n, (n ? b / n : 0)}'
awk -v n="$final_answered" -v f="$final_failed" -v b=$((final_written - start_written)) \
    'BEGIN {printf "  whole run: %d reports answered (%d failed), %.0f bytes written per report\n", n, f, (n ? b / n : 0)}'
awk -v k="$final_backups" -v e="$end_backups" -v j="$final_journal" \
    'BEGIN {printf "  backups during the load: %.0f bytes; journal bytes counted by the program up to the last backup: %.0f; ratio %.2f (target < 3); with the backup at the end: %.0f bytes\n", k, j, (j ? k / j : 0), e}'
echo "  load at the end: $(uptime)"

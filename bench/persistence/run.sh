#!/usr/bin/env bash
# Register file benchmark: `larkwire-register rewrite` of 100 devices x 10,000 reports
# (about 272 MB) against `cp` of the file plus reading it once, its peak memory against
# the file size, and one WriteLog on a 10 MB event log against `cp` of that log.
# Budgets: rewrite <= 3 x (cp + cat), peak RSS <= 1.5 x file size.
# The save goes through a temporary file that is flushed to disk (fdatasync) before it
# replaces the target; "cp+sync" shows what that flush alone costs on this disk.
# Builds in build-bench/ (Release, no sanitizers). Data goes to $BENCH_DATA_DIR
# (default build-bench/bench-data). Needs hyperfine and /usr/bin/time.
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build="$root/build-bench"
data=${BENCH_DATA_DIR:-$build/bench-data}
runs=${BENCH_RUNS:-10}

cmake -S "$root" -B "$build" -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF >/dev/null
cmake --build "$build" -j2 --target larkwire-register bench_generate_register bench_write_log \
    >/dev/null

mkdir -p "$data"
register="$data/register.lkf"
"$build/bench_generate_register" "$register" 100 10000
size=$(stat -c %s "$register")

median() {  # median of hyperfine's JSON result number $2 in file $1, in seconds
    python3 -c 'import json,sys; print(json.load(open(sys.argv[1]))["results"][int(sys.argv[2])]["median"])' "$1" "$2"
}

echo "register file: $size bytes"
hyperfine --warmup 1 --runs "$runs" --export-json "$data/register.json" \
    -n cp "cp '$register' '$data/copy.lkf'" \
    -n cat "cat '$register' > /dev/null" \
    -n "cp+sync" "cp '$register' '$data/copy.lkf' && sync '$data/copy.lkf'" \
    -n rewrite "'$build/larkwire-register' rewrite '$register' '$data/rewritten.lkf'"
cmp "$register" "$data/rewritten.lkf"

/usr/bin/time -v "$build/larkwire-register" rewrite "$register" "$data/rewritten.lkf" \
    2>"$data/time.txt"
rss_kb=$(awk -F': ' '/Maximum resident set size/ {print $2}' "$data/time.txt")

# A 10 MB event log: lines as WriteLog writes them.
log="$data/Larkwire.log"
python3 - "$log" <<'PY'
import sys
line = "14.12.2024 09:05:03: Datei /home/leitstelle/Messenger/Anlage.lkf gespeichert\r\n"
with open(sys.argv[1], "w", newline="") as f:
    f.write(line * (10 * 1024 * 1024 // len(line)))
PY
hyperfine --warmup 1 --runs "$runs" --export-json "$data/log.json" \
    -n "cp log" "cp '$log' '$data/log-copy.log'" \
    -n "WriteLog" "'$build/bench_write_log' '$log'"

python3 - "$data/register.json" "$data/log.json" "$size" "$rss_kb" <<'PY'
import json, sys
def load(path):
    return {r["command"]: r for r in json.load(open(path))["results"]}
reg, log = load(sys.argv[1]), load(sys.argv[2])
size, rss = int(sys.argv[3]), int(sys.argv[4]) * 1024
def line(name, r, extra=""):
    cpu = (r["user"] + r["system"]) * 1000
    print(f"median {name:<10} {r['median']*1000:8.1f} ms  (mean CPU {cpu:7.1f} ms){extra}")
base = reg["cp"]["median"] + reg["cat"]["median"]
print()
line("cp", reg["cp"])
line("cat", reg["cat"])
line("cp+sync", reg["cp+sync"])
ratio = reg["rewrite"]["median"] / base
line("rewrite", reg["rewrite"], f"  budget 3 x (cp + cat) = {3*base*1000:.1f} ms"
     f" -> {'within' if ratio <= 3 else 'OVER'} ({ratio:.2f} x)")
print(f"peak RSS rewrite  {rss/2**20:8.1f} MiB  budget 1.5 x file = {1.5*size/2**20:.1f} MiB"
      f" -> {'within' if rss <= 1.5*size else 'OVER'} ({rss/size:.2f} x)")
line("cp log", log["cp log"])
line("WriteLog", log["WriteLog"], f"  ({log['WriteLog']['median']/log['cp log']['median']:.2f} x cp)")
PY

#!/usr/bin/env bash
# Register file benchmark: `larkwire-register rewrite` of 100 devices x 10,000 reports
# (about 272 MB) against `cp` of the file plus reading it once, its peak memory against
# the file size, and one WriteLog on a 10 MB event log against `cp` of that log.
# Budgets: rewrite <= 3 x (cp + cat), peak RSS <= 1.5 x file size.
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
reg = {r["command"]: r["median"] for r in json.load(open(sys.argv[1]))["results"]}
log = {r["command"]: r["median"] for r in json.load(open(sys.argv[2]))["results"]}
size, rss = int(sys.argv[3]), int(sys.argv[4]) * 1024
budget = 3 * (reg["cp"] + reg["cat"])
print()
print(f"median cp        {reg['cp']*1000:8.1f} ms")
print(f"median cat       {reg['cat']*1000:8.1f} ms")
print(f"median rewrite   {reg['rewrite']*1000:8.1f} ms   budget 3 x (cp + cat) = {budget*1000:.1f} ms"
      f"   -> {'within' if reg['rewrite'] <= budget else 'OVER'} ({reg['rewrite']/(reg['cp']+reg['cat']):.2f} x)")
print(f"peak RSS rewrite {rss/2**20:8.1f} MiB  budget 1.5 x file = {1.5*size/2**20:.1f} MiB"
      f"   -> {'within' if rss <= 1.5*size else 'OVER'} ({rss/size:.2f} x)")
print(f"median cp log    {log['cp log']*1000:8.1f} ms")
print(f"median WriteLog  {log['WriteLog']*1000:8.1f} ms   ({log['WriteLog']/log['cp log']:.2f} x cp)")
PY

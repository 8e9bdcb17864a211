#!/usr/bin/env bash
# The fleet views in the whole program (Release, no sanitizers, offscreen): opening the overview
# of 500 modules x 2,000 reports, drawing the history of a module with 100,000 reports, and the
# idle CPU of build-bench/larkwire-server with that register, without and with a silence watch
# on every module. Usage: bench/ui/fleet.sh [idle seconds] [rounds] [settle seconds]
# The idle figure is taken after the settle time: in its first minute the program loads the
# register and its online monitor looks at every module once.
set -euo pipefail
cd "$(dirname "$0")/../.."
seconds=${1:-60}
rounds=${2:-3}
settle=${3:-90}
cmake -S . -B build-bench -DLARKWIRE_SANITIZE=OFF -DLARKWIRE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j2 --target larkwire-fleet-bench larkwire-server larkwire-register \
    >/dev/null

export QT_QPA_PLATFORM=offscreen
register="${LARKWIRE_BENCH_REGISTER:-build-bench/fleet-500x2000.lkf}"
[ -f "$register" ] || build-bench/larkwire-fleet-bench make "$register" 500 2000 100000
for round in $(seq "$rounds"); do
    echo "== round $round"
    build-bench/larkwire-fleet-bench run "$register"
done

work=$(mktemp -d)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# utime + stime of a process in clock ticks.
cpu_ticks() {
    awk '{ sub(/^.*\) /, ""); print $12 + $13 }' "/proc/$1/stat"
}
idle_cpu() {  # $1: off or on
    local data="$work/$1"
    mkdir -p "$data"
    printf '[General]\r\nAutoBackup=0\r\n[WebServer]\r\nWebServerPort=%s\r\n' "$(free_port)" \
        >"$data/Larkwire.ini"
    if [ "$1" = on ]; then
        build-bench/larkwire-register stats "$register" | /usr/bin/python3 -c '
import json, sys
ids = [d["DeviceID"] for d in json.load(sys.stdin)["devices"]]
json.dump({"Version": 1, "Modules": {i: {"Hours": 1} for i in ids}}, sys.stdout)' \
            >"$data/SilenceWatch.json"
    fi
    LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$data/config" \
        build-bench/larkwire-server "$register" >/dev/null 2>&1 &
    server_pid=$!
    sleep "$settle"
    local before after
    before=$(cpu_ticks "$server_pid")
    sleep "$seconds"
    after=$(cpu_ticks "$server_pid")
    kill -TERM "$server_pid"
    wait "$server_pid" || true
    server_pid=
    local overdue
    overdue=$(grep -c "ist überfällig" "$data/Larkwire.log" || true)
    awk -v t=$((after - before)) -v hz="$(getconf CLK_TCK)" -v s="$seconds" -v w="$1" -v o="$overdue" \
        'BEGIN { printf "idle %d s, silence watch %s: %.3f %% of one core (%d overdue)\n", s, w, 100 * t / hz / s, o }'
}
for round in $(seq "$rounds"); do
    idle_cpu off
    idle_cpu on
done

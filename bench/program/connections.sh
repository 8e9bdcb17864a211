#!/usr/bin/env bash
# Connections the program without its window holds (build-bench/larkwire-server --headless,
# Release, event log and automatic backup on, an empty register):
#   - threads and resident memory before, with 10,000 idle connections held and after they
#     closed, and a report answered meanwhile;
#   - a slow-drip attack: 198 loopback addresses with 8 connections each sending their request
#     one byte a second, while a module on another address reports once a second for a
#     minute: how many of its reports are answered 200 within 2 s.
# The client side is bench/program/connections.py.
#
# Usage: bench/program/connections.sh [idle connections (10000)] [reports (60)]
set -euo pipefail
cd "$(dirname "$0")/../.."

connections=${1:-10000}
reports=${2:-60}

source bench/program/common.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3
build_bench larkwire-server larkwire-server-headless

work=$(mktemp -d)
pid=
cleanup() {
    [ -n "$pid" ] && kill -KILL "$pid" 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT

run() {  # phase arguments...
    local data="$work/$1"
    mkdir -p "$data"
    port=$(free_port)
    printf '[General]\r\nAutoBackup=1\r\nLogAktiv=1\r\n[WebServer]\r\nWebServerPort=%s\r\n' \
        "$port" >"$data/Larkwire.ini"
    LARKWIRE_DATA_DIR="$data" XDG_CONFIG_HOME="$work/config" \
        build-bench/larkwire-server --headless 2>/dev/null &
    pid=$!
    for _ in $(seq 100); do
        (exec 3<>"/dev/tcp/127.0.0.1/$port") 2>/dev/null && break
        sleep 0.1
    done
    sleep 1
    case $1 in
        idle) python3 bench/program/connections.py idle "$port" "$pid" "$connections" ;;
        drip) python3 bench/program/connections.py drip "$port" 198 8 "$reports" ;;
    esac
    kill -TERM "$pid"
    wait "$pid" || true
    pid=
}

run idle
run drip

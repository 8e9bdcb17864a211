#!/usr/bin/env bash
# Report intake while a mail and a push delivery are out: the whole program with its windows
# (offscreen; a register of 100 modules x 1,000 reports, the root selected, automatic backup
# and event log on), every module mailing and pushing. One report starts a mail and a push;
# while both are out, wrk sends reports with 50 connections.
#   answering: the mail server and the push service answer at once
#   stalled:   the mail server takes the message and stops answering, the push service
#              never answers
# Prints per round and as medians: reports/s answered 200, p99 answer time, the longest gap
# of the GUI event loop during the load, and how long the end of the program took.
# Usage: bench/notify/run_stall.sh [seconds] [rounds] [mode...]
set -euo pipefail
cd "$(dirname "$0")/../.."
duration=${1:-10}
rounds=${2:-3}
shift $(($# < 2 ? $# : 2))
modes=("$@")
[ ${#modes[@]} -gt 0 ] || modes=(answering stalled)

source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_BENCH_PACKAGES[@]}" \
    python3 python3-aiosmtpd openssl
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target larkwire-delivery-bench larkwire-ui-bench >/dev/null
export QT_QPA_PLATFORM=offscreen
register="${LARKWIRE_BENCH_REGISTER_1000:-build-bench/delivery-bench-100x1000.lkf}"
[ -f "$register" ] || build-bench/larkwire-ui-bench make "$register" 100 1000

work=$(mktemp -d)
pids=()
cleanup() {
    for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done
    rm -rf "$work"
}
trap cleanup EXIT

# A CA and a certificate for 127.0.0.1, as the tests make them.
openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -days 2 \
    -subj /CN=Bench-CA -keyout "$work/ca.key" -out "$work/ca.pem" \
    -addext basicConstraints=critical,CA:TRUE -addext keyUsage=critical,keyCertSign 2>/dev/null
openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes -subj /CN=localhost \
    -keyout "$work/server.key" -out "$work/server.csr" 2>/dev/null
printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\n' >"$work/ext"
openssl x509 -req -in "$work/server.csr" -CA "$work/ca.pem" -CAkey "$work/ca.key" \
    -CAcreateserial -days 2 -out "$work/server.pem" -extfile "$work/ext" 2>/dev/null

wait_for() {  # file pattern [tries of 0.1 s]
    for _ in $(seq "${3:-300}"); do grep -q "$2" "$1" 2>/dev/null && return 0; sleep 0.1; done
    echo "ERROR: no \"$2\" in $1" >&2
    return 1
}

# A peer that runs until its standard input (a fifo held open on fd 3 or 4) closes.
start_peer() {  # name fd script arguments...
    local name=$1 fd=$2
    shift 2
    mkfifo "$work/$name.in"
    /usr/bin/python3 "$@" <"$work/$name.in" >"$work/$name.port" 2>"$work/$name.err" &
    pids+=($!)
    eval "exec $fd>\"$work/$name.in\""
    wait_for "$work/$name.port" '^PORT '
}

one_round() {  # mode round
    local mode=$1 round=$2 dir="$work/$1-$2" stall=() key=ok
    mkdir -p "$dir"
    if [ "$mode" = stalled ]; then stall=(--stall); key=hang; fi
    start_peer smtp 3 tests/notify/smtp_server.py --cert "$work/server.pem" \
        --key "$work/server.key" --user larkwire --password Geheim-123 --out "$dir/mails" \
        "${stall[@]}"
    start_peer push 4 tests/notify/push_server.py --out "$dir/pushes"
    local smtp_port push_port
    smtp_port=$(awk '/^PORT /{print $2}' "$work/smtp.port")
    push_port=$(awk '/^PORT /{print $2}' "$work/push.port")

    build-bench/larkwire-delivery-bench "$register" "$smtp_port" "$work/ca.pem" \
        "http://127.0.0.1:$push_port/" "$key" >"$dir/program" 2>"$dir/program.err" &
    local program=$!
    pids+=($program)
    wait_for "$dir/program" '^PORT ' 600
    local port
    port=$(awk '/^PORT /{print $2}' "$dir/program")

    # One report; its mail and its push go out at the next tick.
    exec 5<>"/dev/tcp/127.0.0.1/$port"
    printf 'GET /?deviceid=bench000&wifi=70&message=Start HTTP/1.1\r\nHost: b\r\nConnection: close\r\n\r\n' >&5
    cat <&5 >/dev/null
    exec 5<&-
    if [ "$mode" = stalled ]; then wait_for "$dir/mails.held" held; else wait_for "$dir/mails" rcpt_tos; fi
    wait_for "$dir/pushes" /send/

    kill -USR1 "$program"
    wrk -t2 -c50 -d"${duration}s" --latency -s bench/intake/reports.lua \
        "http://127.0.0.1:$port" >"$dir/wrk"
    kill -TERM "$program"
    wait "$program"
    exec 3>&- 4>&-
    wait "${pids[@]:0:2}" 2>/dev/null || true
    rm -f "$work/smtp.in" "$work/push.in" "$work/smtp.port" "$work/push.port"
    pids=()

    local requests non2xx answered rate p99 gap shutdown applied
    requests=$(awk '/requests in/{print $1}' "$dir/wrk")
    non2xx=$(awk '/Non-2xx/{print $NF}' "$dir/wrk")
    answered=$((requests - ${non2xx:-0}))
    rate=$(awk -v n="$answered" -v d="$duration" 'BEGIN{printf "%.0f", n/d}')
    p99=$(awk '$1=="99%"{v=$2; u=v; sub(/[0-9.]+/,"",u); sub(/[a-z]+$/,"",v);
              f=(u=="us")?0.001:(u=="s")?1000:1; printf "%.1f", v*f}' "$dir/wrk")
    gap=$(awk '/^LOOP_GAP_MS /{print $2}' "$dir/program")
    shutdown=$(awk '/^SHUTDOWN_MS /{print $2}' "$dir/program")
    applied=$(awk '/^APPLIED /{print $2}' "$dir/program")
    printf '%-9s round %d: %6s reports/s answered 200 (%s, applied %s, non-2xx %s)  p99 %7s ms  longest loop gap %4s ms  end %5s ms\n' \
        "$mode" "$round" "$rate" "$answered" "$applied" "${non2xx:-0}" "$p99" "$gap" "$shutdown"
    if [ "$applied" -lt "$answered" ]; then
        echo "ERROR: $mode: reports answered 200 were not applied" >&2
        exit 1
    fi
    echo "$rate $p99 $gap $shutdown" >>"$work/$mode.results"
}

median() {  # column file
    sort -n -k"$1" "$2" | awk -v c="$1" '{v[NR]=$c} END{print v[int((NR+1)/2)]}'
}

for mode in "${modes[@]}"; do
    for round in $(seq "$rounds"); do one_round "$mode" "$round"; done
done
for mode in "${modes[@]}"; do
    printf '%-9s median: %6s reports/s  p99 %7s ms  longest loop gap %4s ms  end %5s ms\n' "$mode" \
        "$(median 1 "$work/$mode.results")" "$(median 2 "$work/$mode.results")" \
        "$(median 3 "$work/$mode.results")" "$(median 4 "$work/$mode.results")"
done

#!/usr/bin/env bash
# The window "Zustellprotokoll" over 1,000,000 delivery records in the whole program (Release,
# no sanitizers, offscreen): opening it from the menu, from the report list's menu on a report,
# its filters and the next page. Usage: bench/ui/deliverylog.sh [rounds] [rows]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
rows=${2:-1000000}
cmake -S . -B build-bench -DLARKWIRE_SANITIZE=OFF -DLARKWIRE_BUILD_TESTS=OFF \
    -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build-bench -j2 --target larkwire-deliverylog-bench >/dev/null
export QT_QPA_PLATFORM=offscreen
data="build-bench/deliverylog-$rows"
if [ ! -f "$data/Journal.sqlite" ]; then
    mkdir -p "$data"
    build-bench/larkwire-deliverylog-bench make "$data" "$rows"
fi
for round in $(seq "$rounds"); do
    echo "== round $round"
    build-bench/larkwire-deliverylog-bench run "$data"
done

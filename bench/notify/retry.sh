#!/usr/bin/env bash
# Alarms while the mail server is down: the whole program (Release, offscreen, retries on) with
# a register of 300 mail modules gets one report per module at once; the mail server (TLS)
# comes up 60 s after the first report. Prints per round and as the median the time from the
# first report to the last mail (the one-mail-a-second rhythm makes it at least 300 s), and
# whether every mail arrived exactly once.
# Usage: bench/notify/retry.sh [rounds] [modules] [down seconds]
set -euo pipefail
cd "$(dirname "$0")/../.."
rounds=${1:-3}
modules=${2:-300}
down=${3:-60}
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" python3 python3-aiosmtpd openssl
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF >/dev/null
cmake --build build-bench -j2 --target larkwire-retry-bench larkwire-server >/dev/null
register="build-bench/retry-bench-$modules.lkf"
[ -f "$register" ] || build-bench/larkwire-retry-bench make "$register" "$modules"
build-bench/larkwire-retry-bench run build-bench/larkwire-server "$register" "$down" "$rounds"

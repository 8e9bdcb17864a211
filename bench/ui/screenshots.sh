#!/usr/bin/env bash
# Pictures of the main window (first start, "Alle Einträge", a failed delivery) and of the
# settings window's first page, drawn offscreen: bench/ui/screenshots.sh [DIR] (default
# build-bench/screenshots). Look at each one after changing the windows.
set -euo pipefail
cd "$(dirname "$0")/../.."
out="${1:-build-bench/screenshots}"
mkdir -p "$out"
cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF >/dev/null
cmake --build build-bench -j4 --target larkwire-screenshots >/dev/null
QT_QPA_PLATFORM=offscreen build-bench/larkwire-screenshots "$out"

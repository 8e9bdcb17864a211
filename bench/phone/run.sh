#!/usr/bin/env bash
# The phone page in Debian's Chromium against the headless program (Release build): the first
# load with 200 open reports, a report until it shows, "Erledigt" until a second phone has it.
#   bench/phone/run.sh [rounds] [open reports]
set -euo pipefail
cd "$(dirname "$0")/../.."
source bench/program/common.sh
build=
prepare_build larkwire-server larkwire-server-headless
node_folder=build-bench/phone-node
mkdir -p "$node_folder"
cp tests/phone/package.json tests/phone/package-lock.json "$node_folder/"
scripts/install-browser-tests.sh "$node_folder"
LARKWIRE_BINARY_DIR="$PWD/$build" LARKWIRE_SOURCE_DIR="$PWD" \
    LARKWIRE_NODE_MODULES="$PWD/$node_folder/node_modules" QT_QPA_PLATFORM=offscreen \
    node bench/phone/phone.mjs "${1:-30}" "${2:-200}"

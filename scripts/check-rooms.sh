#!/usr/bin/env bash
# Fails when a room includes a room above it (docs/ARCHITECTURE.md lists the rooms and the
# direction): the engine must build and run without the windows, the core without the rest.
set -euo pipefail
cd "$(dirname "$0")/.."
declare -A allowed=(
    [core]="core"
    [persistence]="core persistence"
    [settings]="core settings"
    [intake]="core intake"
    [notify]="core settings notify"
    [service]="core persistence settings intake notify service"
    [ui]="core persistence settings intake notify service ui"
)
failed=0
for room in "${!allowed[@]}"; do
    while IFS= read -r line; do
        target=${line#*#include \"}
        target=${target%%/*}
        if [[ " ${allowed[$room]} " != *" $target "* ]]; then
            echo "$line" >&2
            failed=1
        fi
    done < <(git ls-files -z "$room/*.cpp" "$room/*.h" |
        xargs -0 grep -HnE '^#include "(core|persistence|settings|intake|notify|service|ui|app)/' || true)
done
if ((failed)); then
    echo "A room includes a room above it (see docs/ARCHITECTURE.md)." >&2
    exit 1
fi

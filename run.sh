#!/usr/bin/env bash
# Installs what is missing, builds the program into build/ (Release, no sanitizers) and
# starts it. Arguments go to the program: ./run.sh Datei.lkf opens that register file.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build -DLARKWIRE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target larkwire-server

# As root, let the program open the default port 80 without running as root itself.
if [ "$(id -u)" -eq 0 ]; then
    scripts/ensure-packages.sh "${LARKWIRE_RUN_PACKAGES[@]}" || true
    if command -v setcap >/dev/null 2>&1; then
        setcap cap_net_bind_service=+ep build/larkwire-server &&
            setcap cap_net_bind_service=+ep build/larkwire-server-headless ||
            echo "Hinweis: setcap ist fehlgeschlagen; Port 80 braucht dann root-Rechte."
    fi
fi

exec build/larkwire-server "$@"

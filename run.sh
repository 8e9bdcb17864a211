#!/usr/bin/env bash
# Installs what is missing, builds both programs into build/ (Release, no sanitizers): the
# window's build/larkwire-server and build/larkwire-server-headless, which
# `build/larkwire-server --headless` becomes, and starts the window. Arguments go to the
# program: ./run.sh Datei.lkf opens that register file, ./run.sh --headless runs without one.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}"

jobs=${LARKWIRE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build -DLARKWIRE_SANITIZE=OFF -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build build -j "$jobs" --target larkwire-server larkwire-server-headless

# As root, let both programs open the default port 80 without running as root themselves.
if [ "$(id -u)" -eq 0 ]; then
    scripts/ensure-packages.sh "${LARKWIRE_RUN_PACKAGES[@]}" || true
    if command -v setcap >/dev/null 2>&1; then
        for program in build/larkwire-server build/larkwire-server-headless; do
            setcap cap_net_bind_service=+ep "$program" ||
                echo "Hinweis: setcap ist für $program fehlgeschlagen; Port 80 braucht dann" \
                    "root-Rechte oder einen Port über 1023 (Einstellungen, Seite \"Server\")." >&2
        done
    else
        echo "Hinweis: setcap fehlt (Paket libcap2-bin); Port 80 braucht dann root-Rechte" \
            "oder einen Port über 1023 (Einstellungen, Seite \"Server\")." >&2
    fi
fi

exec build/larkwire-server "$@"

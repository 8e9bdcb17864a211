#!/usr/bin/env bash
# Installs what is missing, builds into build-test/ with AddressSanitizer and
# UndefinedBehaviorSanitizer, and runs every test through CTest. ./run.sh builds into build/
# (Release), so switching between the two rebuilds nothing.
set -euo pipefail
cd "$(dirname "$0")"
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_TEST_PACKAGES[@]}"

jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-test -DLARKWIRE_SANITIZE=ON -DLARKWIRE_BUILD_TESTS=ON -DCMAKE_BUILD_TYPE=RelWithDebInfo
cmake --build build-test -j "$jobs"
# The browser tests' npm packages, from the registry once; the browser is Debian's.
scripts/install-browser-tests.sh build-test/tests/phone/node
ctest --test-dir build-test --output-on-failure -j "$jobs" "$@"

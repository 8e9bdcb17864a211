#!/usr/bin/env bash
# Installs the npm packages of the browser tests (playwright-core, as tests/phone's lock file
# names it) into FOLDER, unless that very lock file is installed there already. No browser is
# downloaded: the tests drive Debian's chromium.
set -euo pipefail
folder="$1"
lock="$folder/package-lock.json"
installed="$folder/node_modules/.larkwire-package-lock.json"
if [ -d "$folder/node_modules/playwright-core" ] && cmp -s "$lock" "$installed"; then
    exit 0
fi
cd "$folder"
PLAYWRIGHT_SKIP_BROWSER_DOWNLOAD=1 npm ci --no-audit --no-fund --ignore-scripts --loglevel=error
cp package-lock.json node_modules/.larkwire-package-lock.json

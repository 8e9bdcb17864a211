#!/usr/bin/env bash
# What installing each of the two packages costs on a fresh Debian 12, by apt's simulation
# against a package database of our own (the machine's own stays untouched):
#   fresh  a freshly installed Debian 12: the packages of priority "required" (the essential
#          set with apt) and what they need, without recommendations, as debootstrap's
#          minimal base and the debian:12 image have them;
#   empty  nothing installed at all: the whole closure of the dependencies.
# Each with apt's default (recommended packages too) and without them. For larkwire-server,
# larkwire-server-gui (with larkwire-server) and, for comparison, one
# package holding both programs (the union of both packages' dependencies): the number of
# packages pulled in, their installed size (the Installed-Size of each, as apt's package
# lists give it, with the package itself) and how many of them belong to a display stack
# (X11, Mesa, LLVM, Wayland, Qt GUI, fonts).
#
# Usage: bench/packaging/footprint.sh [DEB_FOLDER (build-package)]
#   Run scripts/package.sh first; it builds the packages into build-package/.
set -euo pipefail
cd "$(dirname "$0")/../.."
folder=${1:-build-package}
server=$(ls "$folder"/larkwire-server_*.deb | head -n 1)
gui=$(ls "$folder"/larkwire-server-gui_*.deb | head -n 1)

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
mkdir -p "$work/fresh" "$work/empty"
touch "$work/empty/status"
# A fresh system: the packages of priority "required" with everything they need, each in the
# version apt would install.
required=$(apt-cache dumpavail | awk -v RS= '/\nPriority: required|\nEssential: yes/' |
    sed -n 's/^Package: //p' | sort -u)
# shellcheck disable=SC2086
fresh=$(apt-get install --simulate --quiet -o APT::Install-Recommends=no \
    -o Dir::State::status="$work/empty/status" \
    -o Debug::NoLocking=1 $required 2>&1 | sed -n 's/^Inst \([^ ]*\) .*/\1/p')
# shellcheck disable=SC2086
apt-cache show --no-all-versions $fresh |
    sed '/^Package: /a Status: install ok installed' >"$work/fresh/status"
echo "fresh Debian 12: $(echo "$fresh" | wc -l) packages ($(echo "$required" | wc -l) of priority required and what they need)"

display='^(libx11-|libxcb|libxext6|libxrender1|libxi6|libxkbcommon|libxau6|libxdmcp6|libxfixes3|libxrandr2|libxcursor1|libxinerama1|libxshmfence1|libxxf86|x11-common|xkb-data|libgl1|libglx|libglvnd|libglapi|libegl|libgles|libopengl|libgbm1|libdrm|mesa-|libllvm|libvulkan|libwayland|libqt6gui|libqt6widgets|libqt6opengl|libqt6svg|qt6-qpa|libfontconfig|libfreetype|libharfbuzz|libcairo|libpango|libgtk|libgdk|libsm6|libice6|fonts-)'

# Prints "<packages> <MB installed> <display packages>" for installing the .deb files given
# on top of the database named by $1, with the recommended packages when $2 is "yes" (apt's
# default) or without.
pulls() {
    local base=$1 recommends=$2
    shift 2
    local names kb own
    names=$(apt-get install --simulate --quiet -o APT::Install-Recommends="$recommends" \
        -o Dir::State::status="$work/$base/status" -o Debug::NoLocking=1 "$@" 2>&1 |
        sed -n 's/^Inst \([^ ]*\) .*/\1/p')
    [ -n "$names" ] || { echo "apt's simulation installed nothing" >&2; exit 1; }
    # shellcheck disable=SC2086
    kb=$(apt-cache show --no-all-versions $(echo "$names" | grep -v '^larkwire-') |
        awk '/^Installed-Size: / {kb += $2} END {print kb + 0}')
    for deb in "$@"; do
        own=$(dpkg-deb -f "$deb" Installed-Size)
        kb=$((kb + own))
    done
    echo "$(echo "$names" | wc -l) $((kb / 1024)) $(echo "$names" | grep -cE "$display" || true)"
}

# One package with both programs: its dependencies are those of both packages together.
both="$work/both"
mkdir -p "$both/DEBIAN"
{
    echo "Package: larkwire-server-both"
    echo "Version: 1.0"
    echo "Architecture: $(dpkg --print-architecture)"
    echo "Maintainer: bench <bench@larkwire.example>"
    echo "Installed-Size: $(($(dpkg-deb -f "$server" Installed-Size) + $(dpkg-deb -f "$gui" Installed-Size)))"
    echo "Depends: $( (dpkg-deb -f "$server" Depends; dpkg-deb -f "$gui" Depends) | tr ',' '\n' |
        sed 's/^ *//' | grep -v '^larkwire-server' | sort -u | paste -sd, | sed 's/,/, /g')"
    echo "Recommends: $(dpkg-deb -f "$server" Recommends)"
    echo "Description: both programs in one package, for comparison"
} >"$both/DEBIAN/control"
dpkg-deb --build --root-owner-group "$both" "$work/both.deb" >/dev/null

echo "base   recommends  package                        packages  MB installed  display packages"
for base in fresh empty; do
    for recommends in yes no; do
        row() {
            printf '%-6s %-11s %-30s %s\n' "$base" "$recommends" "$1" \
                "$(pulls "$base" "$recommends" "${@:2}" | awk '{printf "%8d  %12d  %16d", $1, $2, $3}')"
        }
        row larkwire-server "./$server"
        row "larkwire-server-gui (+server)" "./$server" "./$gui"
        row "one package with both" "$work/both.deb"
    done
done

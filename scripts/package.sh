#!/usr/bin/env bash
# Builds the two Debian packages from a Release tree in build-package/:
#   build-package/larkwire-server_<version>_<arch>.deb      the program without a window, the
#       service unit, larkwire-register and the man pages (no display stack);
#   build-package/larkwire-server-gui_<version>_<arch>.deb  the window, the menu entry, the
#       icons and the metainfo (depends on the first).
# and checks them: lintian, desktop-file-validate, appstreamcli validate, systemd-analyze
# verify and the service's security rating, and that installing larkwire-server pulls no X11,
# Mesa, Wayland or Qt GUI package. Any failure ends the script with a non-zero status.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
scripts/ensure-packages.sh "${LARKWIRE_BUILD_PACKAGES[@]}" "${LARKWIRE_PACKAGE_PACKAGES[@]}"

fail() {
    echo "package.sh: $*" >&2
    exit 1
}

# One version for the program, the changelog and the newest AppStream release.
version=$(sed -n 's/^project(LarkwireServer VERSION \([0-9.]*\).*/\1/p' CMakeLists.txt)
[ -n "$version" ] || fail "no project VERSION in CMakeLists.txt"
changelog_version=$(sed -n '1s/^larkwire-server (\([^)]*\)).*/\1/p' packaging/changelog)
[ "$changelog_version" = "$version" ] ||
    fail "packaging/changelog begins with $changelog_version, the project is $version"
metainfo=packaging/example.larkwire.LarkwireServer.metainfo.xml
release_version=$(sed -n 's/.*<release version="\([^"]*\)".*/\1/p' "$metainfo" | head -n 1)
[ "$release_version" = "$version" ] ||
    fail "the newest release in $metainfo is $release_version, the project is $version"

# Debian's hardening flags (stack protector, fortified functions, full RELRO, immediate
# binding); no -g, the programs are stripped for the package anyway.
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cxx_flags="$(dpkg-buildflags --get CXXFLAGS | sed 's/\(^\| \)-g\( \|$\)/ /') $(dpkg-buildflags --get CPPFLAGS)"
linker_flags="$(dpkg-buildflags --get LDFLAGS)"

# Files and folders in the package get their modes from the install rules, not from the umask.
umask 022
jobs=${LARKWIRE_JOBS:-$(nproc 2>/dev/null || echo 2)}
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF -DLARKWIRE_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" >/dev/null
cmake --build build-package -j "$jobs"

arch=$(dpkg --print-architecture)
package="build-package/larkwire-server_${version}_${arch}.deb"
gui_package="build-package/larkwire-server-gui_${version}_${arch}.deb"
rm -f build-package/larkwire-server*.deb
(cd build-package && cpack -G DEB >/dev/null)
[ -f "$package" ] || fail "CPack made no $package"
[ -f "$gui_package" ] || fail "CPack made no $gui_package"
echo "Pakete: $package $gui_package"

root=$(mktemp -d)
gui_root=$(mktemp -d)
apt_state=$(mktemp -d)
trap 'rm -rf "$root" "$gui_root" "$apt_state"' EXIT
dpkg-deb --extract "$package" "$root"
dpkg-deb --extract "$gui_package" "$gui_root"

# Everything the installation promises is in its package.
expected=(
    usr/bin/larkwire-server
    usr/bin/larkwire-register
    lib/systemd/system/larkwire-server.service
    usr/share/man/man1/larkwire-server.1.gz
    usr/share/man/man1/larkwire-register.1.gz
    usr/share/man/man5/larkwire-server.ini.5.gz
    usr/share/doc/larkwire-server/handbuch.html
    usr/share/doc/larkwire-server/copyright
    usr/share/doc/larkwire-server/changelog.gz
)
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "$file is missing from $package"
done
gui_expected=(
    usr/libexec/larkwire-server/larkwire-server-gui
    usr/share/applications/larkwire-server.desktop
    usr/share/metainfo/example.larkwire.LarkwireServer.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/larkwire-server.svg
    usr/share/doc/larkwire-server-gui/copyright
    usr/share/doc/larkwire-server-gui/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    gui_expected+=("usr/share/icons/hicolor/${size}x${size}/apps/larkwire-server.png")
done
for file in "${gui_expected[@]}"; do
    [ -f "$gui_root/$file" ] || fail "$file is missing from $gui_package"
done
# The program without a window is that in its package: it must not need the window's libraries.
if objdump -p "$root/usr/bin/larkwire-server" | grep -E 'NEEDED +libQt6(Gui|Widgets)' >&2; then
    fail "usr/bin/larkwire-server needs Qt's GUI libraries"
fi
# A program the build makes but no install rule names would be missing only on the machines.
for program in build-package/larkwire-*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    [ "$(basename "$program")" = larkwire-server ] && continue             # the gui's program
    [ "$(basename "$program")" = larkwire-server-headless ] && continue    # usr/bin/larkwire-server
    [ -n "$(find "$root" "$gui_root" -type f -name "$(basename "$program")")" ] ||
        fail "$(basename "$program") is built but not in a package"
done

echo "== lintian"
lintian --fail-on error,warning --display-info "$package" "$gui_package"

echo "== desktop-file-validate"
desktop-file-validate "$gui_root/usr/share/applications/larkwire-server.desktop"

echo "== appstreamcli validate"
appstreamcli validate --no-net "$gui_root/usr/share/metainfo/example.larkwire.LarkwireServer.metainfo.xml"
# As installed: the metainfo together with the menu entry and the icon it names.
appstreamcli validate-tree --no-net "$gui_root"

echo "== systemd-analyze verify"
# Against the unpacked package: the unit's copy names the program as unpacked, and the man page
# named in Documentation= is looked up among the package's own.
mkdir "$root/check"
sed "s|^ExecStart=/usr/bin/|ExecStart=$root/usr/bin/|" \
    "$root/lib/systemd/system/larkwire-server.service" >"$root/check/larkwire-server.service"
MANPATH="$root/usr/share/man" systemd-analyze verify "$root/check/larkwire-server.service"

echo "== systemd-analyze security"
# Fails above an exposure of 2.0 ("OK").
systemd-analyze security --offline=true --threshold=20 --no-pager \
    "$root/lib/systemd/system/larkwire-server.service" | tail -n 1

echo "== what installing larkwire-server pulls in"
# apt's simulation with an empty package database: every package the installation needs on a
# machine that has nothing yet, the whole closure of its dependencies. None may belong to a
# display stack.
touch "$apt_state/status"
pulled=$(apt-get install --simulate --quiet -o Dir::State::status="$apt_state/status" \
    -o Debug::NoLocking=1 "./$package" 2>&1 | sed -n 's/^Inst \([^ ]*\) .*/\1/p')
[ -n "$pulled" ] || fail "apt's simulation installed nothing (are the package lists there?)"
display_packages='^(libx11-|libxcb|libxext6|libxrender1|libxi6|libxkbcommon|libxau6|libxdmcp6|libxfixes3|libxrandr2|libxcursor1|libxinerama1|libxshmfence1|libxxf86|x11-common|xkb-data|libgl1|libglx|libglvnd|libglapi|libegl|libgles|libopengl|libgbm1|libdrm|mesa-|libllvm|libvulkan|libwayland|libqt6gui|libqt6widgets|libqt6opengl|libqt6svg|qt6-qpa|libfontconfig|libfreetype|libharfbuzz|libcairo|libpango|libgtk|libgdk|libsm6|libice6)'
display=$(echo "$pulled" | grep -E "$display_packages" || true)
echo "larkwire-server: $(echo "$pulled" | wc -l) Pakete aus dem Nichts, davon Anzeige: $(echo -n "$display" | grep -c . || true)"
[ -z "$display" ] || fail "installing larkwire-server pulls in display packages: $(echo $display)"

echo "Pakete geprüft: $package $gui_package"

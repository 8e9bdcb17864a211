#!/usr/bin/env bash
# Builds the Debian package build-package/larkwire-server_<version>_<arch>.deb from a Release
# tree in build-package/ and checks it: lintian, desktop-file-validate, appstreamcli validate,
# systemd-analyze verify and the service's security rating. Any failure ends the script with a
# non-zero status.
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
jobs=$(nproc 2>/dev/null || echo 2)
cmake -S . -B build-package -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
    -DLARKWIRE_BUILD_TESTS=OFF -DLARKWIRE_BUILD_BENCH=OFF \
    -DCMAKE_CXX_FLAGS="$cxx_flags" -DCMAKE_EXE_LINKER_FLAGS="$linker_flags" >/dev/null
cmake --build build-package -j "$jobs"

arch=$(dpkg --print-architecture)
package="build-package/larkwire-server_${version}_${arch}.deb"
rm -f build-package/larkwire-server_*.deb
(cd build-package && cpack -G DEB >/dev/null)
[ -f "$package" ] || fail "CPack made no $package"
echo "Paket: $package"

root=$(mktemp -d)
trap 'rm -rf "$root"' EXIT
dpkg-deb --extract "$package" "$root"

# Everything the installation promises is in the package.
expected=(
    usr/bin/larkwire-server
    usr/bin/larkwire-register
    lib/systemd/system/larkwire-server.service
    usr/share/applications/larkwire-server.desktop
    usr/share/metainfo/example.larkwire.LarkwireServer.metainfo.xml
    usr/share/icons/hicolor/scalable/apps/larkwire-server.svg
    usr/share/man/man1/larkwire-server.1.gz
    usr/share/man/man1/larkwire-register.1.gz
    usr/share/doc/larkwire-server/handbuch.html
    usr/share/doc/larkwire-server/copyright
    usr/share/doc/larkwire-server/changelog.gz
)
for size in 16 22 24 32 48 64 128 256; do
    expected+=("usr/share/icons/hicolor/${size}x${size}/apps/larkwire-server.png")
done
for file in "${expected[@]}"; do
    [ -f "$root/$file" ] || fail "$file is missing from the package"
done
# A program the build makes but no install rule names would be missing only on the machines.
for program in build-package/larkwire-*; do
    [ -f "$program" ] && [ -x "$program" ] || continue
    [ -n "$(find "$root" -type f -name "$(basename "$program")")" ] ||
        fail "$(basename "$program") is built but not in the package"
done

echo "== lintian"
lintian --fail-on error,warning --display-info "$package"

echo "== desktop-file-validate"
desktop-file-validate "$root/usr/share/applications/larkwire-server.desktop"

echo "== appstreamcli validate"
appstreamcli validate --no-net "$root/usr/share/metainfo/example.larkwire.LarkwireServer.metainfo.xml"
# As installed: the metainfo together with the menu entry and the icon it names.
appstreamcli validate-tree --no-net "$root"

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

echo "Paket geprüft: $package"

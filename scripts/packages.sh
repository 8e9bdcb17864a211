# Debian packages the program needs to build and run (qt6-translations-l10n: Qt's own
# buttons and dialogs in German; the program starts without it, in English there).
LARKWIRE_BUILD_PACKAGES=(
    g++ cmake make pkg-config
    qt6-base-dev qt6-svg-dev libqt6svg6 qt6-charts-dev libqt6opengl6-dev qt6-qpa-plugins libgl-dev
    libmicrohttpd-dev libcurl4-openssl-dev libssl-dev nlohmann-json3-dev libsqlite3-dev
    libsystemd-dev libqrencode-dev
    ca-certificates
    qt6-translations-l10n
)
# Additionally needed by the tests: GoogleTest, a real SMTP server, a CA for it, netns tools,
# and a real browser for the phone page (Debian's chromium, driven from Node.js by
# playwright-core, which ./test.sh installs with npm from tests/phone's lock file).
LARKWIRE_TEST_PACKAGES=(
    libgtest-dev libgmock-dev
    python3 python3-aiosmtpd openssl iproute2 clang-format
    chromium nodejs
)
# Additionally needed by the benchmarks in bench/.
LARKWIRE_BENCH_PACKAGES=(
    wrk hyperfine time libbenchmark-dev
)
# Needed by ./run.sh only when it runs as root, to let the program open port 80 (setcap).
LARKWIRE_RUN_PACKAGES=(
    libcap2-bin
)
# Needed by scripts/package.sh to build and check the Debian package: CPack's dependency
# computation (dpkg-shlibdeps), the icon rendering and the checkers of the package, the menu
# entry, the AppStream metainfo and the service unit.
LARKWIRE_PACKAGE_PACKAGES=(
    dpkg-dev file librsvg2-bin lintian man-db desktop-file-utils appstream systemd
)

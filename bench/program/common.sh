# Shared by the whole-program benchmarks: sourced from the repository's root.

source scripts/packages.sh

# Builds the given targets into build-bench/ (Release, no sanitizers, no tests).
build_bench() {
    cmake -S . -B build-bench -DCMAKE_BUILD_TYPE=Release -DLARKWIRE_SANITIZE=OFF \
        -DLARKWIRE_BUILD_TESTS=OFF >/dev/null
    cmake --build build-bench -j2 --target "$@" >/dev/null
}
# Uses the programs in $build (given with --build), or builds the given targets into
# build-bench/ and uses those.
prepare_build() {
    if [ -z "$build" ]; then
        build=build-bench
        build_bench "$@"
    fi
}
# A scratch folder in $work for the run, removed at the end together with the program whose
# process id is in $server_pid; the window runs offscreen.
make_work() {
    work=$(mktemp -d)
    server_pid=
    trap '[ -n "$server_pid" ] && kill -KILL "$server_pid" 2>/dev/null; rm -rf "$work"' EXIT
    export QT_QPA_PLATFORM=offscreen
}
free_port() {
    /usr/bin/python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])'
}
# The median of the numbers on standard input, one per line.
median() {
    sort -g | awk '{v[NR] = $1} END {print (NR % 2 ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2)}'
}
# The median of column $1 of the lines in the array named $2.
median_column() {
    local -n lines=$2
    printf '%s\n' "${lines[@]}" | awk -v c="$1" '{print $c}' | median
}
# wrk's figures: requests answered 2xx/3xx, p50 and p99 in ms.
wrk_figures() {
    awk '
        function ms(v) { if (v ~ /us$/) return v / 1000; if (v ~ /ms$/) return v + 0;
                         if (v ~ /s$/) return v * 1000; return v }
        /requests in/ { total = $1 }
        /Non-2xx/ { bad = $NF }
        $1 == "50%" { p50 = ms($2) }
        $1 == "99%" { p99 = ms($2) }
        END { printf "%d %.3f %.3f\n", total - bad, p50, p99 }' "$1"
}
rss_kb() {
    awk '/^VmRSS:/{print $2}' "/proc/$1/status"
}

#!/usr/bin/env bash
# Builds and runs every test twice, plain and with AddressSanitizer + UndefinedBehaviorSanitizer,
# each time inside a private network namespace that has nothing but loopback.
set -euo pipefail
cd "$(dirname "$0")"

./tools/deps.sh

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$PWD"
jobs=$(nproc)

configure_and_build() {
    local dir=$1; shift
    cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=Debug "$@" >/dev/null
    cmake --build "$dir" -j "$jobs"
}

run_suite() {
    local dir=$1
    # The suite binds TCP port 80 and UDP 4029 on loopback addresses and makes network
    # namespaces of its own: it needs root, and never touches the machine's real network.
    unshare -n -- sh -c "ip link set lo up && ctest --test-dir '$dir' -j '$jobs' --output-on-failure"
}

if [[ $(id -u) -ne 0 ]]; then
    echo "test.sh needs root (unshare -n, ports 80 and 4029 on loopback): run it with sudo" >&2
    exit 1
fi

configure_and_build build/test
configure_and_build build/asan -DVELMORA_SANITIZE=ON

status=0
echo "=== plain run ==="
run_suite build/test || status=1

echo "=== sanitized run (ASan + UBSan) ==="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan || status=1

exit $status

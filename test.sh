#!/usr/bin/env bash
# Builds and runs every test three times: plain, with AddressSanitizer + UndefinedBehaviorSanitizer,
# and with ThreadSanitizer, each time inside a private network namespace that has nothing but
# loopback and an X display of its own. Then fuzzes every parser of outside input: the seed
# corpus replayed, then each target for about 30 s.
set -euo pipefail
cd "$(dirname "$0")"

./tools/deps.sh --tests

export CCACHE_SLOPPINESS=time_macros
export CCACHE_BASEDIR="$PWD"
# A clone in another folder (CI) reuses what an earlier build cached.
export CCACHE_NOHASHDIR=1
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
    # A PID namespace of its own ends every process the suite started when the suite ends,
    # whatever a test leaves behind.
    # X's abstract sockets belong to the namespace, so the display starts inside it; Xvfb picks
    # a free display number itself, so runs side by side never clash. -noreset keeps it from
    # starting over each time a test's process (its last client) leaves, just as the next test
    # connects. Each display announces a theme name through XSETTINGS: otherwise JUCE forks
    # gsettings to ask for one, and under a sanitizer that child can hang before its exec.
    # The tests that type into a window (one at a time, tests/CMakeLists.txt) get a second
    # display of their own: a window another test opens beside them on the shared one would take
    # the keyboard focus, and JUCE closes an open pop-up menu when its process loses the focus.
    # /tmp/.X11-unix is a tmpfs of the suite's own: a test host that entered a test network
    # namespace reaches the display through its socket file there, which must be this suite's
    # display and not that of another X server on the machine with the same number. (Only that
    # folder: the checkout itself may lie under /tmp.)
    unshare -n -p -f --mount-proc -- bash -c '
        set -u
        ip link set lo up
        mkdir -p /tmp/.X11-unix
        mount -t tmpfs -o mode=1777 velmora-x11 /tmp/.X11-unix
        start_display() {
            local display_file settings log
            display_file=$(mktemp)
            Xvfb -displayfd 3 -nolisten tcp -noreset -screen 0 1920x1080x24 3>"$display_file" >/dev/null 2>&1 &
            for _ in $(seq 100); do [[ -s $display_file ]] && break; sleep 0.05; done
            display=":$(head -n1 "$display_file")"
            rm -f "$display_file"
            settings=$(mktemp)
            log=$(mktemp)
            echo "Net/ThemeName \"Adwaita\"" >"$settings"
            DISPLAY=$display xsettingsd -c "$settings" >"$log" 2>&1 &
            for _ in $(seq 100); do grep -q "Took ownership" "$log" && break; sleep 0.05; done
            grep -q "Took ownership" "$log" || { echo "no XSETTINGS on $display" >&2; exit 1; }
            rm -f "$settings" "$log"
        }
        start_display
        export DISPLAY=$display
        start_display
        export VELMORA_FOCUS_DISPLAY=$display
        # Under load a new client of Xvfb now and then never gets the answer to its connection
        # setup, and hangs in XOpenDisplay before any test code runs: a test that times out
        # is run once more. A test that fails, or hangs twice, still fails the run.
        ctest --test-dir "$1" -j "$2" --output-on-failure --repeat after-timeout:2
        status=$?
        # A test that crashed left its network namespaces behind; their names carry this PID
        # namespace, so nothing of another run is touched.
        tag=$(stat -L -c %i /proc/self/ns/pid)
        for ns in $(ip netns list 2>/dev/null | cut -d" " -f1 | grep "^vmnet-$tag-"); do ip netns del "$ns"; done
        exit $status' run_suite "$dir" "$jobs"
}

# Whether anything of the run is still alive: a process whose program lies in one of its build
# folders (a test, the test host, a fuzz target). The PID namespaces should leave none.
check_nothing_left() {
    local left=() p exe
    for p in /proc/[0-9]*; do
        exe=$(readlink "$p/exe" 2>/dev/null) || continue
        [[ $exe == "$PWD/build/"* ]] && left+=("${p#/proc/} $exe")
    done
    ((${#left[@]})) || return 0
    echo "These processes of the run are still running (now ended):" >&2
    printf '  %s\n' "${left[@]}" >&2
    for p in "${left[@]}"; do kill -KILL "${p%% *}" 2>/dev/null; done
    return 1
}

if [[ $(id -u) -ne 0 ]]; then
    echo "test.sh needs root (unshare -n, ports 80 and 4029 on loopback): run it with sudo" >&2
    exit 1
fi

configure_and_build build/test
configure_and_build build/asan -DVELMORA_SANITIZE=address
configure_and_build build/tsan -DVELMORA_SANITIZE=thread

status=0
echo "=== plain run ==="
run_suite build/test || status=1

echo "=== sanitized run (ASan + UBSan) ==="
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
    run_suite build/asan || status=1

echo "=== sanitized run (TSan) ==="
# The suppressions name only JUCE's own code, each with the reason it lies outside ours.
TSAN_OPTIONS="halt_on_error=1:second_deadlock_stack=1:suppressions=$PWD/tools/tsan-suppressions.txt" \
    run_suite build/tsan || status=1

echo "=== fuzzing (seed corpus, then 30 s per target) ==="
# libFuzzer is clang's: a folder of its own, JUCE's core compiled by clang there too.
if cmake -S . -B build/fuzz -G Ninja -DCMAKE_BUILD_TYPE=Release -DCMAKE_C_COMPILER=clang \
         -DCMAKE_CXX_COMPILER=clang++ -DVELMORA_FUZZ=ON >/dev/null &&
   cmake --build build/fuzz -j "$jobs"; then
    ./tools/fuzz/run.sh build/fuzz -max_total_time=30 || status=1
else
    status=1
fi

check_nothing_left || status=1
exit $status

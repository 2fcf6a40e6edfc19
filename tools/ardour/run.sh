#!/usr/bin/env bash
# The plug-in in a real host: Ardour 7, headless (its Lua session tool, Dummy audio backend),
# against a simulated unit on loopback.
#
#   run.sh VST3|VST2 PLUGIN UNIT_SIM [REOPENS]
#
# PLUGIN is the built Velmora.vst3 bundle or the VST2 Velmora.so; UNIT_SIM the unit-sim program.
# It makes a session with the plug-in on a track, distinct values sent to the unit, an Ardour
# preset, automation on every lane of the plug-in (a flat line and a ramp among them), and one
# snapshot per lane mode (Touch, Latch, Write, Play; Ardour saves a Write lane as Touch). Then,
# each time in a new Ardour against a unit that starts on values of its own, it opens:
#   - each snapshot REOPENS times untouched (default 2) and once with an edit 100 ms after the
#     opening; the Touch one twice more to load the preset, once with its lanes switched off;
#   - the Touch one to turn a knob or a switch on the unit while the lane of its parameter
#     writes: put in Write, or in Touch or Latch and held; transport stopped and rolling. Each is
#     saved and opened once more untouched;
#   - a session without the track, into which the track is inserted from a route template (the
#     plug-in restored as it is made), with an edit 0, 100, 300 and 700 ms after that restore.
# Each opening must not crash or hang; an untouched one must leave the session unmodified; each
# must end with the host, the plug-in's saved state and the unit on the expected values (where a
# lane plays, its own), nothing else ever sent to the unit, every lane's automation as saved, and
# the audio through the plug-in bit for bit.
#
# Needs what the rest of the suite needs: root in a network namespace of its own with loopback
# up, and an X display (DISPLAY) in it; plus Debian's ardour and gdb. Every Ardour runs under
# gdb, which reports a crash with its stack and reads the session's modified flag.
# VELMORA_ARDOUR_ONLY=REGEX makes only the openings whose names match (after the session).
set -u

format=${1:?format}
plugin=${2:?plugin}
unit_sim=${3:?unit-sim}
reopens=${4:-2}
here=$(cd "$(dirname "$0")" && pwd)
ardour_libs=/usr/lib/ardour7
limit=${VELMORA_ARDOUR_LIMIT:-45} # seconds for one Ardour run; a hang fails instead of holding up the suite
preset_limit=8                    # seconds for Ardour's preset load to return

case $format in
    VST3) lua_format=VST3 scanner=ardour-vst3-scanner ;;
    VST2) lua_format=LXVST scanner=ardour-vst-scanner ;;
    *) echo "run.sh: format is VST3 or VST2" >&2; exit 2 ;;
esac

for need in "$ardour_libs/luasession" "$ardour_libs/$scanner" /usr/bin/gdb /usr/bin/python3 "$unit_sim" "$plugin"; do
    [[ -e $need ]] || { echo "run.sh: $need is missing" >&2; exit 2; }
done
[[ -n ${DISPLAY:-} ]] || { echo "run.sh: no DISPLAY (the plug-in needs the suite's X display)" >&2; exit 2; }

plugin=$(realpath "$plugin")
work=$(mktemp -d "${TMPDIR:-/tmp}/velmora-ardour-$format.XXXXXX")
unit_pid=
run_pid=

finish() {
    [[ -n $run_pid ]] && kill -KILL -- "-$run_pid" 2>/dev/null
    [[ -n $unit_pid ]] && { kill "$unit_pid" 2>/dev/null; wait "$unit_pid" 2>/dev/null; }
    [[ -n ${VELMORA_ARDOUR_KEEP:-} ]] && echo "run.sh: kept $work" || rm -rf "$work"
}
trap finish EXIT

# Ardour's and the plug-in's files stay in the run's own folder.
export HOME=$work/home XDG_CONFIG_HOME=$work/home/.config XDG_DATA_HOME=$work/home/.local/share
export XDG_CACHE_HOME=$work/home/.cache
mkdir -p "$XDG_CONFIG_HOME/ardour7/scripts" "$XDG_DATA_HOME/Orsolent/Velmora/1"
cp "$here"/dsp/*.lua "$XDG_CONFIG_HOME/ardour7/scripts/"
unset http_proxy https_proxy HTTP_PROXY HTTPS_PROXY no_proxy NO_PROXY

export LD_LIBRARY_PATH=$ardour_libs ARDOUR_DATA_PATH=/usr/share/ardour7 ARDOUR_CONFIG_PATH=/etc/ardour7
export ARDOUR_DLL_PATH=$ardour_libs VAMP_PATH=$ardour_libs/vamp
export VELMORA_FORMAT=$lua_format VELMORA_PLUGIN_DIR=$(dirname "$plugin") VELMORA_SESSION_DIR=$work/session
export VELMORA_INSPECT=$here/inspect.py

# Ardour finds only what its scanner put in the cache, for this plug-in alone.
if ! timeout -k 5 60 "$ardour_libs/$scanner" -q -f "$plugin" >"$work/scan.log" 2>&1; then
    echo "run.sh: Ardour's scanner refused $plugin:" >&2
    tail -n 20 "$work/scan.log" >&2
    exit 1
fi

# A unit that starts on values of its own (the simulator's defaults), on the first loopback
# address that no other test of the suite holds; it sends its status every 10 ms, as a unit does.
# It takes commands (controls turned on its panel) from a FIFO of its own, which it holds open
# for reading and writing, so that a writer never waits for it.
start_unit() {
    local log=$1 address control=${1%.log}.control
    : >"$log"
    rm -f "$control"
    mkfifo "$control"
    export VELMORA_UNIT_CONTROL=$control
    for octet in $(seq 230 -1 150); do
        address=127.0.0.$octet
        # Its log without the status datagrams, 100 lines a second.
        "$unit_sim" --address "$address" --no-discovery --status-interval-ms 10 --commands 0<>"$control" \
            > >(grep --line-buffered -v "^status datagram" >"$log") 2>&1 &
        unit_pid=$!
        for _ in $(seq 50); do
            if grep -q "listening: HTTP port" "$log"; then
                # The address the plug-in's first instance saved in an earlier session.
                printf '%s' "$address" >"$XDG_DATA_HOME/Orsolent/Velmora/1/IP.txt"
                export VELMORA_UNIT=$address VELMORA_UNIT_LOG=$log
                return 0
            fi
            kill -0 "$unit_pid" 2>/dev/null || break
            sleep 0.05
        done
        kill "$unit_pid" 2>/dev/null
        wait "$unit_pid" 2>/dev/null
        unit_pid=
    done
    echo "run.sh: no loopback address free for the simulated unit" >&2
    return 1
}

stop_unit() {
    [[ -n $unit_pid ]] || return 0
    kill "$unit_pid" 2>/dev/null
    wait "$unit_pid" 2>/dev/null
    unit_pid=
}

# One Ardour under gdb in a process group of its own, ended whole when it overstays.
# Prints one verdict line (ok, FAIL, or SKIPPED where Ardour's own deadlock kept it from
# checking anything); the details follow it, indented.
#
#   run_ardour NAME LABEL KIND CHECK_ARGS...
#
# LABEL names the case in the summary; KIND is what the opening does (untouched, preset, ...).
failed=0
ardour_crash_retried=0
declare -A tally
labels=()

count() {
    local label=$1 verdict=$2
    [[ -v "tally[$label ok]" ]] || { labels+=("$label"); tally["$label ok"]=0; tally["$label FAIL"]=0; tally["$label SKIPPED"]=0; tally["$label not run"]=0; }
    tally["$label $verdict"]=$((${tally["$label $verdict"]} + 1))
}

run_ardour() {
    local name=$1 label=$2 kind=$3 out=$work/$1.log
    shift 3
    local started=$SECONDS timed_out=0 host_deadlock=0 preset_at= verdict host notes=()
    : >"$out"
    setsid gdb -q -batch -nx -iex "set auto-load python-scripts off" \
        -ex "set pagination off" -ex "set confirm off" -ex "set print thread-events off" -ex "set print inferior-events off" \
        -ex "handle SIGPIPE nostop noprint pass" -ex "handle SIGTRAP nostop noprint nopass" \
        -ex "handle SIG32 SIG33 SIG34 SIG35 SIG36 nostop noprint pass" \
        -x "$here/watch.py" -ex "tbreak main" -ex run -ex "python setup()" -ex continue -ex kill \
        --args "$ardour_libs/luasession" "$here/check.lua" "$@" >"$out" 2>&1 </dev/null &
    run_pid=$!
    while kill -0 "$run_pid" 2>/dev/null; do
        # A preset load that has not returned after a while is stopped early to see where it waits.
        if [[ $kind == preset && -z $preset_at ]] && grep -q '^velmora: loading the Ardour preset' "$out"; then
            preset_at=$SECONDS
        fi
        if ((SECONDS - started > limit)) ||
           { [[ -n $preset_at ]] && ((SECONDS - preset_at > preset_limit)) &&
             ! grep -q '^velmora: preset loaded' "$out"; }; then
            timed_out=1
            # gdb shows where the host hangs when it is interrupted; then everything ends.
            host=$(sed -n 's/^velmora-gdb: host pid \([0-9]*\)$/\1/p' "$out")
            [[ -n $host ]] && kill -INT "$host" 2>/dev/null
            for _ in $(seq 50); do kill -0 "$run_pid" 2>/dev/null || break; sleep 0.2; done
            kill -KILL -- "-$run_pid" 2>/dev/null
            break
        fi
        sleep 0.2
    done
    wait "$run_pid" 2>/dev/null
    run_pid=

    # Ardour 7.3 deadlocks in its own preset load of any JUCE VST3: VST3Plugin::load_preset holds a
    # lock that its restartComponent, which JUCE's setComponentState calls, takes again. Nothing
    # after the preset can be checked: the opening is SKIPPED, unless something failed before.
    local hang_stack
    hang_stack=$(sed -n '/^velmora-gdb: stopped while hanging/,/^#15 /p' "$out")
    if ((timed_out)) && [[ $kind == preset ]] && ! grep -q '^velmora-gdb: crash' "$out" &&
       grep -q 'VST3PI::restartComponent' <<<"$hang_stack" && grep -q 'VST3Plugin::load_preset' <<<"$hang_stack"; then
        timed_out=0
        host_deadlock=1
        notes+=("Ardour deadlocked in its own preset load (VST3Plugin::load_preset -> restartComponent):"
                "the values and lanes after the preset were not checked")
    fi

    local details=()
    if ((timed_out)); then
        details+=("hung: no end within ${limit} s; its last step:" "$(grep '^velmora: ' "$out" | tail -n 1)"
                  "$(sed -n '/^velmora-gdb: stopped while hanging/,/^#15 /p' "$out" | cut -c1-220)")
    fi
    if grep -q '^velmora-gdb: crash' "$out"; then
        details+=("crashed; its last step:" "$(grep '^velmora: ' "$out" | tail -n 1)"
                  "$(sed -n '/^velmora-gdb: crash/,/^#15 /p' "$out" | cut -c1-220)")
    fi
    if grep -q '^velmora-gdb: dirty=1' "$out"; then
        details+=("the untouched session is marked modified; first marked by:"
                  "$(sed -n '/^velmora-gdb: session marked modified/,/^#9 /p' "$out" | sed -n '1,11p' | cut -c1-220)")
    fi
    if [[ $kind == untouched ]] && ! grep -q '^velmora-gdb: dirty=' "$out" && ! grep -q '^velmora-gdb: crash' "$out" && ((!timed_out)); then
        details+=("the modified flag was never read")
    fi
    while IFS= read -r line; do details+=("$line"); done < <(grep -E '^velmora: FAIL|^velmora-gdb: cannot|^Error:' "$out")
    if ((${#details[@]} == 0 && !host_deadlock)) && ! grep -q '^velmora: done' "$out"; then
        details+=("ended early:" "$(tail -n 5 "$out")")
    fi

    # Ardour 7.3 now and then crashes in its own process graph while it loads a session
    # (GraphNode::trigger, on its process thread, seen once in about 180 openings). A crash whose
    # stack holds no frame of the plug-in's, and nothing else wrong, is run once more, with a
    # fresh unit; a second one, or any crash with a frame of the plug-in's, fails.
    local crash_stack
    crash_stack=$(sed -n '/^velmora-gdb: crash/,/^#15 /p' "$out")
    if ((${#details[@]} == 3)) && [[ -n $crash_stack ]] && ((!ardour_crash_retried)) &&
       ! grep -qE 'Velmora|juce::|JUCE|VST3Plugin::|vst_callback|VSTPlugin::' <<<"$crash_stack"; then
        ardour_crash_retried=1
        printf '%-7s %-34s %3d s\n' again "$name" $((SECONDS - started))
        printf '%s\n' "Ardour crashed in its own code, no frame of the plug-in's; the opening is made once more:" \
            "$(cut -c1-220 <<<"$crash_stack")" | sed 's/^/        /'
        return 2
    fi

    if ((${#details[@]})); then
        verdict=FAIL
        failed=1
    elif ((host_deadlock)); then
        verdict=SKIPPED
    else
        verdict=ok
    fi
    count "$label" "$verdict"
    printf '%-7s %-34s %3d s\n' "$verdict" "$name" $((SECONDS - started))
    for line in "${details[@]}" "${notes[@]}"; do printf '%s\n' "$line" | sed 's/^/        /'; done
    # What Ardour did with a control turned on the unit, for the reader.
    grep '^velmora: the lane after the turn' "$out" | sed 's/^velmora: /        /'
    [[ -n ${VELMORA_ARDOUR_VERBOSE:-} ]] && sed 's/^/        | /' "$out"
    return 0
}

echo "Ardour check, $format: $plugin"
start_unit "$work/unit-create.log" || exit 1
run_ardour create create create create
stop_unit
if ! grep -q '^velmora: done' "$work/create.log" || grep -q '^velmora: FAIL' "$work/create.log"; then
    echo "run.sh: no session to reopen" >&2
    exit 1
fi

# One opening against a fresh unit; made once more only after a crash of Ardour's own (see
# run_ardour). Openings that VELMORA_ARDOUR_ONLY leaves out are not made.
open_snapshot() {
    local name=$1 status
    [[ -n ${VELMORA_ARDOUR_ONLY:-} && ! $name =~ $VELMORA_ARDOUR_ONLY ]] && return 0
    start_unit "$work/unit-$name.log" || exit 1
    run_ardour "$@"
    status=$?
    stop_unit
    if ((status == 2)); then
        start_unit "$work/unit-$name-again.log" || exit 1
        run_ardour "$@"
        stop_unit
    fi
}

for mode in touch latch write play; do
    for trial in $(seq "$reopens"); do
        open_snapshot "$mode-untouched-$trial" "$mode untouched" untouched reopen "$mode" untouched
    done
    open_snapshot "$mode-edit" "$mode edit" edit reopen "$mode" edit
done
# The preset where Touch lanes play, and where lanes switched off neither play nor write.
open_snapshot touch-preset "touch preset" preset reopen touch preset
open_snapshot off-preset "off preset" preset reopen touch preset off

# A control turned on the unit while its lane writes, then that session opened again.
for mode in write touch latch; do
    for control in knob switch; do
        for transport in stopped rolling; do
            name=turn-$mode-$control-$transport
            open_snapshot "$name" "$mode turn $control $transport" turn reopen touch turn "$mode" "$control" "$transport" "$name"
            [[ -n ${VELMORA_ARDOUR_ONLY:-} && ! $name =~ $VELMORA_ARDOUR_ONLY ]] && continue
            if [[ -e $work/session/$name.ardour ]]; then
                open_snapshot "$name-reopened" "$mode turned $control $transport, reopened" untouched reopen "$name" untouched
            else
                count "$mode turned $control $transport, reopened" "not run"
                printf '%-7s %-34s       (the turn saved no session)\n' "not run" "$name-reopened"
            fi
        done
    done
done

# The plug-in restored as it is made, and an edit right after that restore.
for delay in 0 100 300 700; do
    open_snapshot "insert-edit-${delay}ms" "insert, edit at $delay ms" insert insert "$delay"
done

echo "Summary, $format (case: openings that passed / failed / skipped / not run):"
for label in "${labels[@]}"; do
    printf '  %-40s %d ok, %d failed, %d skipped, %d not run\n' "$label" "${tally["$label ok"]}" "${tally["$label FAIL"]}" \
        "${tally["$label SKIPPED"]}" "${tally["$label not run"]}"
done
exit $failed

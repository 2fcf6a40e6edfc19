#!/usr/bin/env bash
# Replays the seed corpus through every fuzz target, then fuzzes each target on its own core.
#   tools/fuzz/run.sh <build folder> [-max_total_time=30 | -runs=10000000 | other libFuzzer options]
# Fails when any target crashes, leaks or reports an error. Inputs found on the way stay in
# <build folder>/fuzz-work; a crash input lands in <build folder>/fuzz-artifacts.
set -uo pipefail
cd "$(dirname "$0")/../.."

build=${1:?usage: tools/fuzz/run.sh <build folder> [libFuzzer options]}
shift
options=("$@")
((${#options[@]})) || options=(-max_total_time=30)

bin="$build/tools/fuzz"
work="$build/fuzz-work"
artifacts="$build/fuzz-artifacts"
mkdir -p "$work" "$artifacts"

targets=()
for seeds in tools/fuzz/corpus/*/; do
    targets+=("$(basename "$seeds")")
done

status=0

for t in "${targets[@]}"; do
    if ! "$bin/fuzz_$t" -runs=0 "tools/fuzz/corpus/$t" >"$work/$t.replay.log" 2>&1; then
        echo "fuzz $t: the seed corpus fails (see $work/$t.replay.log)"
        status=1
    fi
done

pids=()
for t in "${targets[@]}"; do
    mkdir -p "$work/$t"
    # New inputs go into the work folder: the committed seeds stay as they are.
    # A single input that takes seconds is a hang: reported like a crash.
    "$bin/fuzz_$t" -timeout=10 "${options[@]}" -print_final_stats=1 -artifact_prefix="$artifacts/$t-" \
        "$work/$t" "tools/fuzz/corpus/$t" >"$work/$t.log" 2>&1 &
    pids+=($!)
done

for i in "${!targets[@]}"; do
    t=${targets[$i]}
    if wait "${pids[$i]}"; then result=ok; else result=FAILED; status=1; fi
    runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$work/$t.log" | tail -n1)
    echo "fuzz $t: $result, ${runs:-?} executions (log: $work/$t.log)"
done

exit $status

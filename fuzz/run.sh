#!/bin/bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs them.
#   fuzz/run.sh [--short] [--runs N] [--time SECONDS] [--jobs J] [--seed S] [TARGET...]
# --short      a few seconds per target (OREHOUND_FUZZ_SECONDS, default 5),
#              reading the committed corpus fuzz/corpus/TARGET/ and keeping
#              new finds in a scratch directory (CI).
# --runs N     stop each target after N executions (a time limit still
#              applies: --time, default one hour).
# --time S     stop each target after S seconds (default 300 without --runs).
# --jobs J     targets run side by side (default: 4 with --short, else 1).
# --seed S     libFuzzer's random seed, for a run that can be repeated.
# Without --short, the finds are merged (-merge=1) with the committed corpus
# into a minimal set that keeps every feature reached, which replaces
# fuzz/corpus/TARGET/. fuzz/dict/NAME.dict is the dictionary of fuzz_NAME.
# Crashes are written to fuzz/artifacts/, each target's log to
# build-fuzz/logs/TARGET.log; a line per target sums up the run.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OREHOUND_FUZZ_BUILD:-$root/build-fuzz}
short=0
runs=
seconds=
jobs=
seed=
while [ $# -gt 0 ]; do
    case "$1" in
    --short) short=1 ;;
    --runs) runs=$2; shift ;;
    --time) seconds=$2; shift ;;
    --jobs) jobs=$2; shift ;;
    --seed) seed=$2; shift ;;
    --) shift; break ;;
    -*) echo "usage: fuzz/run.sh [--short] [--runs N] [--time SECONDS] [--jobs J] [--seed S] [TARGET...]" >&2
        exit 2 ;;
    *) break ;;
    esac
    shift
done
if [ $short -eq 1 ]; then
    seconds=${seconds:-${OREHOUND_FUZZ_SECONDS:-5}}
    jobs=${jobs:-4}
elif [ -n "$runs" ]; then
    seconds=${seconds:-3600}
else
    seconds=${seconds:-300}
fi
jobs=${jobs:-1}

(cd "$root" && cmake --preset fuzz -B "$build" >/dev/null)
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$root"/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$root/fuzz/artifacts" "$build/logs"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# Fuzzes one target; its exit status is the fuzzer's (or the merge's).
fuzz_one() {
    local t=$1 corpus="$root/fuzz/corpus/$1" new="$scratch/$1" log="$build/logs/$1.log"
    local args=(-max_total_time="$seconds" -timeout=25 -print_final_stats=1
        -artifact_prefix="$root/fuzz/artifacts/$t-")
    local dict="$root/fuzz/dict/${t#fuzz_}.dict"
    [ -f "$dict" ] && args+=(-dict="$dict")
    [ -n "$runs" ] && args+=(-runs="$runs")
    [ -n "$seed" ] && args+=(-seed="$seed")
    mkdir -p "$corpus" "$new"
    # close_fd_mask=2: the program's own error lines would drown the
    # fuzzer's report; libFuzzer keeps writing its own.
    local rc=0
    "$build/fuzz/$t" "${args[@]}" -close_fd_mask=2 "$new" "$corpus" >"$log" 2>&1 || rc=1
    [ $short -eq 1 ] && return $rc
    # The committed corpus becomes the smallest set of inputs, old and
    # new, that reaches every feature either reached (also after a
    # finding, whose input is kept in fuzz/artifacts/).
    local merged="$scratch/$t.merged"
    mkdir -p "$merged"
    "$build/fuzz/$t" -merge=1 -close_fd_mask=2 "$merged" "$corpus" "$new" >"$log.merge" 2>&1 || return 1
    find "$corpus" -type f -delete
    cp "$merged"/* "$corpus"/
    return $rc
}

# One line per target: executions, seconds, the last coverage figures,
# the corpus size.
summary() {
    local t=$1 log="$build/logs/$1.log" ran cov
    ran=$(grep -E '^Done [0-9]+ runs' "$log" | tail -n 1 | sed -E 's/Done ([0-9]+) runs in ([0-9]+).*/\1 runs, \2 s/')
    cov=$(grep -E '^#[0-9]+.*cov: ' "$log" | tail -n 1 | grep -oE 'cov: [0-9]+ ft: [0-9]+')
    echo "$t: ${ran:-?}, ${cov:-cov: ?}, corpus $(find "$root/fuzz/corpus/$t" -type f | wc -l) files"
}

status=0
declare -A running=()  # process id -> target
finish() {  # waits for any running target
    local pid
    wait -n -p pid "${!running[@]}" && rc=0 || rc=$?
    local t=${running[$pid]}
    unset "running[$pid]"
    if [ $rc -ne 0 ]; then
        status=1
        echo "== $t FAILED; its log:"
        cat "$build/logs/$t.log"
    fi
    summary "$t"
}
echo "== ${#targets[@]} targets, ${runs:+$runs runs or }$seconds s each, $jobs at a time${seed:+, seed $seed}"
for t in "${targets[@]}"; do
    [ ${#running[@]} -ge "$jobs" ] && finish
    fuzz_one "$t" &
    running[$!]=$t
done
while [ ${#running[@]} -gt 0 ]; do
    finish
done
exit $status

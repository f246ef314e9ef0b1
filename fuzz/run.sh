#!/bin/bash
# Builds the libFuzzer targets with clang (AddressSanitizer and
# UndefinedBehaviorSanitizer on) in build-fuzz/ and runs each of them.
#   fuzz/run.sh [--short] [TARGET...]
# --short: a few seconds per target, reading the committed corpus
# fuzz/corpus/TARGET/ and keeping new finds in a scratch directory (CI).
# Otherwise five minutes per target, adding new finds to the corpus.
# Crashes are written to fuzz/artifacts/.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=${OREHOUND_FUZZ_BUILD:-$root/build-fuzz}
seconds=300
short=0
if [ "${1:-}" = "--short" ]; then
    seconds=${OREHOUND_FUZZ_SECONDS:-5}
    short=1
    shift
fi

CC=clang CXX=clang++ cmake -S "$root" -B "$build" -DOREHOUND_FUZZ=ON -DOREHOUND_TESTS=OFF \
    -DOREHOUND_BENCH=OFF -DOREHOUND_SANITIZE=address,undefined -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
targets=("$@")
if [ ${#targets[@]} -eq 0 ]; then
    for src in "$root"/fuzz/fuzz_*.cpp; do
        targets+=("$(basename "$src" .cpp)")
    done
fi
cmake --build "$build" -j "$(nproc)" --target "${targets[@]}"

mkdir -p "$root/fuzz/artifacts"
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT
status=0
for t in "${targets[@]}"; do
    corpus="$root/fuzz/corpus/$t"
    mkdir -p "$corpus"
    if [ $short -eq 1 ]; then
        dirs=("$scratch/$t" "$corpus")
        mkdir -p "$scratch/$t"
    else
        dirs=("$corpus")
    fi
    echo "== $t ($seconds s)"
    # close_fd_mask=2: the program's own error lines would drown the
    # fuzzer's report; libFuzzer keeps writing its own.
    if ! "$build/fuzz/$t" -max_total_time="$seconds" -close_fd_mask=2 \
            -artifact_prefix="$root/fuzz/artifacts/$t-" "${dirs[@]}" >"$scratch/$t.log" 2>&1; then
        status=1
        cat "$scratch/$t.log"
    else
        tail -n 3 "$scratch/$t.log"
    fi
done
exit $status

#!/bin/bash
# Installs what the tests need, builds the project three ways and runs the
# whole suite: every test (unit and integration, the latter driving the
# sanitized houndd) under AddressSanitizer + UndefinedBehaviorSanitizer and
# under ThreadSanitizer, short fuzz runs, then every test on the normal
# build, whose ctest summary ends the output.
set -euo pipefail
. "$(dirname "$0")/common.sh"

packages="$BUILD_PACKAGES libgtest-dev libbenchmark-dev libssl-dev libsodium-dev clang libclang-rt-dev python3 nodejs npm"
for f in "$ROOT"/tests/setup/*.apt; do
    [ -e "$f" ] && packages="$packages $(grep -v '^#' "$f" | tr '\n' ' ')"
done
apt_install $packages
for s in "$ROOT"/tests/setup/*.sh; do
    [ -e "$s" ] && bash "$s"
done

# ctest in a sanitizer build. Reports go to files, so that one from a
# houndd that an integration test ends with SIGKILL (or that a test only
# reads for some lines) still fails the run.
sanitized_ctest() {  # DIR [ctest args...]
    local dir="$1"; shift
    local logs="$dir/sanitizer-logs"
    rm -rf "$logs"
    mkdir -p "$logs"
    local ok=0
    # allocator_may_return_null: houndd handles a failed allocation (an
    # unobtainable scrypt scratchpad is a tested case), so the sanitizer
    # allocators must fail the way malloc does instead of aborting.
    # OREHOUND_TEST_SCRAPE: every mining houndd the integration tests run
    # also serves its monitoring endpoint, scraped once a second, so the
    # sanitizers see the endpoint's thread beside the miners and sources.
    (cd "$dir" &&
        OREHOUND_TEST_SCRAPE=1 \
        ASAN_OPTIONS="log_path=$logs/asan:detect_leaks=1:allocator_may_return_null=1" \
        UBSAN_OPTIONS="log_path=$logs/ubsan:print_stacktrace=1" \
        TSAN_OPTIONS="log_path=$logs/tsan:second_deadlock_stack=1:allocator_may_return_null=1:suppressions=$ROOT/tests/tsan.supp" \
        ctest --output-on-failure --no-tests=error -j "$JOBS" "$@") || ok=1
    if compgen -G "$logs/*" >/dev/null; then
        echo "sanitizer reports:"
        cat "$logs"/*
        # A failed allocation that houndd handles (the unobtainable scrypt
        # scratchpad) leaves only a "failed to allocate" warning, and a
        # thread that ends while the leak check stops the process leaves a
        # "not suspended" notice (a real leak still prints its own report);
        # anything else the runtimes write is a finding.
        if grep -v -h -E "WARNING: AddressSanitizer failed to allocate|Running thread [0-9]+ was not suspended|^\s*$" \
                "$logs"/* | grep -q .; then
            ok=1
        fi
    fi
    return $ok
}

status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit and integration tests"
# Optimised (asserts stay on: the release flags carry no -DNDEBUG): an
# unoptimised build hashes a hundred times slower, too slow for the
# integration tests to see shares within their bounds.
build_preset asan
sanitized_ctest "$ROOT/build-asan" -L "unit|integration" || status=1

echo "== ThreadSanitizer: unit and integration tests"
build_preset tsan
sanitized_ctest "$ROOT/build-tsan" -L "unit|integration" || status=1

if [ -x "$ROOT/fuzz/run.sh" ]; then
    echo "== fuzz targets (short runs)"
    "$ROOT/fuzz/run.sh" --short || status=1
fi

echo "== full suite"
build_preset full
cd "$ROOT/build-full"
if [ $status -ne 0 ]; then
    echo "sanitizer or fuzz runs failed (see above)"
fi
ctest --output-on-failure --no-tests=error -j "$JOBS" && [ $status -eq 0 ]

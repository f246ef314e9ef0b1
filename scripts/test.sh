#!/bin/bash
# Installs what the tests need, builds the project three ways and runs the
# whole suite: unit tests under AddressSanitizer + UndefinedBehaviorSanitizer,
# thread tests under ThreadSanitizer, short fuzz runs, then every test
# (unit and integration) on the normal build, whose ctest summary ends the
# output.
set -euo pipefail
. "$(dirname "$0")/common.sh"

packages="$BUILD_PACKAGES libgtest-dev libbenchmark-dev libssl-dev libsodium-dev clang python3 nodejs npm"
for f in "$ROOT"/tests/setup/*.apt; do
    [ -e "$f" ] && packages="$packages $(grep -v '^#' "$f" | tr '\n' ' ')"
done
apt_install $packages
for s in "$ROOT"/tests/setup/*.sh; do
    [ -e "$s" ] && bash "$s"
done

status=0
echo "== AddressSanitizer + UndefinedBehaviorSanitizer: unit tests"
build_tree "$ROOT/build-asan" -DCMAKE_BUILD_TYPE=Debug -DOREHOUND_SANITIZE=address,undefined -DOREHOUND_BENCH=OFF
(cd "$ROOT/build-asan" && ctest -L unit --output-on-failure -j "$JOBS") || status=1

echo "== ThreadSanitizer: thread tests"
build_tree "$ROOT/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOREHOUND_SANITIZE=thread -DOREHOUND_BENCH=OFF
(cd "$ROOT/build-tsan" && ctest -L threads --output-on-failure -j "$JOBS") || status=1

if [ -x "$ROOT/fuzz/run.sh" ]; then
    echo "== fuzz targets (short runs)"
    "$ROOT/fuzz/run.sh" --short || status=1
fi

echo "== full suite"
build_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
cd "$ROOT/build"
if [ $status -ne 0 ]; then
    echo "sanitizer or fuzz runs failed (see above)"
fi
ctest --output-on-failure -j "$JOBS" && [ $status -eq 0 ]

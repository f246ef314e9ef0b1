#!/bin/bash
# Installs what houndd needs, builds it and runs the offline benchmark.
# Extra arguments go to houndd (default: a short SHA-256d and scrypt run).
set -euo pipefail
. "$(dirname "$0")/common.sh"
apt_install $BUILD_PACKAGES
build_tree "$ROOT/build" -DCMAKE_BUILD_TYPE=Release -DOREHOUND_TESTS=OFF -DOREHOUND_BENCH=OFF
if [ $# -gt 0 ]; then
    exec "$ROOT/build/houndd" --benchmark "$@"
fi
echo "== houndd --benchmark -a sha256d (10 s)"
timeout -s INT 10 "$ROOT/build/houndd" --benchmark -a sha256d || true
echo "== houndd --benchmark -a scrypt (10 s)"
timeout -s INT 10 "$ROOT/build/houndd" --benchmark -a scrypt || true

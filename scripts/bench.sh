#!/bin/bash
# Installs what houndd needs, builds it and runs the offline benchmark.
# Extra arguments go to houndd, which then runs until interrupted; without
# them each algorithm runs for 20 seconds.
set -euo pipefail
. "$(dirname "$0")/common.sh"
apt_install $BUILD_PACKAGES
build_preset release
if [ $# -gt 0 ]; then
    exec "$ROOT/build/houndd" --benchmark "$@"
fi
for algo in sha256d scrypt; do
    echo "== houndd --benchmark -a $algo (20 s)"
    timeout -s INT 20 "$ROOT/build/houndd" --benchmark -a "$algo" || true
done

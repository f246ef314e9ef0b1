#!/bin/bash
# Installs the pinned bcoin regtest node used by the integration tests
# (tests/servers/bcoin). Idempotent: does nothing when node_modules was
# installed from the current lock file.
set -euo pipefail
cd "$(dirname "$0")/../servers/bcoin"
stamp=node_modules/.installed-from-lock
if [ -d node_modules/bcoin ] && cmp -s package-lock.json "$stamp"; then
    exit 0
fi
# --ignore-scripts: the native add-ons of bcoin's dependencies do not build
# on current Node.js; leveldown is overridden to a version with prebuilt
# N-API binaries and the rest run as JavaScript (NODE_BACKEND=js).
npm ci --ignore-scripts --no-audit --no-fund
cp package-lock.json "$stamp"

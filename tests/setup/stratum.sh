#!/bin/bash
# Installs the pinned foundation-stratum pool server used by the Stratum
# integration tests (tests/servers/pool). Idempotent and quick when
# node_modules was installed from the current lock file and its two native
# modules are built.
set -euo pipefail
cd "$(dirname "$0")/../servers/pool"
stamp=node_modules/.installed-from-lock
hashing=node_modules/foundation-multi-hashing
bignum=node_modules/bignum
if [ -d node_modules/foundation-stratum ] && cmp -s package-lock.json "$stamp" &&
   [ -f $hashing/build/Release/multihashing.node ] && [ -f $bignum/build/Release/bignum.node ]; then
    exit 0
fi
# The install scripts would fetch Node's headers (no network for that
# here); the native modules are built below against the installed ones.
npm ci --ignore-scripts --no-audit --no-fund
# The node-gyp that comes with npm (its place differs between Node.js
# builds and Debian's packaging).
gyp=""
for g in "$(npm root -g)/npm/node_modules/node-gyp/bin/node-gyp.js" \
         /usr/share/nodejs/npm/node_modules/node-gyp/bin/node-gyp.js \
         /usr/share/nodejs/node-gyp/bin/node-gyp.js; do
    if [ -f "$g" ]; then gyp=$g; break; fi
done
if [ -z "$gyp" ]; then
    echo "stratum.sh: node-gyp not found" >&2
    exit 1
fi
jobs="$(nproc 2>/dev/null || echo 2)"
# Its binding forces an older C++ standard, which Node 20's headers refuse.
(cd $hashing && CXXFLAGS=-std=gnu++17 node "$gyp" rebuild --nodedir=/usr --jobs="$jobs")
(cd $bignum && node "$gyp" rebuild --nodedir=/usr --jobs="$jobs")
cp package-lock.json "$stamp"

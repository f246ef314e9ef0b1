#!/bin/sh
# Runs a bcoin regtest node in the foreground, reachable only on 127.0.0.1.
#   start.sh DATADIR PORT API_KEY [COINBASE_ADDRESS]
# The node's process id is written to DATADIR/bcoin.pid; stop.sh DATADIR
# ends it. Install the node first with tests/setup/bcoin.sh.
set -eu
here=$(cd "$(dirname "$0")" && pwd)
datadir=$1 port=$2 key=$3
address=${4:-RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr}
mkdir -p "$datadir"
echo $$ > "$datadir/bcoin.pid"
# The hashing modules' native add-ons are not built (--ignore-scripts):
# NODE_BACKEND=js selects their JavaScript code.
NODE_BACKEND=js exec node "$here/node_modules/bcoin/bin/node" --network=regtest \
    --prefix="$datadir" --memory=true --http-host=127.0.0.1 --http-port="$port" \
    --api-key="$key" --listen=false --host=127.0.0.1 --seeds=, --no-wallet \
    --workers=false --log-file=false --coinbase-address="$address"

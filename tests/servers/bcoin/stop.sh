#!/bin/sh
# Ends the node started by start.sh DATADIR.
set -eu
pidfile=$1/bcoin.pid
[ -f "$pidfile" ] || exit 0
pid=$(cat "$pidfile")
kill -TERM "$pid" 2>/dev/null || true
i=0
while kill -0 "$pid" 2>/dev/null && [ $i -lt 50 ]; do sleep 0.1; i=$((i + 1)); done
kill -KILL "$pid" 2>/dev/null || true
rm -f "$pidfile"

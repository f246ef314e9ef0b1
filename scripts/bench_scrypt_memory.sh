#!/bin/bash
# scrypt at a large N under a memory limit: houndd must hash with as many
# lanes per thread as the memory holds (fewer, or one) instead of ending
# with "scrypt buffer allocation failed". Runs the benchmark under an
# address-space limit (ulimit -v) and, where systemd can make a scope or a
# writable cgroup directory is given, under a cgroup memory limit; prints
# the line on the lanes, the last total and the peak resident memory of
# each, and exits 1 when one of them failed.
set -euo pipefail
. "$(dirname "$0")/common.sh"

usage() {
    cat <<USAGE
usage: $0 [options]
  --houndd PATH      the binary (default: build/houndd, built with the release preset)
  --n N              scrypt N (default 1048576)
  --threads T        miner threads (default: the processors, $JOBS)
  --limit-mib M      the memory limit (default 4096)
  --seconds S        length of each run (default 20)
  --cgroup DIR       a writable cgroup directory (v2 memory.max or v1
                     memory.limit_in_bytes) to run the cgroup case in,
                     when systemd-run cannot make a scope
USAGE
}

HOUNDD="" N=1048576 THREADS="$JOBS" LIMIT_MIB=4096 SECONDS_RUN=20 CGROUP=""
while [ $# -gt 0 ]; do
    case "$1" in
        --houndd) HOUNDD="$2"; shift 2 ;;
        --n) N="$2"; shift 2 ;;
        --threads) THREADS="$2"; shift 2 ;;
        --limit-mib) LIMIT_MIB="$2"; shift 2 ;;
        --seconds) SECONDS_RUN="$2"; shift 2 ;;
        --cgroup) CGROUP="$2"; shift 2 ;;
        -h|--help) usage; exit 0 ;;
        *) usage >&2; exit 2 ;;
    esac
done
if [ -z "$HOUNDD" ]; then
    apt_install $BUILD_PACKAGES
    build_preset release
    HOUNDD="$ROOT/build/houndd"
fi

LOG="$(mktemp)"
trap 'rm -f "$LOG"' EXIT
FAILED=0
ARGS=(--benchmark -q -a "scrypt:$N" -t "$THREADS")

# run NAME COMMAND...: the benchmark for SECONDS_RUN, then its verdict.
run() {
    local name="$1"; shift
    local peak="" status=0
    : >"$LOG"
    if [ -x /usr/bin/time ]; then
        /usr/bin/time -f "peak %M KiB" -a -o "$LOG" timeout -s INT "$SECONDS_RUN" "$@" >>"$LOG" 2>&1 || status=$?
        peak="$(grep -o 'peak [0-9]* KiB' "$LOG" | tail -1 || true)"
    else
        timeout -s INT "$SECONDS_RUN" "$@" >>"$LOG" 2>&1 || status=$?
    fi
    echo "== $name: houndd ${ARGS[*]}"
    grep -E "free memory|no memory for|allocation failed" "$LOG" || echo "(no line on the lanes: the fastest engine fits)"
    local total
    total="$(grep -E "Total: " "$LOG" | tail -1 || true)"
    echo "${total:-(no total)}${peak:+, $peak}"
    if grep -q "scrypt buffer allocation failed" "$LOG" || [ -z "$total" ]; then
        echo "FAILED (exit status $status)"; tail -5 "$LOG"; FAILED=1
    else
        echo "ok: mined"
    fi
}

run "ulimit -v $LIMIT_MIB MiB" bash -c 'ulimit -v "$1"; shift; exec "$@"' _ $((LIMIT_MIB * 1024)) "$HOUNDD" "${ARGS[@]}"

if [ -d /run/systemd/system ] && command -v systemd-run >/dev/null; then
    run "cgroup MemoryMax=${LIMIT_MIB}M" systemd-run --scope -q -p "MemoryMax=${LIMIT_MIB}M" -p MemorySwapMax=0 \
        "$HOUNDD" "${ARGS[@]}"
elif [ -n "$CGROUP" ]; then
    if [ -e "$CGROUP/memory.max" ]; then
        echo $((LIMIT_MIB << 20)) >"$CGROUP/memory.max"
    else
        echo $((LIMIT_MIB << 20)) >"$CGROUP/memory.limit_in_bytes"
    fi
    run "cgroup $CGROUP, ${LIMIT_MIB} MiB" bash -c 'echo $$ >"$1/cgroup.procs"; shift; exec "$@"' _ "$CGROUP" \
        "$HOUNDD" "${ARGS[@]}"
else
    echo "== cgroup case skipped: no systemd to make a scope and no --cgroup directory"
fi
exit $FAILED

#!/bin/bash
# Hash rate against thread count: builds a Release tree (build-bench),
# runs bench_threads (every engine at 1..nproc threads), bench_hash's
# machine ceiling (a register-only SIMD loop) and `houndd --benchmark -t N`
# (the engines houndd picks) for each count, writes one JSON file with the
# raw results and plots it.
#
#   scripts/bench_threads.sh            the full run for docs/ (12-15 minutes on 15 CPUs)
#   scripts/bench_threads.sh --quick    seconds per step, to try the script
#
# Options:
#   --quick              short times; the result is marked provisional
#   --min-time S         Google Benchmark minimum time per case (default 0.3)
#   --repetitions N      Google Benchmark repetitions, the median is plotted
#                        (default 3)
#   --houndd-seconds S   length of each houndd run (default 15)
#   --scantime S         houndd -s, the renewal period of its work (default 3)
#   --threads "LIST"     thread counts, e.g. "1 2 4 8 15" (default 1..nproc)
#   --out FILE           the JSON (default docs/benchmark-threads.json)
#   --png FILE           the plot (default docs/benchmark-threads.png)
#   --no-plot            do not plot (no matplotlib needed)
#
# Measure on a quiet machine: anything else running takes processors
# from the higher thread counts. The script warns when the machine is busy
# and records the load in the JSON.
set -euo pipefail
. "$(dirname "$0")/common.sh"

MIN_TIME=0.3
REPETITIONS=3
HOUNDD_SECONDS=15
SCANTIME=3
THREADS=""
OUT="$ROOT/docs/benchmark-threads.json"
PNG="$ROOT/docs/benchmark-threads.png"
PLOT=1
QUICK=0
# Above this share of busy processor time (in %, sampled over 2 s while
# this script is idle) the machine counts as busy; so it does when, before
# the script's own build, the one-minute load average is above LOAD_LIMIT.
# (Later the load average mostly shows the script's own build and runs.)
BUSY_LIMIT="${BENCH_BUSY_LIMIT:-5}"
LOAD_LIMIT="${BENCH_LOAD_LIMIT:-1}"

while [ $# -gt 0 ]; do
    case "$1" in
        --quick) QUICK=1; MIN_TIME=0.01; REPETITIONS=1; HOUNDD_SECONDS=5; SCANTIME=1 ;;
        --min-time) MIN_TIME="$2"; shift ;;
        --repetitions) REPETITIONS="$2"; shift ;;
        --houndd-seconds) HOUNDD_SECONDS="$2"; shift ;;
        --scantime) SCANTIME="$2"; shift ;;
        --threads) THREADS="$2"; shift ;;
        --out) OUT="$2"; shift ;;
        --png) PNG="$2"; shift ;;
        --no-plot) PLOT=0 ;;
        -h|--help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
        *) echo "unknown option: $1 (try --help)" >&2; exit 1 ;;
    esac
    shift
done

NPROC="$(nproc)"
if [ -z "$THREADS" ]; then
    THREADS="$(seq -s ' ' 1 "$NPROC")"
fi

# Share of processor time (%) spent by anyone over two seconds.
busy_percent() {
    local a b
    a=($(head -1 /proc/stat))
    sleep 2
    b=($(head -1 /proc/stat))
    local total=0 idle i
    for i in 1 2 3 4 5 6 7 8; do
        total=$((total + b[i] - a[i]))
    done
    idle=$((b[4] - a[4] + b[5] - a[5]))
    [ "$total" -gt 0 ] || { echo 0; return; }
    echo $(( (100 * (total - idle) + total / 2) / total ))
}

LOAD_WARNINGS=0
check_quiet() {  # check_quiet WHEN [loadavg]: with "loadavg", judge the load average too
    local load busy high=0
    load="$(cut -d' ' -f1-3 /proc/loadavg)"
    busy="$(busy_percent)"
    echo "== machine load $1: load average $load, ${busy}% of $NPROC processors busy"
    if [ "$busy" -gt "$BUSY_LIMIT" ]; then high=1; fi
    if [ "${2:-}" = loadavg ] && awk -v l="${load%% *}" -v m="$LOAD_LIMIT" 'BEGIN { exit !(l > m) }'; then
        high=1
    fi
    if [ "$high" -eq 1 ]; then
        LOAD_WARNINGS=$((LOAD_WARNINGS + 1))
        cat >&2 <<EOF

  ***************************************************************************
  WARNING: the machine is busy $1 (${busy}% of $NPROC processors in use,
  load average $load). Other work takes processors from the benchmark:
  the rates, above all at high thread counts, will be low and uneven.
  Figures for docs/ must come from a quiet machine.
  ***************************************************************************

EOF
    fi
    echo "$1 $load $busy" >>"$WORK/load"
}

WORK="$(mktemp -d)"
trap 'rm -rf "$WORK"' EXIT
: >"$WORK/load"

check_quiet "before the build" loadavg

packages="$BUILD_PACKAGES libbenchmark-dev libssl-dev libsodium-dev python3"
[ "$PLOT" -eq 1 ] && packages="$packages python3-matplotlib"
apt_install $packages

BUILD="$ROOT/build-bench"
cmake -S "$ROOT" -B "$BUILD" -DCMAKE_BUILD_TYPE=Release -DBUILD_TESTING=OFF -DOREHOUND_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "$JOBS"
if [ ! -x "$BUILD/bench/bench_threads" ]; then
    echo "bench_threads was not built (is Google Benchmark installed?)" >&2
    exit 1
fi

check_quiet "before the measurement"

echo "== bench_threads, threads: $THREADS, minimum time $MIN_TIME s per case, $REPETITIONS repetitions"
OREHOUND_BENCH_THREADS="$THREADS" "$BUILD/bench/bench_threads" \
    --benchmark_min_time="$MIN_TIME" --benchmark_repetitions="$REPETITIONS" \
    --benchmark_out="$WORK/bench_threads.json" --benchmark_out_format=json

# The machine's own ceiling for all-thread scaling: bench_hash's
# register-only SIMD loop, which shares nothing between threads.
echo "== bench_hash ceiling (register-only SIMD loop), minimum time $MIN_TIME s per case"
echo '{}' >"$WORK/ceiling.json"
if "$BUILD/bench/bench_hash" --benchmark_list_tests | grep -q '^ceiling/simd-loop'; then
    "$BUILD/bench/bench_hash" --benchmark_filter='^ceiling/simd-loop' --benchmark_min_time="$MIN_TIME" \
        --benchmark_repetitions="$REPETITIONS" \
        --benchmark_out="$WORK/ceiling.json" --benchmark_out_format=json
fi

: >"$WORK/houndd"
for algo in sha256d scrypt; do
    for t in $THREADS; do
        echo "== houndd --benchmark -a $algo -t $t -s $SCANTIME -q -D, $HOUNDD_SECONDS s"
        timeout -s INT "$HOUNDD_SECONDS" "$BUILD/houndd" --benchmark -a "$algo" -t "$t" \
            -s "$SCANTIME" -q -D 2>"$WORK/log" || true
        grep -E "DEBUG: hash engines|Total:" "$WORK/log" | tail -n 3
        # One record per run: algorithm, threads, then the log.
        printf '%s\t%s\t' "$algo" "$t" >>"$WORK/houndd"
        python3 -c 'import json,sys; print(json.dumps(open(sys.argv[1]).read()))' "$WORK/log" >>"$WORK/houndd"
    done
done

check_quiet "after the measurement"

mkdir -p "$(dirname "$OUT")"
python3 - "$WORK" "$OUT" "$QUICK" "$MIN_TIME" "$REPETITIONS" "$HOUNDD_SECONDS" "$SCANTIME" "$LOAD_WARNINGS" \
    "$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)" <<'EOF'
import json, re, statistics, sys, time, platform

work, out, quick, min_time, reps, secs, scantime, warnings, commit = sys.argv[1:]
gbench = json.load(open(work + "/bench_threads.json"))
ceiling = json.load(open(work + "/ceiling.json"))

runs = []
for line in open(work + "/houndd"):
    algo, threads, log = line.rstrip("\n").split("\t", 2)
    log = json.loads(log)
    totals = [float(v) for v in re.findall(r"\] Total: (\S+) khash/s", log)]
    m = re.search(r"DEBUG: hash engines (\S+) and (\S+)", log)
    engine = (m.group(1) if algo == "sha256d" else m.group(2)) if m else None
    # The first total includes the first, short scans of every thread;
    # the median of the others is the figure.
    steady = totals[1:] if len(totals) > 1 else totals
    runs.append({
        "algorithm": algo,
        "threads": int(threads),
        "engine": engine,
        "totals_khash_per_second": totals,
        "khash_per_second": statistics.median(steady) if steady else None,
    })

load = []
for line in open(work + "/load"):
    parts = line.split()
    busy = int(parts[-1])
    load.append({"when": " ".join(parts[:-4]), "loadavg": [float(x) for x in parts[-4:-1]],
                 "busy_percent": busy})

cpu = "unknown"
try:
    for line in open("/proc/cpuinfo"):
        if line.startswith("model name"):
            cpu = line.split(":", 1)[1].strip()
            break
except OSError:
    pass

result = {
    "context": {
        "date": time.strftime("%Y-%m-%d %H:%M:%S UTC", time.gmtime()),
        "commit": commit,
        "cpu": cpu,
        "processors": gbench.get("context", {}).get("num_cpus"),
        "kernel": platform.release(),
        "provisional": quick == "1",
        "quiet": warnings == "0",
        "load": load,
        "bench_threads_min_time": float(min_time),
        "bench_threads_repetitions": int(reps),
        "houndd_seconds": int(secs),
        "houndd_scantime": int(scantime),
    },
    "bench_threads": gbench,
    "ceiling": ceiling,
    "houndd": runs,
}
with open(out, "w") as f:
    json.dump(result, f, indent=1)
    f.write("\n")
print("wrote " + out)
EOF

if [ "$PLOT" -eq 1 ]; then
    # Debian's matplotlib belongs to the system's python3, which another
    # python3 earlier in PATH (a virtual environment) may not see.
    plot_python=python3
    if ! python3 -c 'import matplotlib' 2>/dev/null && [ -x /usr/bin/python3 ]; then
        plot_python=/usr/bin/python3
    fi
    "$plot_python" "$ROOT/scripts/plot_bench.py" "$OUT" -o "$PNG" --table
fi
if [ "$LOAD_WARNINGS" -gt 0 ]; then
    echo "WARNING: the machine was busy during this run (see above); the figures are not fit for docs/." >&2
fi

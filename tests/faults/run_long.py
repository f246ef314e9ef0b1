#!/usr/bin/env python3
"""The long form of the fault suite: runs the fault scenarios of
tests/integration/test_faults_*.py again and again with longer faults and
longer mining between them (--scale), the stalled server included, until
--minutes have passed, then the Stratum soak for --soak-minutes (0 skips
it). Every run prints its own table of figures; the summary at the end
lists each run's outcome.

  tests/faults/run_long.py --houndd build/houndd [--minutes 30] [--scale 4]
                           [--soak-minutes 10] [--threads N]"""
import argparse
import os
import subprocess
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
INTEGRATION = os.path.normpath(os.path.join(HERE, "..", "integration"))
SCENARIOS = [
    ("test_faults_stratum.py", []),
    ("test_faults_http.py", ["--stall"]),
    ("test_faults_silence.py", None),  # fixed length: the 120-second rule
]


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--houndd", required=True)
    ap.add_argument("--minutes", type=float, default=30)
    ap.add_argument("--scale", type=float, default=4)
    ap.add_argument("--soak-minutes", type=float, default=10)
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 2)
    args = ap.parse_args()
    houndd = os.path.abspath(args.houndd)
    deadline = time.monotonic() + args.minutes * 60
    results = []
    rounds = 0
    while time.monotonic() < deadline:
        rounds += 1
        for script, extra in SCENARIOS:
            if time.monotonic() >= deadline:
                break
            argv = [sys.executable, os.path.join(INTEGRATION, script), "--houndd", houndd]
            if extra is not None:
                argv += ["--scale", str(args.scale)] + extra
            print("== round %d: %s" % (rounds, " ".join(argv[1:])), flush=True)
            t0 = time.monotonic()
            # Each scenario bounds its own waits; this bound is a backstop.
            try:
                code = subprocess.run(argv, cwd=INTEGRATION, timeout=3600).returncode
            except subprocess.TimeoutExpired:
                code = "timeout"
            results.append((rounds, script, code, time.monotonic() - t0))
    if args.soak_minutes > 0:
        argv = [sys.executable, os.path.join(HERE, "soak.py"), "--houndd", houndd,
                "--minutes", str(args.soak_minutes), "--threads", str(args.threads)]
        print("== soak: " + " ".join(argv[1:]), flush=True)
        t0 = time.monotonic()
        code = subprocess.run(argv, timeout=args.soak_minutes * 60 + 600).returncode
        results.append((0, "soak.py", code, time.monotonic() - t0))
    print("== summary")
    for rnd, script, code, secs in results:
        print("round %d %-26s %-8s %6.0f s" % (rnd, script, {0: "pass", 77: "skip"}.get(code, "FAIL %s" % code),
                                              secs))
    return 0 if all(code in (0, 77) for _, _, code, _ in results) else 1


if __name__ == "__main__":
    sys.exit(main())

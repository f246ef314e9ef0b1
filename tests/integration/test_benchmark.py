"""Offline benchmark runs of the real houndd: the start line, the per-thread
rate lines, the total that waits for every thread, processor binding, and
-q. Each run is stopped as soon as it has shown what is checked."""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path, run  # noqa: E402

HOUNDD = houndd_path()
checks = Checks()

STAMP = r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "
THREAD_RE = re.compile(STAMP + r"thread (\d+): (\d+) hashes, (\S+) khash/s\n$")
TOTAL_RE = re.compile(STAMP + r"Total: (\S+) khash/s\n$")
BIND_RE = re.compile(STAMP + r"Binding thread (\d+) to cpu (\d+)\n$")
# The processors this process (and so houndd) may run on, as nproc counts them.
CPUS = sorted(os.sched_getaffinity(0))
NPROC = len(CPUS)


def khash_value(text, what):
    """The rate of a khash/s text, checked against the formatting rule:
    whole numbers from 1000 up, two decimals below."""
    m = re.fullmatch(r"(\d+)(\.\d\d)?", text)
    if not checks.expect(m, "%s: khash text %r" % (what, text)):
        return 0.0
    value = float(text)
    if m.group(2):
        checks.expect(value <= 1000.0, "%s: %r should have no decimals" % (what, text))
    else:
        checks.expect(value >= 1000.0, "%s: %r should have two decimals" % (what, text))
    return value


def bench(args, threads, algo_name, quiet=False, totals=2, cpus=None):
    """Runs one benchmark (on the processors cpus only, as taskset -c
    would, when given) until it logged `totals` total lines and checks
    its output."""
    what = " ".join(args) + (" on cpus %s" % cpus if cpus else "")
    r = Running([HOUNDD, "--benchmark"] + args,
                preexec_fn=(lambda: os.sched_setaffinity(0, cpus)) if cpus else None)
    try:
        start = r.wait_line("miner threads started", timeout=20)
        checks.expect(start and re.match(
            STAMP + r"%d miner threads started, using '%s' algorithm\.\n$" % (threads, re.escape(algo_name)),
            start), "%s: start line" % what, repr(start))
        checks.expect(r.wait_count(TOTAL_RE, totals, timeout=90), "%s: %d total lines" % (what, totals),
                      "".join(r.lines[-20:]))
    finally:
        r.stop()
    lines = r.lines
    checks.expect(not any("workio thread dead" in l for l in lines), "%s: keeps running" % what)

    reported = set()
    total_count = 0
    for line in lines:
        m = THREAD_RE.match(line)
        if m:
            tid, hashes = int(m.group(1)), int(m.group(2))
            checks.expect(0 <= tid < threads, "%s: thread number in %r" % (what, line))
            checks.expect(hashes > 0, "%s: hashes counted in %r" % (what, line))
            checks.expect(khash_value(m.group(3), what) > 0, "%s: non-zero rate in %r" % (what, line))
            reported.add(tid)
            continue
        m = TOTAL_RE.match(line)
        if m:
            checks.expect(khash_value(m.group(1), what) > 0, "%s: non-zero total in %r" % (what, line))
            total_count += 1
            if quiet:
                continue
            # The last thread logs the total right after its own line. The
            # others store their rates before they log them, so a line of
            # theirs may trail the first total, but never by a whole scan.
            if total_count == 1:
                checks.expect(threads - 1 in reported,
                              "%s: thread %d reported before the first total" % (what, threads - 1))
            elif total_count == 2:
                checks.equal(reported, set(range(threads)),
                             "%s: threads that reported before the second total" % what)
    if quiet:
        checks.expect(not any(THREAD_RE.match(l) for l in lines), "%s: no thread lines with -q" % what)
        checks.expect(not any("Binding" in l for l in lines), "%s: no Binding line with -q" % what)
    else:
        checks.equal(reported, set(range(threads)), "%s: every thread reports" % what)
    return lines


# SHA-256d with two threads; scrypt with the default and a larger N.
bench(["-a", "sha256d", "-t", "2"], 2, "sha256d")
bench(["-a", "scrypt", "-t", "2"], 2, "scrypt")
bench(["-a", "scrypt:2048", "-t", "1"], 1, "scrypt")

def bindings(lines):
    bound = {}
    for line in lines:
        m = BIND_RE.match(line)
        if m:
            bound[int(m.group(1))] = int(m.group(2))
    return bound


# One thread per processor: each is bound to its own processor.
if NPROC > 1:
    lines = bench(["-a", "sha256d", "-t", str(NPROC)], NPROC, "sha256d")
    checks.equal(bindings(lines), dict(enumerate(CPUS)), "binding with -t %d" % NPROC)

    # Without -t, one thread per processor the process may use, bound to
    # those only (two of ours, not the first two).
    two = [CPUS[-2], CPUS[-1]]
    lines = bench(["-a", "sha256d"], 2, "sha256d", cpus=two)
    checks.equal(bindings(lines), dict(enumerate(two)), "binding without -t on cpus %s" % two)

    # A thread count that is not a multiple of the processors binds nothing.
    lines = bench(["-a", "sha256d", "-t", str(NPROC + 1)], NPROC + 1, "sha256d")
    checks.expect(not any("Binding" in l for l in lines), "no binding with -t %d" % (NPROC + 1))

    # -q silences the binding and per-thread lines, not the total.
    bench(["-a", "sha256d", "-t", str(NPROC), "-q"], NPROC, "sha256d", quiet=True, totals=1)
else:
    bench(["-a", "sha256d", "-t", "1", "-q"], 1, "sha256d", quiet=True, totals=1)

# A scratchpad that cannot be had ends the process with status 1, and the
# failure is the last line written. Only where the kernel refuses such an
# allocation: with overcommit always on it would succeed and then swamp the
# machine.
try:
    with open("/proc/sys/vm/overcommit_memory") as f:
        overcommit = f.read().strip()
except OSError:
    overcommit = "1"
if overcommit in ("0", "2"):
    status, _, err = run(HOUNDD, ["--benchmark", "-a", "scrypt:1073741824", "-t", "2"], timeout=60)
    lines = err.splitlines()
    checks.equal(status, 1, "exit status when the scratchpad cannot be allocated")
    checks.equal(sum("scrypt buffer allocation failed" in l for l in lines), 1,
                 "one allocation failure line")
    checks.expect(lines and re.match(STAMP + r"scrypt buffer allocation failed$", lines[-1]),
                  "the allocation failure is the last line", err)
else:
    print("note: allocation failure not tried (vm.overcommit_memory=%s)" % overcommit)


def vm_size_kib(pid):
    with open("/proc/%d/status" % pid) as f:
        for line in f:
            if line.startswith("VmSize:"):
                return int(line.split()[1])
    return 0


# Memory for one scrypt lane but not for two: houndd reads the
# address-space limit at start-up and hashes one nonce at a time with the
# reference, saying so, instead of ending the run (or a miner thread falls
# back to it when its lanes' scratchpad cannot be had). The limit is the
# address space of a run with a tiny scratchpad plus 1.5 times the one-lane
# scratchpad (N * 128 bytes), which the kernel enforces whatever its
# overcommit setting.
N_BIG = 1 << 21


def built_with_thread_sanitizer(path):
    # Its runtime needs an unlimited address space and refuses to start
    # under a limit, so this case cannot run on such a build.
    with open(path, "rb") as f:
        return b"__tsan_init" in f.read()


if built_with_thread_sanitizer(HOUNDD):
    print("note: one-lane fall-back not tried (ThreadSanitizer build)")
elif os.path.exists("/proc/self/status"):
    import resource

    r = Running([HOUNDD, "--benchmark", "-a", "scrypt:2", "-t", "1"])
    try:
        r.wait_line("thread 0:", timeout=30)
        base_kib = vm_size_kib(r.proc.pid)
    finally:
        r.stop()
    limit = base_kib * 1024 + N_BIG * 128 * 3 // 2

    def limit_memory():
        resource.setrlimit(resource.RLIMIT_AS, (limit, limit))

    r = Running([HOUNDD, "--benchmark", "-a", "scrypt:%d" % N_BIG, "-t", "1"], preexec_fn=limit_memory)
    try:
        scan = r.wait_count(THREAD_RE, 1, timeout=120)
    finally:
        r.stop()
    lines = r.lines
    checks.expect(scan is not None, "a scan with one lane's memory", "".join(lines[-10:]))
    checks.expect(not any("scrypt buffer allocation failed" in l for l in lines),
                  "no allocation failure with one lane's memory", "".join(lines))
    fits = [l for l in lines if "of free memory" in l]
    checks.expect(len(fits) <= 1, "at most one line on the lanes that fit", "".join(fits))
    for f in fits:
        checks.expect(re.match(STAMP + r"scrypt N = %d with -t 1: room for [01] lanes? per thread in "
                               r"\d[\d.]* MiB of free memory; hashing with scrypt-ref \(1 lane\) "
                               r"instead of scrypt-\S+ \(\d+ lanes\)\n$" % N_BIG, f),
                      "the line on the lanes that fit", repr(f))
    warnings = [l for l in lines if "scrypt lanes" in l]
    for w in warnings:
        checks.expect(re.match(STAMP + r"thread 0: no memory for \d+ scrypt lanes, hashing one nonce at a time\n$",
                               w), "fall-back warning", repr(w))
    checks.expect(not (fits and warnings), "no fall-back after choosing one lane", "".join(lines))
    print("note: %s" % ("one lane chosen at start-up" if fits else
                        "fell back to one lane" if warnings else "the engine in use has one lane"))
else:
    print("note: one-lane fall-back not tried (no /proc)")

checks.finish()

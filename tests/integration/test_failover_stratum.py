"""houndd with two real Stratum pools, A above B (foundation-stratum in
front of one bcoin node): it mines on A; when A goes away it moves to B
once its retries are used up; when A is back, the next recheck brings it
back to A.

Both pools accept any worker, so that a share sent to the wrong pool
would show there under the other pool's worker name; the pool's own
checks and the submitted nonces tell invalid and repeated shares. The
passwords (one in A's URL, one given with -p) must never show in houndd's
output nor in what its monitoring endpoint serves, which also follows the
switches."""
import json
import os
import re
import shutil
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, fetch, houndd_path, metric, wait_metrics  # noqa: E402
import stratum_pool as sp  # noqa: E402
from bcoin import Bcoin  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

if not sp.pool_installed():
    print("SKIP: the pool server is not installed (tests/setup/stratum.sh)")
    sys.exit(77)
if not Bcoin.available():
    print("SKIP: bcoin is not installed (tests/setup/bcoin.sh)")
    sys.exit(77)

RETRIES, PAUSE, RECHECK = 1, 1, 5
PASS_A = "pwA7f3c9e1"   # in pool A's URL
PASS_B = "pwB41d2aa8"   # given with -p after pool B's -o
# About a share in 2^21 hashes: several a second at one thread's rate,
# sanitized or not (their SHA-256d is about as fast).
DIFF = 2.0 ** -11
WAIT = 90               # bound of every wait for shares or a switch


def since(t):
    return time.monotonic() - t


def switch_re(frm, frm_port, to, to_port):
    return re.compile(r"Switching from pool %d \(stratum\+tcp://127\.0\.0\.1:%d/?\) to pool %d "
                      r"\(stratum\+tcp://127\.0\.0\.1:%d/?\)" % (frm, frm_port, to, to_port))


def active_is(pool):
    def pred(s):
        return (metric(s, "houndd_pool_active", pool=pool) == 1
                and metric(s, "houndd_pool_active", pool=3 - pool) == 0)
    return pred


def check_pool(name, pool, worker):
    """Every session on pool authorized as worker, every share from it,
    none invalid, stale or submitted twice within one run of the pool."""
    auth = [e for e in pool.events if e.get("event") == "authorize"]
    check.expect(auth and all(e.get("worker") == worker for e in auth),
                 "%s: only %s logs in" % (name, worker), "authorizations: %r" % auth)
    shares = pool.shares()
    wrong = [s for s in shares if s.get("worker") != worker]
    check.equal(wrong, [], "%s: every share comes from %s" % (name, worker))
    bad = [s for s in shares if s["type"] != "valid"]
    check.equal(bad, [], "%s: no share is invalid or stale" % name)
    bounds = pool.starts + [len(pool.events)]
    for i in range(len(pool.starts)):
        run_shares = [e for e in pool.events[bounds[i]:bounds[i + 1]] if e.get("event") == "share"]
        check.equal(sp.Pool.repeated(run_shares), [], "%s (run %d): no share submitted twice" % (name, i + 1))


def main():
    work = tempfile.mkdtemp(prefix="orehound-failover-")
    pools = []
    run = None
    try:
        with Bcoin() as node:
            node.rpc("generatetoaddress", [1, sp.BCOIN_ADDRESS])
            a = sp.bcoin_pool(node, sp.free_port(), DIFF, work, user=None)
            pools.append(a)
            b = sp.bcoin_pool(node, sp.free_port(), DIFF, work, user=None)
            pools.append(b)
            run = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-D", "-r", str(RETRIES), "-R", str(PAUSE),
                           "--failover-recheck", str(RECHECK), "--api-bind", "127.0.0.1:0",
                           "-o", "stratum+tcp://wA:%s@127.0.0.1:%d" % (PASS_A, a.port),
                           "-o", b.url(), "-u", "wB", "-p", PASS_B])
            phases(run, a, b)
    finally:
        if run:
            run.stop()
        for p in pools:
            p.stop()
        shutil.rmtree(work, ignore_errors=True)


def phases(run, a, b):
    # On A first, and only there.
    got = a.wait_shares(3, WAIT)
    check.expect(len(got) >= 3, "houndd mines on pool 1 first (3 shares on A)", "shares on A: %r" % got[-3:])
    check.expect(run.api_url(timeout=5), "houndd says where its API listens", "".join(run.drain()[-20:]))
    samples, ok = wait_metrics(run, active_is(1))
    check.expect(ok, "/metrics: pool 1 active, pool 2 not", repr(samples))
    check.equal(metric(samples or [], "houndd_pool_switches_total"), 0, "/metrics: no switch yet")
    check.equal(b.shares(), [], "nothing reaches pool 2 while pool 1 works")

    # A goes away: B takes over once the retries are used up.
    mark_b = len(b.events)
    t0 = time.monotonic()
    a.stop()
    line = run.wait_count(switch_re(1, a.port, 2, b.port), 1, WAIT)
    t_switch = since(t0)
    check.expect(line, "houndd switches from pool 1 to pool 2 (URLs without credentials)",
                 "".join(run.drain()[-20:]))
    got = b.wait_shares(1, WAIT, start=mark_b)
    t_share = since(t0)
    check.expect(got, "shares reach pool 2 after pool 1 went away", "".join(run.drain()[-20:]))
    print("pool 1 killed: switch logged after %.1f s, first share on pool 2 after %.1f s "
          "(retries %d x %d s)" % (t_switch, t_share, RETRIES, PAUSE))
    samples, ok = wait_metrics(run, lambda s: active_is(2)(s) and
                               metric(s, "houndd_pool_switches_total") == 1)
    check.expect(ok, "/metrics: pool 2 active, one switch counted", repr(samples))

    # A is back: the next recheck returns to it.
    mark_a = len(a.events)
    t1 = time.monotonic()
    a.start()
    line = run.wait_count(switch_re(2, b.port, 1, a.port), 1, RECHECK + WAIT)
    t_back = since(t1)
    check.expect(line, "houndd switches back from pool 2 to pool 1", "".join(run.drain()[-20:]))
    got = a.wait_shares(2, WAIT, start=mark_a)
    t_share = since(t1)
    check.expect(len(got) >= 2, "shares reach pool 1 again", "".join(run.drain()[-20:]))
    print("pool 1 back: switch logged after %.1f s, 2 shares on it after %.1f s (recheck %d s)" % (
        t_back, t_share, RECHECK))
    samples, ok = wait_metrics(run, lambda s: active_is(1)(s) and
                               metric(s, "houndd_pool_switches_total") == 2)
    check.expect(ok, "/metrics: pool 1 active again, two switches counted", repr(samples))
    if samples:
        for pool in (1, 2):
            n = metric(samples, "houndd_shares_total", pool=pool, result="accepted")
            check.expect(n and n >= 1, "/metrics: accepted shares counted for pool %d" % pool, repr(samples))
    status, _, summary_text = fetch(run.api_url("/summary", timeout=0) or "http://127.0.0.1:1/")
    check.equal(status, 200, "/summary answers")
    try:
        summary = json.loads(summary_text)
    except ValueError:
        summary = {}
    check.equal(summary.get("switches"), 2, "/summary: two switches")
    check.equal([p.get("active") for p in summary.get("pools", [])], [True, False], "/summary: pool 1 active")
    _, _, metrics_text = fetch(run.api_url("/metrics", timeout=0) or "http://127.0.0.1:1/")

    # The pools' side, and no password anywhere.
    check.expect(run.alive(), "houndd still runs", "".join(run.drain()[-20:]))
    run.stop()
    for p in (a, b):
        p.shares()
    check_pool("pool 1 (A)", a, "wA")
    check_pool("pool 2 (B)", b, "wB")
    check.expect(any("(yay!!!)" in line for line in run.drain()), "houndd logs accepted shares")
    for what, text in (("houndd's output", "".join(run.lines)), ("/metrics", metrics_text),
                       ("/summary", summary_text)):
        for secret in (PASS_A, PASS_B):
            check.expect(secret not in text, "no password in %s" % what,
                         repr([line for line in text.splitlines() if secret in line][:5]))
    print("shares: pool 1 %d, pool 2 %d" % (len(a.valid_shares()), len(b.valid_shares())))


main()
check.finish()

"""houndd solo mining with getblocktemplate on a bcoin node as its first
pool, a real Stratum pool (foundation-stratum in front of a second bcoin
node) as the second: the first node's chain grows with houndd's blocks;
when that node goes away, houndd moves to the Stratum pool once its
retries are used up and mines there, and its rechecks do not take the
dead node back. Neither the node's API key (the password of -O) nor the
pool's password (-p) shows in houndd's output or on its monitoring
endpoint, which follows the switch."""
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
PASS_B = "pwB9c04e7f"
# About a share in 2^21 hashes: several a second at one thread's rate.
DIFF = 2.0 ** -11
WAIT = 90


def wait_until(pred, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.2)
    return pred()


def main():
    work = tempfile.mkdtemp(prefix="orehound-failover-")
    pool = run = None
    try:
        with Bcoin() as solo, Bcoin() as backing:
            backing.rpc("generatetoaddress", [1, sp.BCOIN_ADDRESS])
            pool = sp.bcoin_pool(backing, sp.free_port(), DIFF, work, user=None)
            run = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-D", "-r", str(RETRIES), "-R", str(PAUSE),
                           "--failover-recheck", str(RECHECK), "--api-bind", "127.0.0.1:0",
                           "--coinbase-addr", sp.BCOIN_ADDRESS,
                           "-o", solo.url, "-O", solo.userpass,
                           "-o", pool.url(), "-u", "wB", "-p", PASS_B])
            phases(run, solo, pool)
    finally:
        if run:
            run.stop()
        if pool:
            pool.stop()
        shutil.rmtree(work, ignore_errors=True)


def phases(run, solo, pool):
    start = solo.rpc("getblockcount")
    grew = wait_until(lambda: solo.rpc("getblockcount") >= start + 2 or not run.alive(), WAIT)
    check.expect(grew and solo.rpc("getblockcount") >= start + 2,
                 "houndd mines blocks on pool 1 (the node) first", "".join(run.drain()[-20:]))
    samples, ok = wait_metrics(run, lambda s: metric(s, "houndd_pool_active", pool=1) == 1
                               and (metric(s, "houndd_shares_total", pool=1, result="accepted") or 0) >= 1)
    check.expect(ok, "/metrics: pool 1 active, its accepted shares counted", repr(samples))
    check.equal(pool.shares(), [], "nothing reaches pool 2 while pool 1 works")

    height = solo.rpc("getblockcount")
    mark = len(pool.events)
    t0 = time.monotonic()
    solo.stop()
    switch = re.compile(r"Switching from pool 1 \(http://127\.0\.0\.1:%d/?\) to pool 2 "
                        r"\(stratum\+tcp://127\.0\.0\.1:%d/?\)" % (solo.port, pool.port))
    line = run.wait_count(switch, 1, WAIT)
    t_switch = time.monotonic() - t0
    check.expect(line, "houndd switches from the node to the Stratum pool", "".join(run.drain()[-20:]))
    got = pool.wait_shares(2, WAIT, start=mark)
    t_share = time.monotonic() - t0
    check.expect(len(got) >= 2, "shares reach pool 2 after pool 1 went away", "".join(run.drain()[-20:]))
    print("node killed: switch logged after %.1f s, 2 shares on the pool after %.1f s (retries %d x %d s)" % (
        t_switch, t_share, RETRIES, PAUSE))
    samples, ok = wait_metrics(run, lambda s: metric(s, "houndd_pool_active", pool=2) == 1
                               and metric(s, "houndd_pool_active", pool=1) == 0
                               and metric(s, "houndd_pool_switches_total") == 1)
    check.expect(ok, "/metrics: pool 2 active, one switch counted", repr(samples))

    # A recheck finds the node still gone: houndd stays on the pool.
    run.wait_line("\0", timeout=RECHECK + 2)
    check.expect(not any("Switching from pool 2" in line for line in run.drain()),
                 "a recheck does not return to a pool that is down")
    _, _, metrics_text = fetch(run.api_url("/metrics", timeout=0) or "http://127.0.0.1:1/")
    _, _, summary_text = fetch(run.api_url("/summary", timeout=0) or "http://127.0.0.1:1/")

    check.expect(run.alive(), "houndd still runs", "".join(run.drain()[-20:]))
    run.stop()
    shares = pool.shares()
    check.equal([s for s in shares if s.get("worker") != "wB"], [], "every share on the pool comes from wB")
    check.equal([s for s in shares if s["type"] != "valid"], [], "no share on the pool is invalid or stale")
    check.equal(sp.Pool.repeated(shares), [], "no share submitted twice to the pool")
    key = solo.api_key
    for what, text in (("houndd's output", "".join(run.lines)), ("/metrics", metrics_text),
                       ("/summary", summary_text)):
        for secret in (key, PASS_B):
            check.expect(secret not in text, "no password in %s" % what,
                         repr([line for line in text.splitlines() if secret in line][:5]))
    print("blocks on the node: %d, shares on the pool: %d" % (height - start, len(pool.valid_shares())))


main()
check.finish()

"""houndd with a chain of three Stratum pools: A is down, B takes the
connection, the subscription and the authorization and then never sends a
job, C works. A pool is of use only once it has sent a job: houndd leaves
B 10 s after its verdict and mines on C, and its rechecks, which try B
again, do not take it back there. The endpoint shows C active and B down.
B and C are scripted servers (B behaves as no real pool can be made to)."""
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path, metric, wait_metrics  # noqa: E402
from stratum_pool import free_port  # noqa: E402
from stratum_server import StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

RECHECK = 4
# About a share in 2^24 hashes: a few a second at one thread's rate.
DIFF = 2.0 ** -8
WAIT = 40


def switch_re(frm, frm_port, to, to_port):
    return re.compile(r"Switching from pool %d \(stratum\+tcp://127\.0\.0\.1:%d\) to pool %d "
                      r"\(stratum\+tcp://127\.0\.0\.1:%d\)" % (frm, frm_port, to, to_port))


def main():
    a_port = free_port()  # nothing listens there
    b = StratumServer("sha256d", DIFF, user="wB", password="pB")
    b.send_job_on_auth = False
    c = StratumServer("sha256d", DIFF, user="wC", password="pC")
    run = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-r", "0", "-R", "1", "--failover-recheck", str(RECHECK),
                   "--api-bind", "127.0.0.1:0",
                   "-o", "stratum+tcp://127.0.0.1:%d" % a_port, "-u", "wA", "-p", "pA",
                   "-o", b.url, "-u", "wB", "-p", "pB",
                   "-o", c.url, "-u", "wC", "-p", "pC"])
    try:
        phases(run, a_port, b, c)
    finally:
        run.stop()
        b.close()
        c.close()


def phases(run, a_port, b, c):
    check.expect(run.wait_count(switch_re(1, a_port, 2, b.port), 1, WAIT), "A is down: houndd moves to B",
                 "".join(run.drain()[-20:]))
    check.expect(run.wait_line("No Stratum job within 10 seconds of the authorization", WAIT),
                 "B authorizes and sends no job: the attempt fails", "".join(run.drain()[-20:]))
    check.expect(run.wait_count(switch_re(2, b.port, 3, c.port), 1, WAIT), "houndd leaves B for C",
                 "".join(run.drain()[-20:]))
    check.expect(c.wait(lambda: len([s for s in c.shares if s["valid"]]) >= 2, WAIT), "C gets shares",
                 "".join(run.drain()[-20:]))
    check.equal(b.shares, [], "nothing was mined for B")

    # The next recheck tries B again (above C) and must not take it back:
    # B's connection is dropped once its job is overdue.
    probe = b.wait_conn(len(b.conns), 30)
    check.expect(probe is not None, "a recheck tries B again")
    if probe is not None:
        check.expect(b.wait(lambda: probe.closed, 20), "the recheck gives B up")
    samples, ok = wait_metrics(run, lambda s: metric(s, "houndd_pool_active", pool=3) == 1
                               and metric(s, "houndd_pool_up", pool=2) == 0)
    check.expect(ok, "/metrics: C active, B down", repr(samples))
    mined = len(c.shares)
    check.expect(c.wait(lambda: len(c.shares) > mined, WAIT), "C still gets shares after the recheck")
    lines = run.drain()
    check.expect(not any("Switching from pool 3" in line for line in lines),
                 "the recheck does not return to a pool that sends no job",
                 "".join(line for line in lines if "Switching" in line))
    check.expect(not any("terminating workio thread" in line for line in lines),
                 "a failover says the switch, nothing terminates")
    check.expect(run.alive(), "houndd still runs", "".join(lines[-20:]))


main()
check.finish()

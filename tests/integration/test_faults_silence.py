"""A pool that falls silent while its connection stays open (the real pool
behind a proxy that holds back what the pool sends): a pause shorter than
houndd's 120-second rule costs nothing (the held verdicts arrive and are
counted, the connection is kept); a longer one makes houndd log "Stratum
connection timed out" and "Stratum connection interrupted", connect again
at once and go on mining. Prints the times; checks only generous bounds."""
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from bcoin import Bcoin  # noqa: E402
from faults import FaultProxy, RssSampler, binary_sanitized  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402
import stratum_pool  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

if not (Bcoin.available() and stratum_pool.pool_installed()):
    print("SKIP: bcoin or the pool is not installed (tests/setup)")
    sys.exit(77)


def count(h, text):
    return sum(1 for line in h.drain() if text in line)


def wait_for(pred, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if pred():
            return True
        time.sleep(0.1)
    return pred()


def main():
    workdir = tempfile.mkdtemp(prefix="orehound-faults-")
    with Bcoin() as node:
        node.rpc("generatetoaddress", [1, stratum_pool.BCOIN_ADDRESS])
        port = stratum_pool.free_port()
        pool = stratum_pool.bcoin_pool(node, port, 0.004 / (5 if binary_sanitized(HOUNDD) else 1), workdir)
        proxy = FaultProxy(port, lines=True).start()
        h = Running([HOUNDD, "-a", "sha256d", "-t", "2", "-q", "-R", "1", "-u", "worker1", "-p", "x",
                     "-o", "stratum+tcp://127.0.0.1:%d" % proxy.port])
        rss = RssSampler(h.proc.pid, 2).start()
        try:
            check.expect(wait_for(lambda: len(proxy.submits) >= 3, 60), "shares before the silence")

            # A short silence: the verdicts wait in the proxy, then arrive.
            proxy.silence(True)
            sub0 = len(proxy.submits)
            time.sleep(20)
            during = len(proxy.submits) - sub0
            proxy.silence(False)
            time.sleep(3)
            pool.wait_event(lambda e: False, 1)
            check.equal(proxy.connection_count(), 1, "a 20-second silence keeps the connection")
            verdicts = count(h, "accepted: ")
            forwarded = sum(1 for s in proxy.submits if s["forwarded"])
            print("20 s silence: %d shares sent meanwhile; %d verdicts counted by houndd for %d shares sent"
                  % (during, verdicts, forwarded))
            check.expect(during >= 1, "mining goes on during a short silence")
            check.expect(wait_for(lambda: count(h, "accepted: ") >= len(proxy.submits) - 1, 10),
                         "every held verdict is counted once it arrives",
                         "%d verdicts, %d sent" % (count(h, "accepted: "), len(proxy.submits)))

            # A long one: houndd gives the connection up after 120 s.
            t0 = time.monotonic()
            proxy.silence(True)
            timed_out = h.wait_line("Stratum connection timed out", 150)
            t_out = time.monotonic() - t0
            check.expect(timed_out is not None, "silence is noticed", "".join(h.drain()[-5:]))
            check.expect(h.wait_line("Stratum connection interrupted", 5), "connection given up")
            check.expect(t_out >= 60, "not before the 120-second rule", "%.1f s" % t_out)
            t1 = time.monotonic()
            check.expect(wait_for(lambda: proxy.connection_count() >= 2, 20), "connects again")
            check.expect(wait_for(lambda: len(proxy.submits_since(t1)) >= 1, 30),
                         "mining resumes within 30 s of the time-out")
            resumed = proxy.submits_since(t1)
            print("silence noticed after %.1f s; mining resumed %.2f s later on connection %d"
                  % (t_out, (resumed[0]["t"] - t1) if resumed else -1, resumed[0]["conn"] if resumed else -1))
            proxy.silence(False)  # what the old connection held goes nowhere
            time.sleep(2)
            check.equal(proxy.duplicates(), 0, "no share sent twice")
            check.expect(h.alive(), "houndd keeps running")
        finally:
            h.stop()
            rss.stop()
            proxy.stop()
            pool.stop()
        first, peak, last = rss.summary(0.2)
        print("rss kB: first %d, max %d, last %d" % (first, peak, last))
        check.expect(rss.sanitized() or last - first < 2000, "resident memory stays flat")
    check.finish()


main()

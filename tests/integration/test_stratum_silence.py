"""A Stratum server that falls silent: after 120 seconds without a line
houndd gives the connection up ("Stratum connection timed out", then
"Stratum connection interrupted") and connects again at once, offering its
session id. This script takes a little over two minutes by its nature."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from stratum_server import StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

# The job comes with the verdict (a pool that sends none is given up after
# 10 s); its difficulty is so high that no share breaks the silence.
srv = StratumServer("sha256d", 2.0 ** 24)
h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "worker1:x"])
try:
    c0 = srv.wait_conn(0)
    check.expect(c0 is not None and srv.wait(lambda: len(c0.lines) >= 2, 20), "subscribed and authorized")
    check.expect(h.wait_line("Stratum connection timed out", 15) is None, "a pool that sent its job is kept")
    check.expect(h.wait_line("Stratum connection timed out", 150), "silence is noticed")
    check.expect(h.wait_line("Stratum connection interrupted", 5), "connection given up")
    c1 = srv.wait_conn(1, 20)
    check.expect(c1 is not None, "a new connection at once")
    if c1:
        check.expect(srv.wait(lambda: len(c1.lines) >= 1, 20), "subscribes again")
        check.equal(c1.raw[:1], ['{"id": 1, "method": "mining.subscribe", "params": ["orehound/2.5.1", "sid0"]}'],
                    "offers the session id")
    check.expect(h.alive(), "still running")
finally:
    h.stop()
    srv.close()
check.finish()

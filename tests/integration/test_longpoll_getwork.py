"""Long polling announced by the "X-Long-Polling" header of getwork
replies, against a scripted server: the long-poll URL (the header's path
after the server URL's own path), the request sent there, the new work a
reply pushes, and the end of long polling when a long-poll reply switches
the run to Stratum (its work is then never taken)."""
import base64
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from scripted_http import ScriptedServer, rpc_reply  # noqa: E402
from stratum_server import StratumServer  # noqa: E402

HOUNDD = houndd_path()
GETWORK_REQ = '{"method": "getwork", "params": [], "id":0}\r\n'
# No hash meets a zero target, so nothing is ever submitted over HTTP.
WORK = {"data": "00" * 128, "target": "00" * 32}
LP_WORK = {"data": "11" * 128, "target": "00" * 32}
c = Checks()


class LongPollServer:
    """Fetches get WORK and the header "X-Long-Polling: /lp?x=1". Long
    polls wait until the test lets one through with release(), then get
    LP_WORK with lp_headers."""

    def __init__(self, lp_headers=()):
        self.lp_headers = [list(h) for h in lp_headers]
        self.gate = threading.Semaphore(0)
        self.srv = ScriptedServer([self._reply]).start()
        self.url = self.srv.url + "rpc"

    def _reply(self, req):
        if req["path"].startswith("/rpc/lp"):
            if not self.gate.acquire(timeout=30):
                return {"hang_up": True}
            return rpc_reply(LP_WORK, headers=self.lp_headers)
        return rpc_reply(WORK, headers=[["X-Long-Polling", "/lp?x=1"]])

    def release(self):
        self.gate.release()

    def longpolls(self):
        with self.srv.lock:
            return [r for r in self.srv.requests if r["path"].startswith("/rpc/lp")]

    def wait_longpolls(self, n, timeout=20):
        deadline = time.monotonic() + timeout
        while len(self.longpolls()) < n and time.monotonic() < deadline:
            time.sleep(0.05)
        return len(self.longpolls()) >= n

    def stop(self):
        for _ in range(4):
            self.release()
        self.srv.stop()


def polling_case():
    lp = LongPollServer()
    run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-q", "-o", lp.url, "-O", "u:p"])
    try:
        c.expect(run.wait_line("Long-polling activated for %s/lp?x=1" % lp.url) is not None,
                 "header path appended after the URL's own path", "".join(run.lines[-5:]))
        if c.expect(lp.wait_longpolls(1), "a long poll is sent"):
            req = lp.longpolls()[0]
            c.equal(req["body"], GETWORK_REQ, "the long poll is the getwork request")
            c.equal(req["headers"].get("authorization"), "Basic " + base64.b64encode(b"u:p").decode(),
                    "the long poll carries the credentials")
        lp.release()
        c.expect(run.wait_line("LONGPOLL pushed new work") is not None, "a long-poll reply is new work",
                 "".join(run.lines[-5:]))
        c.expect(lp.wait_longpolls(2), "the next long poll follows the reply")
        c.equal(sum("Long-polling activated" in l for l in run.lines), 1, "activated once")
    finally:
        run.stop()
        lp.stop()


def stratum_end_case():
    pool = StratumServer("sha256d", 2.0 ** -10)
    lp = LongPollServer(lp_headers=[("X-Stratum", pool.url)])
    run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-q", "-o", lp.url,
                   "-u", pool.user, "-p", pool.password])
    try:
        c.expect(run.wait_line("Long-polling activated for") is not None, "stratum end: polling")
        c.expect(lp.wait_longpolls(1), "stratum end: a long poll is sent")
        lp.release()
        c.expect(run.wait_line("Starting Stratum on %s" % pool.url) is not None,
                 "stratum end: the long-poll reply's X-Stratum is taken", "".join(run.lines[-5:]))
        mined = pool.wait(lambda: sum(s["valid"] for s in pool.shares) >= 2, 60)
        c.expect(mined, "stratum end: mining moves to the pool", "".join(run.lines[-5:]))
        # By now the long-poll thread has long been past its reply.
        c.expect(run.wait_line("LONGPOLL pushed new work", timeout=1) is None,
                 "stratum end: the reply's work is not taken")
        c.equal(len(lp.longpolls()), 1, "stratum end: no further long poll")
    finally:
        run.stop()
        lp.stop()
        pool.close()


polling_case()
stratum_end_case()
c.finish()

"""A getwork reply that arrives after a long poll pushed a new block must
not take the miners back: the push is newer work than the fetch begun
before it. The first long poll times out (-T 2), which ages the work, so
the miner fetches again while the second long poll is out; the server
answers that long poll with a new block first and the fetch later with
work on a third previous-block hash. houndd must go on mining the pushed
block and never submit a share on the late reply's."""
import json
import os
import struct
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from getwork_pool import GetworkPool, getwork_hex_to_header, header_to_getwork_hex  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HOUNDD = houndd_path()
LP_TIMEOUT = 2
c = Checks()


class LateFetchPool(GetworkPool):
    def __init__(self):
        super().__init__("sha256d", share_bits=16, extra_headers=[("X-Long-Polling", "/lp")])
        self.pushed_prev = os.urandom(32)
        self.late_prev = os.urandom(32)
        self.late_fetch = threading.Event()   # the second fetch has arrived
        self.pushed = threading.Event()       # the long poll carried the new block
        self.late_sent = threading.Event()
        self.shares = []                      # (previous-block hash, judged after the late reply)
        self.gets = 0

    def _work(self, call, prev):
        with self.lock:
            saved, self.prev_hash = self.prev_hash, prev
            header = self._new_header()
            self.prev_hash = saved
        result = {"data": header_to_getwork_hex(header), "target": self.target.to_bytes(32, "little").hex()}
        return self._rpc(call, result)

    def _reply(self, req):
        call = json.loads(req["body"] or "{}")
        if req["path"].startswith("/lp"):
            # Answered only while the late fetch is out; otherwise held past
            # houndd's timeout, which makes it fetch again.
            if self.late_fetch.wait(LP_TIMEOUT * 0.75) and not self.pushed.is_set():
                with self.lock:
                    self.prev_hash = self.pushed_prev  # later fetches: the new block
                r = self._work(call, self.pushed_prev)
                self.pushed.set()
                return r
            time.sleep(LP_TIMEOUT + 3)
            return {"hang_up": True}
        if not call.get("params"):
            with self.lock:
                self.gets += 1
                n = self.gets
            if n == 2:
                self.late_fetch.set()
                self.pushed.wait(30)
                time.sleep(1)  # room for houndd to install the push
                r = self._work(call, self.late_prev)
                self.late_sent.set()
                return r
            return super()._reply(req)
        header = getwork_hex_to_header(call["params"][0])
        with self.lock:
            self.shares.append((header[4:36], self.late_sent.is_set()))
        return super()._reply(req)

    def after_late(self, prev):
        return sum(1 for p, late in self.shares if late and p == prev)


pool = LateFetchPool().start()
run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-q", "-T", str(LP_TIMEOUT),
               "-o", pool.url, "-O", "u:p"])
try:
    c.expect(run.wait_line("Long-polling activated") is not None, "long polling starts",
             "".join(run.lines[-5:]))
    c.expect(pool.late_sent.wait(30), "the late reply follows the push", "".join(run.lines[-5:]))
    pool.wait_for(lambda: pool.after_late(pool.pushed_prev) >= 5 or pool.after_late(pool.late_prev) > 0,
                  60, run.proc)
    with pool.lock:
        c.equal(pool.after_late(pool.late_prev), 0, "no share on the late reply's block")
        c.expect(pool.after_late(pool.pushed_prev) >= 5, "shares on the pushed block",
                 "%d shares, %d invalid" % (len(pool.shares), pool.invalid))
        c.equal(pool.invalid, 0, "every share meets its target")
finally:
    run.stop()
    pool.stop()
c.finish()

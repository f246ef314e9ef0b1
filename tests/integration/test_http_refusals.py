"""What houndd refuses from an HTTP server, against scripted servers:
long-poll locations and redirects that name a scheme other than http and
https (file:///dev/zero would be read without end, and any other scheme
would be offered the credentials), reply bodies over 64 MiB, and server
text that would forge or colour log lines. Mining goes on after each."""
import json
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from gbt_server import TemplateServer  # noqa: E402
from getwork_pool import GetworkPool  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HOUNDD = houndd_path()
PAYOUT = "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"
RSS_BOUND = 400 << 20  # far above what houndd needs, far below an endless read
FORGED = "\n[2026-01-01 00:00:00] forged"
COLOUR = "\x1b[31m"
c = Checks()


class Listener:
    """A TCP port on 127.0.0.1 that only counts the connections made to it."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(8)
        self.sock.settimeout(0.2)
        self.port = self.sock.getsockname()[1]
        self.reached = 0
        self.done = False
        self.thread = threading.Thread(target=self._run, daemon=True)
        self.thread.start()

    def _run(self):
        while not self.done:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                continue
            self.reached += 1
            conn.close()

    def stop(self):
        self.done = True
        self.thread.join(timeout=5)
        self.sock.close()


class RssWatch:
    """Samples the resident size of a process; kills it beyond the bound,
    so that an endless read ends the test instead of the machine."""

    def __init__(self, run):
        self.run = run
        self.peak = 0
        self.done = False
        self.thread = threading.Thread(target=self._watch, daemon=True)
        self.thread.start()

    def _watch(self):
        path = "/proc/%d/status" % self.run.proc.pid
        while not self.done:
            try:
                with open(path) as f:
                    rss = next(int(l.split()[1]) << 10 for l in f if l.startswith("VmRSS:"))
            except (OSError, StopIteration):
                return
            self.peak = max(self.peak, rss)
            if rss > RSS_BOUND:
                self.run.proc.kill()
                return
            time.sleep(0.05)

    def stop(self):
        self.done = True
        self.thread.join(timeout=5)


def getwork_houndd(pool, *extra):
    return Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-q", "-o", pool.url, "-O", "u:p",
                    "-R", "1", "-s", "1"] + list(extra))


def wait_shares(pool, run, n, timeout=20):
    with pool.lock:
        want = pool.accepted + n
    return pool.wait_for(lambda: pool.accepted >= want, timeout, run.proc)


def refused_locations():
    """A long-poll location of another scheme fails at once and untouched;
    so does one whose reply passes the cap. Long polling then stops until
    the next announcement, and mining goes on."""
    lst = Listener()
    elsewhere = "127.0.0.1:%d/" % lst.port
    big = json.dumps({"result": {"data": "00" * 128, "target": "00" * 32}, "error": None, "id": 0})
    big += " " * ((64 << 20) + 1 - len(big))
    cases = [("file:///dev/zero", "HTTP request failed"),
             ("gopher://" + elsewhere, "HTTP request failed"),
             ("dict://" + elsewhere, "HTTP request failed"),
             ("ftp://" + elsewhere, "HTTP request failed"),
             ("/lp/big", "HTTP reply refused: body over 64 MiB")]
    try:
        for location, refusal in cases:
            pool = GetworkPool(share_bits=12, extra_headers=[["X-Long-Polling", location]])
            plain = pool._reply
            pool.server.replies = [lambda req: {"body": big} if req["path"] == "/lp/big" else plain(req)]
            pool.start()
            run = getwork_houndd(pool)
            watch = RssWatch(run)
            try:
                c.expect(run.wait_line("Long-polling activated for", timeout=20) is not None,
                         location + ": announced", "".join(run.lines[-5:]))
                c.expect(run.wait_line(refusal, timeout=20) is not None, location + ": refused",
                         "".join(run.lines[-5:]))
                c.expect(wait_shares(pool, run, 2), location + ": mining goes on", "".join(run.lines[-5:]))
                c.expect(run.alive(), location + ": alive")
                c.expect(not any("LONGPOLL pushed new work" in l for l in run.lines), location + ": no work taken")
            finally:
                watch.stop()
                run.stop()
                pool.stop()
            c.expect(watch.peak < RSS_BOUND, location + ": memory bounded", "peak %d MiB" % (watch.peak >> 20))
        c.equal(lst.reached, 0, "no other scheme's server reached")
    finally:
        lst.stop()


def refused_redirect():
    """A redirect to another scheme is not followed; the fetch fails and
    the next one, after the pause, gets work."""
    lst = Listener()
    pool = GetworkPool(share_bits=12)
    plain = pool._reply
    redirected = []

    def reply(req):
        if not redirected:
            redirected.append(req)
            return {"status": 307, "headers": [["Location", "ftp://127.0.0.1:%d/" % lst.port]]}
        return plain(req)
    pool.server.replies = [reply]
    pool.start()
    run = getwork_houndd(pool, "--no-longpoll")
    try:
        c.expect(run.wait_line("HTTP request failed", timeout=20) is not None, "redirect: refused",
                 "".join(run.lines[-5:]))
        c.expect(wait_shares(pool, run, 2), "redirect: mining goes on", "".join(run.lines[-5:]))
    finally:
        run.stop()
        pool.stop()
        lst.stop()
    c.equal(lst.reached, 0, "redirect: the other scheme's server not reached")


def clean_log(what, run, needles):
    """Every needle logged, no line opening with the forged stamp, no ESC."""
    for needle in needles:
        c.expect(any(needle in l for l in run.lines), "%s: logs %r" % (what, needle), "".join(run.lines[-8:]))
    c.expect(not any(l.startswith(FORGED[1:]) for l in run.lines), what + ": no forged line")
    c.expect(not any("\x1b" in l for l in run.lines), what + ": no escape byte")


def forged_text():
    """Server text with a line break and a colour escape, logged with -D
    -P: reject reasons, long-poll locations, node error messages, a
    reply that is not JSON, and the protocol trace of all of them."""
    pool = GetworkPool(share_bits=12, reject_reason="stale" + COLOUR,
                       extra_headers=[["X-Long-Polling", "/lp" + COLOUR]])
    pool.reject_all = True
    plain = pool._reply
    first = []

    def reply(req):
        if req["path"].startswith("/lp"):
            return {"status": 500}
        if not first:
            first.append(req)
            return {"body": COLOUR + FORGED}
        return plain(req)
    pool.server.replies = [reply]
    pool.start()
    run = getwork_houndd(pool, "-D", "-P")
    try:
        c.expect(run.wait_line("DEBUG: reject reason: stale?[31m", timeout=20) is not None,
                 "getwork: reject reason", "".join(run.lines[-5:]))
        run.wait_line("Long-polling activated for", timeout=10)
    finally:
        run.stop()
        pool.stop()
    clean_log("getwork", run, ["JSON decode failed", "Long-polling activated for %slp?[31m" % pool.url,
                               "< X-Reject-Reason: stale?[31m"])

    template = {
        "version": 536870912,
        "previousblockhash": "2a5d3a6b4c8f0e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687786950",
        "curtime": 1700000000, "bits": "207fffff", "height": 1000, "coinbasevalue": 5000000000,
        "target": "00007fff" + "0" * 56, "transactions": [],
        "longpollid": "lp", "longpolluri": "/lp" + FORGED + COLOUR,
    }
    srv = TemplateServer(template, verdict="rejected" + FORGED + COLOUR)
    node = srv._reply
    refused = []

    def gbt_reply(req):
        if "getblocktemplate" in req["body"] and not refused:
            refused.append(req)
            return {"body": json.dumps({"jsonrpc": "2.0", "id": 0,
                                        "error": {"code": -1, "message": "busy" + FORGED + COLOUR}})}
        return node(req)
    srv.srv.replies = [gbt_reply]
    srv.start()
    run = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-D", "-P", "-o", srv.url, "-O", "u:p", "-R", "1",
                   "--coinbase-addr", PAYOUT])
    try:
        c.expect(run.wait_line("DEBUG: reject reason: rejected?[2026", timeout=30) is not None,
                 "gbt: reject reason", "".join(run.lines[-5:]))
        run.wait_line("Long-polling activated for", timeout=10)
    finally:
        run.stop()
        srv.stop()
    clean_log("gbt", run, ["getblocktemplate failed (code -1): busy?[2026-01-01 00:00:00] forged?[31m",
                           "Long-polling activated for %slp?[2026-01-01 00:00:00] forged?[31m" % srv.url])


refused_locations()
refused_redirect()
forged_text()
c.finish()

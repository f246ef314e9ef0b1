"""houndd on a scripted Stratum server that behaves in ways the real pool
cannot be made to: blank keep-alive lines, a nonsense difficulty, a job
whose hex does not decode, a reconnection request to a host where nothing
listens, and a connection dropped while shares are on their way (with the
default-sized retry pause, -R 30). Each part takes a few seconds."""
import os
import socket
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from stratum_pool import free_port  # noqa: E402
from stratum_server import Job, StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

# About one share in 2^20 SHA-256d hashes.
SHA_DIFF = 2.0 ** -12


def valid_shares(srv, conn=None, job=None):
    return [s for s in srv.shares if s["valid"] and (conn is None or s["conn"] == conn)
            and (job is None or s.get("job") == job)]


def start(srv, *extra):
    return Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "worker1:x"] + list(extra))


def odd_lines():
    """Blank lines alone, a negative difficulty and an undecodable job
    change nothing: the connection stays, every share stays valid."""
    srv = StratumServer("sha256d", SHA_DIFF)
    h = start(srv)
    try:
        c0 = srv.wait_conn(0)
        check.expect(c0 is not None and srv.wait(lambda: len(valid_shares(srv, 0)) >= 1, 60), "odd: mining")
        if c0 is None:
            return
        for blank in ("\n", "\r\n", "\n\n"):
            c0.send_raw(blank)
            time.sleep(1.2)  # longer than houndd waits between pieces of a line
        c0.send({"id": None, "method": "mining.set_difficulty", "params": [-1]})
        check.expect(h.wait_line("Ignoring Stratum difficulty -1, keeping", 10), "odd: negative difficulty ignored")
        bad = Job("bad")
        bad.coinb1 = bad.coinb1[:-2] + "zz"
        srv.jobs["bad"] = bad
        c0.send(bad.notify())
        check.expect(h.wait_line("coinb1 does not decode, job bad refused", 10), "odd: undecodable job refused")
        j3 = Job("3")
        srv.set_job(j3, broadcast=True)
        check.expect(srv.wait(lambda: len(valid_shares(srv, 0, "3")) >= 2, 60),
                     "odd: shares on the next job at the kept difficulty")
        check.equal(len(srv.conns), 1, "odd: no reconnection for blank lines")
        check.equal([s.get("job") for s in srv.shares if not s["valid"]], [], "odd: no invalid share")
        check.equal([s for s in srv.shares if s.get("job") == "bad"], [], "odd: nothing mined on the refused job")
    finally:
        h.stop()
        srv.close()


def dead_redirection():
    """A reconnection request to a port where nothing listens: houndd
    comes back to the URL it was given."""
    srv = StratumServer("sha256d", SHA_DIFF, extranonce1s=["f000000f", "f000000f"])
    dead = free_port()
    h = start(srv, "-R", "30")
    try:
        c0 = srv.wait_conn(0)
        check.expect(c0 is not None and srv.wait(lambda: len(c0.lines) >= 2, 20), "redirect: subscribed")
        if c0 is None:
            return
        c0.send({"id": None, "method": "client.reconnect", "params": ["127.0.0.1", dead, 0]})
        check.expect(h.wait_line("Server requested reconnection to stratum+tcp://127.0.0.1:%d" % dead, 10),
                     "redirect: request taken")
        check.expect(srv.wait_conn(1, 10) is not None, "redirect: back on the configured server")
        check.expect(h.wait_line("Returning to %s" % srv.url, 5), "redirect: return logged")
        check.expect(srv.wait(lambda: len(valid_shares(srv, 1)) >= 1, 60), "redirect: mining again")
    finally:
        h.stop()
        srv.close()


class StallingServer(StratumServer):
    """Stops reading the first connection as the first share arrives, so
    that houndd soon cannot write its shares, then hangs up on it once the
    test says so; the next session asks for sane shares on a new job."""

    def __init__(self, *args, **kw):
        super().__init__(*args, **kw)
        # Small buffers fill quickly (accepted connections inherit them).
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_RCVBUF, 8192)
        self.release = threading.Event()

    def _handle(self, conn, msg):
        if conn.index == 0 and msg.get("method") == "mining.submit":
            if not conn.closed:
                self.release.wait(30)
                self.difficulty = SHA_DIFF
                self.set_job(Job("2"))
                conn.close()
            return
        super()._handle(conn, msg)


def dropped_while_submitting():
    """Shares come far faster than they can be judged (almost every hash is
    one). A share that cannot be written to the stalled connection, which
    then drops, must not hold the submissions back for the 30 s retry
    pause: on the resumed session (same extranonce1) shares go out within
    seconds."""
    srv = StallingServer("sha256d", 2.0 ** -26, extranonce1s=["f000000f", "f000000f"])
    h = start(srv, "-R", "30")
    try:
        check.expect(srv.wait_conn(0) is not None, "drop: connects")
        check.expect(h.wait_line("submit_upstream_work stratum_send_line failed", 20),
                     "drop: a share cannot be written")
        srv.release.set()
        c1 = srv.wait_conn(1, 20)
        check.expect(c1 is not None, "drop: connects again")
        if c1 is None:
            return
        check.expect(srv.wait(lambda: len(c1.requests("mining.authorize")) >= 1, 10), "drop: authorized again")
        check.expect(srv.wait(lambda: len(c1.requests("mining.submit")) >= 1, 8),
                     "drop: shares go out on the new connection within seconds")
        check.expect(srv.wait(lambda: len(valid_shares(srv, 1, "2")) >= 1, 60), "drop: mining goes on")
    finally:
        srv.release.set()
        h.stop()
        srv.close()


odd_lines()
dead_redirection()
dropped_while_submitting()
check.finish()

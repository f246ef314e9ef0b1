"""The Stratum connection of houndd against real parts: a TLS server made
with Python's ssl module and a certificate made here (accepted with
--cert, refused without it or with another one), Debian's tinyproxy as an
HTTP CONNECT proxy (with proxy credentials, masked in the -P trace) and
microsocks as a SOCKS5 proxy, and the connection retries (-r, -R)."""
import base64
import json
import os
import shutil
import subprocess
import sys
import socket
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from proxies import start_listening  # noqa: E402
from stratum_pool import make_certificate  # noqa: E402
from stratum_server import StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()
SHA_DIFF = 2.0 ** -12
work = tempfile.mkdtemp(prefix="orehound-stratum-")


def subscribed(srv, timeout=20):
    c = srv.wait_conn(0, timeout)
    return c is not None and srv.wait(lambda: len(c.requests("mining.authorize")) >= 1, timeout)


def shares_ok(srv, n=2, timeout=60):
    ok = srv.wait(lambda: len([s for s in srv.shares if s["valid"]]) >= n, timeout)
    return ok and all(s["valid"] for s in srv.shares)


def tls():
    good = os.path.join(work, "good")
    wrong = os.path.join(work, "wrong")
    cert = make_certificate(good)
    other_cert = make_certificate(wrong)
    key = os.path.join(good, "certificates", "server.key")

    srv = StratumServer("sha256d", SHA_DIFF, tls=(cert, key))
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "worker1:x", "--cert", cert])
    try:
        check.expect(subscribed(srv), "TLS: subscribes over a verified connection")
        check.expect(shares_ok(srv), "TLS: valid shares over TLS")
        # Two lines in one TLS record, the second longer than one receive:
        # the reply to the version query must come without waiting for
        # more input from the server.
        c = srv.conns[0]
        c.send_raw(json.dumps({"id": None, "method": "client.show_message", "params": ["first"]}) + "\n" +
                   json.dumps({"id": 99, "method": "client.get_version", "params": ["x" * 3000]}) + "\n")
        check.expect(srv.wait(lambda: any(r.get("id") == 99 for r in c.replies()), 20),
                     "TLS: lines buffered inside TLS are read at once")
    finally:
        h.stop()
        srv.close()

    for name, args in (("without --cert (system CAs)", []), ("with another certificate", ["--cert", other_cert])):
        srv = StratumServer("sha256d", SHA_DIFF, tls=(cert, key))
        h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "0", "-o", srv.url, "-O", "worker1:x"] + args)
        try:
            check.expect(h.wait_line("Stratum connection failed: ", 30), "TLS %s: refused" % name)
            check.expect(h.wait_line("...terminating workio thread", 10), "TLS %s: gives up with -r 0" % name)
            check.equal(h.proc.wait(timeout=20), 1, "TLS %s: exit status 1 after giving up" % name)
            check.equal([c for c in srv.conns if c.lines], [], "TLS %s: nothing sent" % name)
        finally:
            h.stop()
            srv.close()


def tinyproxy():
    if not shutil.which("tinyproxy"):
        print("SKIP part: tinyproxy not installed")
        return
    log = os.path.join(work, "tinyproxy.log")
    conf = os.path.join(work, "tinyproxy.conf")

    def argv(port):
        with open(conf, "w") as f:
            f.write("Port %d\nListen 127.0.0.1\nAllow 127.0.0.1\nTimeout 60\nLogFile \"%s\"\nLogLevel Info\n"
                    "MaxClients 10\nBasicAuth proxyuser proxysecret\n" % (port, log))
        return ["tinyproxy", "-d", "-c", conf], {"stdout": subprocess.DEVNULL, "stderr": subprocess.DEVNULL}
    # Connected to only once it listens: a fixed pause was too short on a
    # loaded machine, and houndd then waited its 30-second retry pause.
    port, proxy = start_listening(argv)
    srv = StratumServer("sha256d", SHA_DIFF)
    h = None
    try:
        h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-P", "-o", srv.url, "-O", "worker1:x",
                     "-x", "http://proxyuser:proxysecret@127.0.0.1:%d" % port])
        check.expect(subscribed(srv), "tinyproxy: connects through CONNECT")
        check.expect(shares_ok(srv), "tinyproxy: valid shares through the tunnel")
        h.wait_line("\0", 2)
        trace = "".join(h.lines)
        check.expect("CONNECT 127.0.0.1:%d" % srv.port in trace, "tinyproxy: CONNECT request in the -P trace")
        secret = base64.b64encode(b"proxyuser:proxysecret").decode()
        check.expect(secret not in trace and "proxysecret" not in trace, "tinyproxy: proxy credentials masked")
        check.expect("Proxy-Authorization: <masked>" in trace, "tinyproxy: masked header shown")
        check.expect('"params": ["worker1", "****"]' in trace, "authorization dump masks the password")
        with open(log) as f:
            check.expect("CONNECT" in f.read(), "tinyproxy: its log has the tunnel")
    finally:
        if h:
            h.stop()
        srv.close()
        proxy.terminate()
        proxy.wait(timeout=10)


def microsocks():
    if not shutil.which("microsocks"):
        print("SKIP part: microsocks not installed")
        return
    port, proxy = start_listening(lambda port: (
        ["microsocks", "-i", "127.0.0.1", "-p", str(port)],
        {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT, "text": True}))
    srv = StratumServer("sha256d", SHA_DIFF)
    h = None
    try:
        h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "worker1:x",
                     "-x", "socks5://127.0.0.1:%d" % port])
        check.expect(subscribed(srv), "microsocks: connects through SOCKS5")
        check.expect(shares_ok(srv), "microsocks: valid shares through the proxy")
    finally:
        if h:
            h.stop()
        srv.close()
        proxy.terminate()
        out = proxy.communicate(timeout=10)[0]
        check.expect("127.0.0.1" in out, "microsocks: its log has the client", out[-300:])


def retries():
    # A port where nothing listens: three attempts with -r 2, two pauses.
    # The port stays bound (never listening) for the whole case, so that
    # no other test running at the same time can take it.
    holder = socket.socket()
    holder.bind(("127.0.0.1", 0))
    dead = holder.getsockname()[1]
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "2", "-R", "1",
                 "-o", "stratum+tcp://127.0.0.1:%d" % dead])
    try:
        check.expect(h.wait_line("...terminating workio thread", 30), "refused: gives up")
        check.expect(h.wait_line("workio thread dead, exiting.", 10), "refused: program ends")
        check.equal(h.proc.wait(timeout=20), 1, "refused: exit status 1")
        h.wait_line("\0", 1)
        text = "".join(h.lines)
        check.equal(text.count("Stratum connection failed: "), 3, "refused: -r 2 makes three attempts")
        check.equal(text.count("...retry after 1 seconds"), 2, "refused: two pauses")
    finally:
        h.stop()
        holder.close()

    # A connection that works, then drops and cannot come back, is given
    # -r + 1 attempts again.
    srv = StratumServer("sha256d", SHA_DIFF)
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "1", "-R", "1", "-o", srv.url, "-O", "worker1:x"])
    try:
        check.expect(subscribed(srv), "drop: first connection")
        srv.close()
        check.expect(h.wait_line("Stratum connection interrupted", 20), "drop: noticed")
        check.expect(h.wait_line("...terminating workio thread", 30), "drop: gives up")
        check.equal(h.proc.wait(timeout=20), 1, "drop: exit status 1")
        h.wait_line("\0", 1)
        text = "".join(h.lines)
        check.equal(text.count("Stratum connection failed: "), 2, "drop: -r 1 makes two attempts")
    finally:
        h.stop()

    # A reconnection request before the authorization verdict closes the
    # connection: not a failure (even with -r 0), the new server is tried
    # at once.
    first = StratumServer("sha256d", SHA_DIFF)
    second = StratumServer("sha256d", SHA_DIFF)
    first.before_authorize = lambda conn: conn.send(
        {"id": None, "method": "client.reconnect", "params": ["127.0.0.1", second.port]})
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "0", "-o", first.url, "-O", "worker1:x"])
    try:
        check.expect(h.wait_line("Server requested reconnection to %s" % second.url, 20),
                     "reconnect while authorizing: request taken")
        check.expect(subscribed(second), "reconnect while authorizing: on the new server")
        check.expect(shares_ok(second), "reconnect while authorizing: mining there")
        check.expect(h.alive() and not any("terminating" in l for l in h.lines),
                     "reconnect while authorizing: no failure counted")
    finally:
        h.stop()
        first.close()
        second.close()

    # No answer to the subscription within 30 seconds: a failed attempt,
    # and no second subscription on that connection.
    srv = StratumServer("sha256d", SHA_DIFF)
    srv.answer_subscribe = False
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "0", "-o", srv.url, "-O", "worker1:x"])
    try:
        check.expect(h.wait_line("stratum_subscribe timed out", 45), "silent subscription: timed out")
        check.expect(h.wait_line("...terminating workio thread", 10), "silent subscription: gives up with -r 0")
        c = srv.wait_conn(0, 1)
        check.equal(len(c.requests("mining.subscribe")) if c else 0, 1, "silent subscription: not retried")
    finally:
        h.stop()
        srv.close()

    # Authorization refused counts as a failed attempt.
    srv = StratumServer("sha256d", SHA_DIFF)
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "0", "-o", srv.url, "-O", "worker1:wrong"])
    try:
        check.expect(h.wait_line("Stratum authentication failed", 20), "bad password: refused")
        check.expect(h.wait_line("...terminating workio thread", 10), "bad password: gives up with -r 0")
    finally:
        h.stop()
        srv.close()


try:
    tls()
    tinyproxy()
    microsocks()
    retries()
finally:
    shutil.rmtree(work, ignore_errors=True)
check.finish()

"""houndd mining over HTTP (getwork, then getblocktemplate) against a real
regtest bcoin node through a fault-injecting proxy, one fault after
another: a server that refuses connections, resets them, cuts a reply in
the middle, answers HTTP 503, answers bodies that are not JSON, carry
members of the wrong type or are very large, or trickles its bytes. The
long-poll connection goes through the same proxy, so it dies with the
server and must come back with it. Then the give-up after -r, and TLS
peers with certificates houndd must refuse.

For every fault it prints the time until mining resumed (the next share
submitted after the fault ended), the shares submitted and the verdicts.
Regtest blocks are easy, so most shares lose the race for their block and
are answered false (getwork) or stored on a side branch (submitblock):
what is checked is that houndd survives, resumes within 30 s, never sends
a share twice except when it retries a submission whose reply was lost,
gets a verdict for every share, and keeps its memory flat.

  --scale F  multiplies every fault's length and the mining between them;
  --stall    adds a server that accepts and never answers (30 s each)."""
import argparse
import collections
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from bcoin import Bcoin, DEFAULT_ADDRESS  # noqa: E402
from faults import FaultProxy, RssSampler, make_bad_certificates  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HOUNDD = houndd_path()
ap = argparse.ArgumentParser()
ap.add_argument("--houndd")
ap.add_argument("--scale", type=float, default=1.0)
ap.add_argument("--stall", action="store_true")
ARGS = ap.parse_args()
SCALE = ARGS.scale
RESUME_BOUND = 30.0
check = Checks()

if not Bcoin.available():
    print("SKIP: bcoin is not installed (tests/setup/bcoin.sh)")
    sys.exit(77)

WRONG_TYPES = {
    "getwork": [{"result": {"data": 5, "target": []}, "error": None, "id": 0},
                {"result": {"data": "zz" * 128, "target": "00" * 32}, "error": None, "id": 0},
                {"result": [], "error": None, "id": 0},
                {"result": None, "error": "busy", "id": 0}],
    "gbt": [{"result": {"version": "x", "previousblockhash": 7, "coinbasevalue": "many",
                        "height": [], "bits": None, "curtime": {}, "transactions": 3},
             "error": None, "id": 0},
            {"result": {"version": 536870912, "previousblockhash": "00" * 32, "coinbasevalue": -1,
                        "height": 5, "bits": "207fffff", "curtime": 1700000000,
                        "transactions": [{"data": 17}, "x", None], "target": "ff"},
             "error": None, "id": 0},
            {"result": "template", "error": None, "id": 0}],
}


BIG_BODY = b"[" + b" " * (16 << 20) + b"]"


def json_body(obj):
    import json
    return json.dumps(obj).encode()


def cases(proxy, kind):
    """(name, start, seconds, end) of each fault, in order."""
    def mode(m, **kw):
        return lambda: (proxy.set_mode(m, **kw), proxy.drop_all())

    def normal():
        proxy.set_mode("pass")
    out = [
        ("refuse", mode("refuse"), 5, normal),
        ("reset at accept", mode("reset"), 4, normal),
        ("cut mid-reply", mode("cut", after=60), 4, normal),
        ("HTTP 503", mode("http_status", status=503), 4, normal),
        ("HTTP 404", mode("http_status", status=404), 3, normal),
        ("not JSON", mode("http_body", body=b"<html>busy</html>"), 3, normal),
        ("16 MiB body", mode("http_body", body=BIG_BODY), 3, normal),
        ("16 MiB again", mode("http_body", body=BIG_BODY), 3, normal),
        ("16 MiB third", mode("http_body", body=BIG_BODY), 3, normal),
        ("trickle", lambda: proxy.set_mode("trickle", delay=0.001), 4, normal),
    ]
    for i, body in enumerate(WRONG_TYPES[kind]):
        out.insert(6, ("wrong types %d" % (i + 1), mode("http_body", body=json_body(body)), 2, normal))
    if ARGS.stall:
        out.append(("stall", mode("stall"), 5, normal))
    return out


def mine(node, kind):
    proxy = FaultProxy(node.port).start()
    url = "http://127.0.0.1:%d/" % proxy.port
    args = [HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-R", "1", "-o", url, "-O", node.userpass]
    args += ["--no-gbt"] if kind == "getwork" else ["--coinbase-addr", DEFAULT_ADDRESS, "--no-getwork"]
    h = Running(args)
    rss = RssSampler(h.proc.pid, 1).start()
    rows = []
    height0 = node.rpc("getblockcount")
    try:
        check.expect(wait_share(proxy, 0, 60) is not None, kind + ": shares before any fault",
                     "".join(h.drain()[-10:]))
        check.expect(h.wait_line("Long-polling activated", 20), kind + ": long polling starts")
        for name, start, seconds, end in cases(proxy, kind):
            lp0 = sum(1 for line in h.drain() if "Long-polling activated" in line)
            n0 = len(proxy.http_submissions())
            start()
            time.sleep(seconds * SCALE)
            end()
            t_end = time.monotonic()
            resumed = wait_share(proxy, t_end, 60)
            resume = resumed - t_end if resumed else None
            time.sleep(3 * SCALE)
            lines = h.drain()
            lp = sum(1 for line in lines if "Long-polling activated" in line) - lp0
            rows.append({"case": name, "resume": resume, "submitted": len(proxy.http_submissions()) - n0,
                         "lp": lp, "rss": rss.read() or 0})
            check.expect(h.alive(), "%s: houndd survives: %s" % (kind, name), "".join(lines[-10:]))
            check.expect(resume is not None and resume <= RESUME_BOUND,
                         "%s: mining resumes within %d s after: %s" % (kind, RESUME_BOUND, name), repr(rows[-1]))
        # A server that dies takes the long poll with it; the next reply
        # that announces it starts it again.
        check.expect(sum(r["lp"] for r in rows) >= 1, kind + ": long polling comes back after it failed")
        if kind == "getwork":
            check.expect(h.wait_line("getblocktemplate", 0) is None, "getwork: no template request")
    finally:
        h.stop()
        rss.stop()
        proxy.stop()
    lines = h.drain()
    shares = proxy.http_submissions()
    texts = collections.Counter(t for _, _, t in shares)
    # A header the server handed out twice (bcoin answers a getwork call
    # that races a new block with the older work again) is scanned twice
    # from the start of the slice: its shares repeat through no fault of
    # houndd's.
    rework = {t for t in texts if proxy.http_work.get(t[:152], 0) > 1}
    dups = sum(n - 1 for t, n in texts.items() if t not in rework)
    dups_rework = sum(n - 1 for t, n in texts.items() if t in rework)
    # A submission whose reply was lost is retried with the same text, by
    # design; any other repeat is a fault.
    retried = sum(1 for line in lines if "submit_upstream_work json_rpc_call failed" in line)
    verdicts = sum(1 for line in lines if "(yay!!!)" in line or "(booooo)" in line)
    yay = sum(1 for line in lines if "(yay!!!)" in line)
    blocks = node.rpc("getblockcount") - height0
    print("== %s: %d shares sent (%d distinct), %d verdicts (%d accepted), %d blocks, "
          "%d submissions retried, %d repeats (and %d of work handed out twice)"
          % (kind, len(shares), len(texts), verdicts, yay, blocks, retried, dups, dups_rework))
    print_rows(rows)
    first, peak, last = rss.summary(0.2)
    print("rss kB: first %d, max %d, last %d over %d samples" % (first, peak, last, len(rss.samples)))
    # libcurl itself sends a request again, once and unlogged, when the
    # kept-alive connection it reused turns out dead before any reply byte
    # (the proxy closes connections in most fault windows); so each fault
    # window may add one repeat beyond the logged retries.
    check.expect(dups <= retried + len(rows), kind + ": no share sent twice except retries",
                 "%d repeats, %d retries" % (dups, retried))
    # Every share sent either got its verdict or was sent again after a
    # failed attempt (the last one may be cut by the stop).
    # (The slack allows one exchange cut unseen per fault and the stop.)
    check.expect(verdicts + retried + len(rows) + 2 >= len(shares), kind + ": every share sent gets a verdict",
                 "%d sent, %d verdicts, %d retried" % (len(shares), verdicts, retried))
    check.expect(blocks >= 1 and yay >= 1, kind + ": blocks are mined")
    # A 16 MiB body is held while it is read, then freed; the allocator may
    # keep the pages for the next one, once for each of the two threads that
    # speak HTTP (each has its own arena), but a third must not add more.
    after_big = max(r["rss"] for r in rows if r["case"] in ("16 MiB body", "16 MiB again"))
    if rss.sanitized():
        print("(a sanitized houndd: memory is reported, not judged)")
        return
    check.expect(last - after_big < 4000, kind + ": resident memory stays flat after the large bodies",
                 "%d kB after two, %d kB at the end" % (after_big, last))
    check.expect(last - first < 80000, kind + ": resident memory stays bounded", "%d -> %d kB" % (first, last))


def wait_share(proxy, since, timeout):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        shares = proxy.http_submissions()
        if shares and shares[-1][0] >= since:
            return next(t for t, _, _ in shares if t >= since)
        time.sleep(0.1)
    return None


def print_rows(rows):
    print("%-16s %8s %9s %12s %8s" % ("fault", "resume s", "submitted", "long polls", "rss kB"))
    for r in rows:
        print("%-16s %8s %9d %12d %8d" % (r["case"], "%.2f" % r["resume"] if r["resume"] is not None else "-",
                                          r["submitted"], r["lp"], r["rss"]))


def give_up():
    """-r 2 against a server that refuses: three attempts, two pauses, then
    the program ends by itself with status 1."""
    proxy = FaultProxy(1).start()  # nothing listens on port 1
    proxy.set_mode("refuse")
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "--no-gbt", "-r", "2", "-R", "1",
                 "-o", "http://127.0.0.1:%d/" % proxy.port, "-O", "u:p"])
    try:
        check.expect(h.wait_line("json_rpc_call failed, terminating workio thread", 30), "HTTP give-up")
        check.expect(h.wait_line("workio thread dead, exiting.", 10), "the process ends after the give-up")
        check.equal(h.exit_status(), 1, "exit status 1 after the give-up")
        check.equal(sum(1 for line in h.lines if "json_rpc_call failed, retry after 1 seconds" in line), 2,
                    "two retries with -r 2")
    finally:
        h.stop()
        proxy.stop()


def tls_peers(node, workdir):
    """HTTPS in front of bcoin: the good certificate (given with --cert)
    mines; houndd refuses the others and never sends them a request."""
    certs = make_bad_certificates(os.path.join(workdir, "certs"))
    print("%-26s %s" % ("TLS peer", "shares"))
    for name, which, give_ca, should_mine in (
            ("good certificate", "good", True, True),
            ("untrusted self-signed", "self_signed", False, False),
            ("wrong host name", "wrong_name", True, False),
            ("expired", "expired", True, False)):
        key, crt, ca = certs[which]
        proxy = FaultProxy(node.port, tls=(key, crt)).start()
        args = [HOUNDD, "-a", "sha256d", "-t", "1", "-q", "--no-gbt", "-R", "1",
                "-o", "https://127.0.0.1:%d/" % proxy.port, "-O", node.userpass]
        if give_ca:
            args += ["--cert", ca]
        h = Running(args)
        try:
            if should_mine:
                check.expect(wait_share(proxy, 0, 60) is not None, "mines over HTTPS: " + name,
                             "".join(h.drain()[-10:]))
            else:
                check.expect(h.wait_line("HTTP request failed", 30), "refused: " + name)
                check.expect(h.wait_line("json_rpc_call failed, retry after 1 seconds", 10), "retried: " + name)
                check.equal(sum(c.c2s_bytes for c in proxy.conns), 0, "no request reaches the peer: " + name)
            print("%-26s %d" % (name, len(proxy.http_submissions())))
        finally:
            h.stop()
            proxy.stop()


def main():
    workdir = tempfile.mkdtemp(prefix="orehound-faults-")
    with Bcoin() as node:
        # Past the segwit activation height, as a real chain is.
        node.rpc("generatetoaddress", [432, DEFAULT_ADDRESS])
        mine(node, "getwork")
        mine(node, "gbt")
        tls_peers(node, workdir)
    give_up()
    check.finish()


main()

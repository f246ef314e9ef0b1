"""houndd mining on the real pool (foundation-stratum in front of a regtest
bcoin node) through a fault-injecting proxy, one fault after another in a
single run: dropped connections, a connection cut inside a reply, a pool
that refuses or resets connections, a pool that trickles its bytes, lines
that are not JSON or carry members of the wrong type, an oversized line,
a reconnection request, then TLS peers with certificates houndd must
refuse, and the give-up after -r.

For every fault it prints the time until mining resumed (the next
submission after the fault ended), the shares houndd submitted and the
pool's verdicts. It fails when houndd dies, mining does not resume within
30 s, a share is sent twice, a share that reached the pool has no verdict
from it (other than those cut in flight), or memory keeps growing.

  --scale F  multiplies every fault's length and the mining between
             faults (tests/faults/run_long.py uses it)."""
import argparse
import os
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from bcoin import Bcoin  # noqa: E402
from faults import FaultProxy, RssSampler, binary_sanitized, make_bad_certificates  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402
import stratum_pool  # noqa: E402

HOUNDD = houndd_path()
ap = argparse.ArgumentParser()
ap.add_argument("--houndd")
ap.add_argument("--scale", type=float, default=1.0)
SCALE = ap.parse_args().scale
check = Checks()

if not (Bcoin.available() and stratum_pool.pool_installed()):
    print("SKIP: bcoin or the pool is not installed (tests/setup)")
    sys.exit(77)

# About two shares a second from two SHA-256d threads.
SANITIZED = binary_sanitized(HOUNDD)
DIFFICULTY = 0.002 / (5 if SANITIZED else 1)
RESUME_BOUND = 30.0

GARBAGE = [
    "this is not json\n",
    "\n\n\nthis is not json either\n",
    "\n",
    "\r\n\r\n",
    "[]\n",
    "{\"method\": 17, \"params\": {}}\n",
    "{\"id\": null, \"method\": \"mining.notify\", \"params\": [1, 2, 3, 4, 5, 6, 7, 8, 9]}\n",
    "{\"id\": null, \"method\": \"mining.notify\", \"params\": \"job\"}\n",
    "{\"id\": null, \"method\": \"mining.set_difficulty\", \"params\": [\"high\"]}\n",
    "{\"id\": null, \"method\": \"mining.set_difficulty\", \"params\": [0]}\n",
    "{\"id\": null, \"method\": \"mining.set_difficulty\", \"params\": [-1]}\n",
    "{\"id\": null, \"method\": \"mining.set_difficulty\", \"params\": [-1e308]}\n",
    "{\"id\": null, \"method\": \"client.reconnect\", \"params\": [7, \"x\"]}\n",
    "{\"id\": null, \"method\": \"client.show_message\", \"params\": [null]}\n",
    "{\"id\": null, \"method\": \"mining.set_extranonce\", \"params\": [true, {}]}\n",
    "\x00\x01\x02\xff garbage\n",
    "{\"id\": null, \"result\": [1, 2], \"error\": 5}\n",
    "{\"id\": null, \"method\": \"mining.notify\", \"params\": [\"1\", \"%s\", \"\", \"\", [], \"20000000\", "
    "\"207fffff\", \"5f5e1000\", true, 99999999999999999999]}\n" % ("0" * 64),
]


def run_mining(proxy, pool, node):
    url = "stratum+tcp://127.0.0.1:%d" % proxy.port
    h = Running([HOUNDD, "-a", "sha256d", "-t", "2", "-q", "-R", "1", "-o", url,
                 "-u", "worker1", "-p", "x"])
    rss = RssSampler(h.proc.pid, 1).start()
    rows = []
    try:
        check.expect(h.wait_line("Starting Stratum", 20), "houndd starts Stratum")
        first = wait_submits(proxy, time.monotonic() - 30, 3, 60)
        check.expect(first is not None, "shares before any fault")

        def steady(what):
            """Mines a while between faults."""
            time.sleep(3 * SCALE)

        def case(name, start, length, end=None, expect=None):
            conns0 = proxy.connection_count()
            sub0 = len(proxy.submits)
            shares0 = len(pool.shares())
            start()
            time.sleep(length * SCALE)
            if end:
                end()
            t_end = time.monotonic()
            resumed = wait_submits(proxy, t_end, 1, 60)
            resume = resumed - t_end if resumed else None
            steady(name)
            pool.wait_event(lambda e: False, 1)
            shares = pool.shares()[shares0:]
            row = {"case": name, "resume": resume, "submitted": len(proxy.submits) - sub0,
                   "pool": len(shares), "valid": sum(1 for s in shares if s["type"] == "valid"),
                   "stale": sum(1 for s in shares if s["type"] == "stale"),
                   "invalid": sum(1 for s in shares if s["type"] == "invalid"),
                   "conns": proxy.connection_count() - conns0,
                   "rss": rss.read() or 0}
            rows.append(row)
            check.expect(h.alive(), "houndd survives: " + name, "".join(h.drain()[-10:]))
            check.expect(resume is not None and resume <= RESUME_BOUND,
                         "mining resumes within %d s after: %s" % (RESUME_BOUND, name), repr(row))
            if expect:
                expect(row)

        def same_connection(row):
            check.equal(row["conns"], 0, "the connection is kept: " + row["case"])

        def new_connection(row):
            check.expect(row["conns"] >= 1, "houndd connects again: " + row["case"], repr(row))

        case("drop", proxy.drop_all, 0, expect=new_connection)
        case("drop x3", lambda: [proxy.drop_all() or time.sleep(1.5) for _ in range(3)], 0,
             expect=new_connection)
        # 120 bytes: inside the subscription reply (or the job after it).
        case("cut mid-reply", lambda: (proxy.set_mode("cut", after=120), proxy.drop_all()), 5,
             lambda: proxy.set_mode("pass"), expect=new_connection)
        case("refuse", lambda: (proxy.drop_all(), proxy.set_mode("refuse")), 5,
             lambda: proxy.set_mode("pass"))
        case("reset at accept", lambda: (proxy.drop_all(), proxy.set_mode("reset")), 5,
             lambda: proxy.set_mode("pass"))
        # A sanitized houndd is slow enough that the trickled replies can
        # fall behind and the connection be renewed; there only the
        # outcome (mining resumes, every share valid) is judged.
        case("trickle", lambda: proxy.set_mode("trickle", delay=0.002), 6,
             lambda: proxy.set_mode("pass"), expect=None if SANITIZED else same_connection)
        # Usually the connection survives them; a chunk that a NUL byte
        # cuts short may end it (as designed), so only the outcome is
        # judged. The negative difficulties must be ignored: taken, they
        # would make every hash a share the pool calls invalid.
        case("garbage lines", lambda: [proxy.inject(g) for g in GARBAGE], 1)
        # The pool itself never sends more than 10 KB without a newline;
        # houndd must keep going (and not keep the memory) either way.
        case("1 MiB line", lambda: proxy.inject("x" * (1 << 20) + "\n"), 2)
        case("1 MiB line again", lambda: proxy.inject("y" * (1 << 20) + "\n"), 2)
        case("client.reconnect", lambda: pool.send({"id": None, "method": "client.reconnect",
                                                    "params": ["127.0.0.1", proxy.port, 0]}), 0,
             expect=new_connection)
        check.expect(h.wait_line("Server requested reconnection to stratum+tcp://127.0.0.1:%d" % proxy.port, 5),
                     "reconnection request logged")
        node.rpc("generatetoaddress", [1, stratum_pool.BCOIN_ADDRESS])
        case("new block", lambda: None, 2)
        time.sleep(3)
    finally:
        h.stop()
        rss.stop()

    def unjudged():
        return proxy.unanswered() + proxy.refused_unready + pool.failed_block_submissions()

    # The last verdicts: a loaded pool may lag behind.
    forwarded = sum(1 for s in proxy.submits if s["forwarded"])
    deadline = time.monotonic() + 30
    while time.monotonic() < deadline and len(pool.shares()) + unjudged() < forwarded:
        pool.wait_event(lambda e: False, 1)
    print_rows(rows)
    check.equal(proxy.duplicates(), 0, "no share is submitted twice")
    pool_dups = [s for s in pool.shares() if s.get("error") == "duplicate share"]
    check.equal(len(pool_dups), 0, "the pool saw no duplicate")
    forwarded = sum(1 for s in proxy.submits if s["forwarded"])
    missing = forwarded - len(pool.shares())
    print("shares forwarded %d, judged by the pool %d, cut in flight %d, refused before authorization %d, "
          "blocks the daemon refused %d" % (forwarded, len(pool.shares()), proxy.unanswered(),
                                            proxy.refused_unready, pool.failed_block_submissions()))
    check.expect(missing <= unjudged(), "every share that reached the pool got a verdict",
                 "pool's last log lines: %r" % [e.get("text") for e in pool.events
                                                if e.get("event") == "log"][-10:])
    invalid = [s for s in pool.shares() if s["type"] == "invalid"]
    if invalid:
        print("houndd's log (last lines):\n" + "".join(h.drain()[-40:]))
        print("proxy events: %r" % proxy.events[-40:])
    check.equal(invalid, [], "the pool found no share invalid")
    first, peak, last = rss.summary(0.2)
    print("rss kB: first %d, max %d, last %d over %d samples" % (first, peak, last, len(rss.samples)))
    # Two 1 MiB lines may leave one 1 MiB receive buffer behind.
    check.expect(rss.sanitized() or last - first < 6000, "resident memory stays flat", "%d -> %d kB" % (first, last))


def wait_submits(proxy, since, count, timeout):
    """Time of the count-th submission after since, or None."""
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        subs = proxy.submits_since(since)
        if len(subs) >= count:
            return subs[count - 1]["t"]
        time.sleep(0.05)
    return None


def print_rows(rows):
    print("%-18s %8s %9s %5s %6s %6s %8s %6s %8s" % ("fault", "resume s", "submitted", "pool", "valid",
                                                     "stale", "invalid", "conns", "rss kB"))
    for r in rows:
        print("%-18s %8s %9d %5d %6d %6d %8d %6d %8d" % (
            r["case"], "%.2f" % r["resume"] if r["resume"] is not None else "-", r["submitted"], r["pool"],
            r["valid"], r["stale"], r["invalid"], r["conns"], r["rss"]))


def tls_peers(pool_port, workdir):
    """TLS in front of the pool: the good certificate (given with --cert)
    mines; houndd refuses the others and never sends them a line."""
    certs = make_bad_certificates(os.path.join(workdir, "certs"))
    cases = [  # name, certificate, --cert, should mine
        ("good certificate", "good", True, True),
        ("untrusted self-signed", "self_signed", False, False),
        ("untrusted without --cert", "good", False, False),
        ("wrong host name", "wrong_name", True, False),
        ("expired", "expired", True, False),
    ]
    print("%-26s %-8s %s" % ("TLS peer", "mined", "handshakes refused"))
    for name, which, give_ca, should_mine in cases:
        key, crt, ca = certs[which]
        proxy = FaultProxy(pool_port, lines=True, tls=(key, crt)).start()
        args = [HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-R", "1", "-u", "worker1", "-p", "x",
                "-o", "stratum+tcps://127.0.0.1:%d" % proxy.port]
        if give_ca:
            args += ["--cert", ca or crt]
        h = Running(args)
        try:
            if should_mine:
                ok = wait_submits(proxy, 0, 2, 60) is not None
                check.expect(ok, "mines through TLS: " + name, "".join(h.drain()[-10:]))
            else:
                line = h.wait_line("Stratum connection failed", 30)
                check.expect(line is not None, "refused: " + name, "".join(h.drain()[-10:]))
                check.expect(h.wait_line("retry after 1 seconds", 10), "retried: " + name)
                time.sleep(1.5)
                check.equal(sum(c.c2s_bytes for c in proxy.conns), 0, "no line reaches the peer: " + name)
                check.expect(h.alive(), "houndd keeps retrying: " + name)
            print("%-26s %-8s %d" % (name, bool(proxy.submits), proxy.tls_failures))
        finally:
            h.stop()
            proxy.stop()


def give_up(pool_port):
    """-r 1: two attempts, then the program ends on its own."""
    proxy = FaultProxy(pool_port, lines=True).start()
    proxy.set_mode("reset")
    t0 = time.monotonic()
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-r", "1", "-R", "1",
                 "-o", "stratum+tcp://127.0.0.1:%d" % proxy.port, "-u", "worker1", "-p", "x"])
    try:
        check.expect(h.wait_line("...terminating workio thread", 30), "gives up after -r 1")
        check.expect(h.wait_line("workio thread dead, exiting.", 10), "the process ends")
        check.equal(h.exit_status(), 1, "exit status 1 after giving up")
        tries = sum(1 for line in h.lines if "retry after 1 seconds" in line)
        check.equal(tries, 1, "one retry with -r 1")
        print("give-up after -r 1: %.1f s, %d retry" % (time.monotonic() - t0, tries))
    finally:
        h.stop()
        proxy.stop()


def main():
    workdir = tempfile.mkdtemp(prefix="orehound-faults-")
    with Bcoin() as node:
        node.rpc("generatetoaddress", [1, stratum_pool.BCOIN_ADDRESS])
        port = stratum_pool.free_port()
        pool = stratum_pool.bcoin_pool(node, port, DIFFICULTY, workdir)
        try:
            proxy = FaultProxy(port, lines=True).start()
            try:
                run_mining(proxy, pool, node)
            finally:
                proxy.stop()
            tls_peers(port, workdir)
            give_up(port)
        finally:
            pool.stop()
    check.finish()


main()

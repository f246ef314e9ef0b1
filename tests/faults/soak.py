#!/usr/bin/env python3
"""Soak: Stratum mining for a long time (default 60 minutes) with every
miner thread against the real pool (foundation-stratum in front of a
regtest bcoin node), through a fault-injecting proxy that keeps breaking
the connection. Prints the figures every few minutes and at the end:

  submitted   mining.submit lines houndd sent (seen by the proxy)
  accepted    shares the pool accepted; stale = job gone (a new block);
              invalid = any other rejection (duplicates among them)
  in flight   submissions passed to the pool on a connection that was cut
              before the verdict came back (lost by the fault, not houndd)
  dups        identical (job, extranonce2, ntime, nonce) sent twice
  resume      seconds from the end of a fault to the next submission
  rss         houndd's VmRSS, first sample after warm-up / max / last

Faults, each on its own period: a reset of the connection every few
seconds, a refusing pool, a pool that resets at once, garbage and
oversized lines, client.reconnect, a 130-second silence (the client's
120-second rule), and new blocks mined from outside (stale shares).

  tests/faults/soak.py --houndd build/houndd [--minutes 60] [--threads N]

Exits 1 when a share went missing, a duplicate was sent, houndd died,
mining did not resume within 30 s of a fault's end, or memory grew more
than 20 MB; 77 when the servers are not installed."""
import argparse
import os
import random
import statistics
import sys
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "integration", "lib"))
from bcoin import Bcoin  # noqa: E402
from faults import FaultProxy, RssSampler  # noqa: E402
from houndd import Running  # noqa: E402
import stratum_pool  # noqa: E402


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--houndd", required=True)
    ap.add_argument("--minutes", type=float, default=60)
    ap.add_argument("--threads", type=int, default=os.cpu_count() or 2)
    ap.add_argument("--report-every", type=float, default=5, help="minutes")
    ap.add_argument("--drop-every", type=float, default=8, help="seconds")
    ap.add_argument("--difficulty", type=float, default=0.02)
    ap.add_argument("--seed", type=int, default=None)
    args = ap.parse_args()
    seed = args.seed if args.seed is not None else random.randrange(1 << 30)
    rng = random.Random(seed)
    print("soak: %.1f minutes, %d threads, seed %d" % (args.minutes, args.threads, seed), flush=True)
    if not (Bcoin.available() and stratum_pool.pool_installed()):
        print("SKIP: bcoin or the pool is not installed (tests/setup)")
        return 77
    import tempfile
    work = tempfile.mkdtemp(prefix="orehound-soak-")
    node = Bcoin().start()
    pool = None
    h = None
    try:
        node.rpc("generatetoaddress", [1, stratum_pool.BCOIN_ADDRESS])
        pool_port = stratum_pool.free_port()
        # A network target harder than regtest's, so that shares are not
        # all blocks; new blocks come from generatetoaddress instead.
        pool = stratum_pool.Pool("sha256d", stratum_pool.bcoin_daemon(node), stratum_pool.BCOIN_ADDRESS,
                                 [{"port": pool_port, "difficulty": args.difficulty}], work,
                                 target="000000000000ffff" + "0" * 48,
                                 network=stratum_pool.BCOIN_NETWORK)
        proxy = FaultProxy(pool_port, lines=True).start()
        url = "stratum+tcp://127.0.0.1:%d" % proxy.port
        h = Running([os.path.abspath(args.houndd), "-a", "sha256d", "-t", str(args.threads), "-q",
                     "-R", "2", "-o", url, "-u", "worker1", "-p", "x"])
        rss = RssSampler(h.proc.pid, 5).start()
        return run(args, rng, node, pool, proxy, h, rss)
    finally:
        if h:
            h.stop()
        if pool:
            pool.stop()
        node.stop()


class Faults:
    """The fault schedule: each kind has a period (seconds) and a length."""

    def __init__(self, rng, drop_every):
        self.rng = rng
        self.kinds = {
            "drop": (drop_every, 0),
            "refuse": (150, 10),
            "reset": (210, 6),
            "garbage": (90, 0),
            "oversize": (240, 0),
            "reconnect": (170, 0),
            "silence": (900, 130),
            "block": (75, 0),
        }
        now = time.monotonic()
        self.next = {k: now + rng.uniform(0.3, 1.0) * p for k, (p, _) in self.kinds.items()}
        self.next["silence"] = now + 300
        self.active = None   # (kind, end time)
        self.ends = []       # (kind, time the fault ended)
        self.counts = {k: 0 for k in self.kinds}


def run(args, rng, node, pool, proxy, h, rss):
    start = time.monotonic()
    deadline = start + args.minutes * 60
    next_report = start + args.report_every * 60
    faults = Faults(rng, args.drop_every)
    failed = []
    if not h.wait_line("Starting Stratum", 20):
        failed.append("houndd did not start Stratum")
    while time.monotonic() < deadline and not failed:
        now = time.monotonic()
        if not h.alive():
            failed.append("houndd ended: %s" % "".join(h.lines[-5:]))
            break
        if faults.active:
            kind, end = faults.active
            if now >= end:
                if kind in ("refuse", "reset"):
                    proxy.set_mode("pass")
                elif kind == "silence":
                    proxy.silence(False)
                faults.ends.append((kind, now))
                faults.active = None
        else:
            for kind, when in sorted(faults.next.items(), key=lambda kv: kv[1]):
                if now < when:
                    continue
                period, length = faults.kinds[kind]
                faults.next[kind] = now + period * rng.uniform(0.7, 1.3)
                faults.counts[kind] += 1
                if kind == "drop":
                    proxy.drop_all()
                    faults.ends.append((kind, now))
                elif kind in ("refuse", "reset"):
                    proxy.drop_all()
                    proxy.set_mode(kind)
                    faults.active = (kind, now + length)
                elif kind == "silence":
                    proxy.silence(True)
                    faults.active = (kind, now + length)
                elif kind == "garbage":
                    proxy.inject(rng.choice([
                        "this is not json\n", "{\"id\": 4, \"result\": tru\n", "\n\n\n",
                        "{\"id\": null, \"method\": \"mining.notify\", \"params\": [1, 2]}\n",
                        "[]\n", "{\"method\": 17}\n", "\x00\x01\x02garbage\n"]))
                elif kind == "oversize":
                    # 1 MB without a newline, then one: a line a pool may
                    # send once, that must not stay in memory.
                    proxy.inject("x" * (1 << 20) + "\n")
                elif kind == "reconnect":
                    pool.send({"id": None, "method": "client.reconnect",
                               "params": ["127.0.0.1", proxy.port, 0]})
                    faults.ends.append((kind, now))
                elif kind == "block":
                    node.rpc("generatetoaddress", [1, stratum_pool.BCOIN_ADDRESS])
                break
        if now >= next_report:
            report(start, pool, proxy, h, rss, faults, final=False)
            next_report += args.report_every * 60
        time.sleep(0.2)
    if faults.active:
        kind, _ = faults.active
        proxy.set_mode("pass")
        proxy.silence(False)
        faults.ends.append((kind, time.monotonic()))
    # Let the last verdicts come back before counting.
    time.sleep(5)
    figures = report(start, pool, proxy, h, rss, faults, final=True)
    rss.stop()
    failed += judge(figures)
    for f in failed:
        print("FAIL: " + f)
    return 1 if failed else 0


def resume_times(proxy, faults):
    """Seconds from each fault's end to the next submission."""
    out = {}
    submits = [s["t"] for s in proxy.submits]
    for kind, t in faults.ends:
        nxt = next((s for s in submits if s > t), None)
        if nxt is not None:
            out.setdefault(kind, []).append(nxt - t)
    return out


def report(start, pool, proxy, h, rss, faults, final):
    shares = pool.shares()
    pool.wait_event(lambda e: False, 0.1)  # drain pending events
    shares = pool.shares()
    by_type = {}
    for s in shares:
        by_type[s["type"]] = by_type.get(s["type"], 0) + 1
    errors = {}
    for s in shares:
        if s.get("error"):
            errors[s["error"]] = errors.get(s["error"], 0) + 1
    submitted = len(proxy.submits)
    forwarded = sum(1 for s in proxy.submits if s["forwarded"])
    in_flight = proxy.unanswered()
    dups = proxy.duplicates()
    accounted = sum(by_type.values())
    resumes = resume_times(proxy, faults)
    first, peak, last = rss.summary()
    minutes = (time.monotonic() - start) / 60
    h.drain()
    yay = sum(1 for line in h.lines if "(yay!!!)" in line)
    boo = sum(1 for line in h.lines if "(booooo)" in line)
    send_failed = sum(1 for line in h.lines if "stratum_send_line failed" in line)
    print("-- %s after %.1f min: %d connections" % ("final" if final else "report", minutes,
                                                   proxy.connection_count()), flush=True)
    print("   submitted %d, forwarded %d, pool saw %d (valid %d, stale %d, invalid %d), in flight %d, dups %d"
          % (submitted, forwarded, accounted, by_type.get("valid", 0), by_type.get("stale", 0),
             by_type.get("invalid", 0), in_flight, dups))
    print("   houndd counted %d accepted, %d rejected; %d sends failed then retried" % (yay, boo, send_failed))
    if errors:
        print("   rejections: %s" % errors)
    print("   faults: %s" % {k: v for k, v in faults.counts.items() if v})
    for kind, ts in sorted(resumes.items()):
        print("   resume after %-9s n=%-4d median %.2f s, max %.2f s" % (kind, len(ts), statistics.median(ts), max(ts)))
    print("   rss kB: first %d, max %d, last %d (%d samples)" % (first, peak, last, len(rss.samples)), flush=True)
    return {"submitted": submitted, "forwarded": forwarded, "accounted": accounted, "in_flight": in_flight,
            "dups": dups, "errors": errors, "resumes": resumes, "rss": (first, peak, last),
            "pool_dups": errors.get("duplicate share", 0), "sanitized": rss.sanitized()}


def judge(f):
    failed = []
    # Every submission that reached the pool on a connection that lived
    # long enough got a verdict; the rest were cut in flight.
    missing = f["forwarded"] - f["in_flight"] - f["accounted"]
    if missing > 0:
        failed.append("%d forwarded shares have no verdict from the pool" % missing)
    if f["dups"] or f["pool_dups"]:
        failed.append("duplicates: %d sent, %d seen by the pool" % (f["dups"], f["pool_dups"]))
    slow = {k: max(v) for k, v in f["resumes"].items() if max(v) > 30}
    if slow:
        failed.append("mining resumed too late after: %s" % slow)
    first, peak, last = f["rss"]
    if last - first > 20000 and not f["sanitized"]:
        failed.append("resident memory grew from %d kB to %d kB" % (first, last))
    return failed


if __name__ == "__main__":
    sys.exit(main())

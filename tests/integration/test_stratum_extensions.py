"""houndd on a scripted Stratum server that speaks the extensions many
pools use: the difficulty suggestion (sent before authorize, and used by
this server), the extranonce subscription and "mining.set_extranonce"
(with another extranonce2 size), "mining.ping" and requests houndd does
not know. Every share is checked with Python's own SHA-256d, by the values
in force when its job was sent. A second run meets a pool that refuses
the extranonce subscription and ignores the suggestion: it is mined as
before, and nothing about either is logged."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, fetch, houndd_path, metric, parse_metrics  # noqa: E402
from stratum_server import Job, StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

# About one share in 2^20 SHA-256d hashes; the server's own difficulty is
# one no CPU meets in a test's time.
SHA_DIFF = 2.0 ** -12
HIGH_DIFF = 2.0 ** 20


def valid_shares(srv, job=None):
    return [s for s in srv.shares if s["valid"] and (job is None or s.get("job") == job)]


def reply_to(conn, rid):
    for r in conn.replies():
        if r.get("id") == rid:
            return r
    return None


def honoured_extensions():
    srv = StratumServer("sha256d", HIGH_DIFF)
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-D", "--suggest-diff=%r" % SHA_DIFF,
                 "--api-bind=127.0.0.1:0", "-o", srv.url, "-u", "worker1", "-p", "x"])
    try:
        c0 = srv.wait_conn(0)
        check.expect(c0 is not None, "houndd connects")
        if c0 is None:
            return
        check.expect(srv.wait(lambda: len(c0.lines) >= 4, 20), "four requests arrive")
        check.equal(c0.raw[:4], [
            '{"id": 1, "method": "mining.subscribe", "params": ["orehound/2.5.1"]}',
            '{"id": 5, "method": "mining.suggest_difficulty", "params": [0.000244140625]}',
            '{"id": 2, "method": "mining.authorize", "params": ["worker1", "x"]}',
            '{"id": 3, "method": "mining.extranonce.subscribe", "params": []}'],
            "the suggestion goes between subscribe and authorize, the extranonce subscription after it")
        check.expect(srv.wait(lambda: len(valid_shares(srv, "1")) >= 3, 60),
                     "shares at the suggested difficulty")
        check.equal({s.get("difficulty") for s in srv.shares}, {SHA_DIFF}, "every share judged at the suggestion")
        check.expect(h.wait_line("DEBUG: suggesting Stratum difficulty 0.000244141", 5), "the suggestion at debug level")
        summary = json.loads(fetch(h.api_url("/summary"))[2])
        check.equal([p.get("difficulty") for p in summary["pools"]], [SHA_DIFF], "/summary: the pool's difficulty")
        samples = parse_metrics(fetch(h.api_url("/metrics"))[2])
        check.equal(metric(samples, "houndd_pool_share_difficulty", pool=1, url=srv.url), SHA_DIFF,
                    "/metrics: the pool's difficulty")

        # Requests of the pool: answered in the order they came, a
        # notification not at all.
        c0.send({"id": 41, "method": "mining.ping", "params": []})
        c0.send({"id": None, "method": "mining.made_up", "params": []})
        c0.send({"id": "u\"1", "method": "mining.get_transactions", "params": ["1"]})
        c0.send({"id": 42, "method": "mining.ping"})
        check.expect(srv.wait(lambda: reply_to(c0, 42) is not None, 20), "pings are answered")
        check.equal(reply_to(c0, 41), {"id": 41, "result": "pong", "error": None}, "ping: pong")
        check.equal(reply_to(c0, "u\"1"), {"id": "u\"1", "result": None, "error": [-3, "Method not found", None]},
                    "an unknown method: an error with its id")
        ids = [r.get("id") for r in c0.replies()]
        check.equal(ids[ids.index(41):], [41, "u\"1", 42], "no reply to a notification")

        # New values on the same connection, with a shorter extranonce2,
        # in force from the next job on.
        c0.set_extranonce("0badcafe", 2)
        srv.set_job(Job("2"), broadcast=True)
        check.expect(h.wait_line("pool 1: extranonce changed to 0badcafe, extranonce2_size 2", 10),
                     "the change is logged")
        check.expect(srv.wait(lambda: len(valid_shares(srv, "2")) >= 3, 60), "shares for the new values")
        new = [s for s in srv.shares if s.get("job") == "2"]
        check.equal({(s["xn1"], len(s["xn2"]), s["valid"]) for s in new}, {("0badcafe", 4, True)},
                    "every share of the new job is valid for the new extranonce1 and size")
        first_new = next(i for i, s in enumerate(srv.shares) if s.get("job") == "2")
        check.equal([s for s in srv.shares[first_new:] if s.get("job") != "2"], [],
                    "no share of the old values once the new job is mined")
        check.equal([s for s in srv.shares if not s["valid"]], [], "no invalid share")
        check.expect(not c0.closed and len(srv.conns) == 1, "all on one connection")
    finally:
        h.stop()
        srv.close()


def refused_extensions():
    srv = StratumServer("sha256d", SHA_DIFF)
    srv.extranonce_subscribe = "error"
    srv.honour_suggestion = False
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "--suggest-diff=1000", "-o", srv.url,
                 "-u", "worker1", "-p", "x"])
    try:
        check.expect(srv.wait(lambda: len(valid_shares(srv)) >= 3, 60), "refused: mined as before")
        c0 = srv.conns[0]
        check.equal([m.get("method") for m in c0.lines[:4]],
                    ["mining.subscribe", "mining.suggest_difficulty", "mining.authorize",
                     "mining.extranonce.subscribe"], "refused: every request sent")
        check.expect(h.wait_line("accepted: 3/3 (100.00%)", 20), "refused: verdicts counted")
        check.equal([s for s in srv.shares if not s["valid"]], [], "refused: no invalid share")
        lines = h.drain()
        check.equal([x for x in lines if "extranonce" in x or "suggest" in x or "authentication" in x], [],
                    "refused: nothing about the extensions is logged above debug level")
        check.equal(len(srv.conns), 1, "refused: one connection")
    finally:
        h.stop()
        srv.close()


honoured_extensions()
refused_extensions()
check.finish()

"""houndd on the real pool (foundation-stratum in front of bcoin) with
every extension request sent: the difficulty suggestion before authorize,
the extranonce subscription after it. This pool knows neither: it answers
the subscription with an error and does not answer the suggestion (its
difficulty stays the port's), and houndd mines as before. The pool's own
client objects then send what it never sends by itself: a ping, a request
houndd does not know, a notification, and "mining.set_extranonce" with the
pool judging the shares by the new extranonce1 from then on, as a proxy in
front of it would."""
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
import stratum_pool as sp  # noqa: E402
from bcoin import Bcoin  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

if not sp.pool_installed():
    print("SKIP: the pool server is not installed (tests/setup/stratum.sh)")
    sys.exit(77)
if not Bcoin.available():
    print("SKIP: bcoin is not installed")
    sys.exit(77)

# About one share in 2^22 SHA-256d hashes.
SHARE_DIFF = 2.0 ** -10


def unknown(pool, start=0):
    """The lines of houndd the pool did not handle, in order."""
    return [e["message"] for e in pool.events[start:] if e.get("event") == "unknown"]


def index_of(pool, pred):
    return next((i for i, e in enumerate(pool.events) if pred(e)), None)


with Bcoin() as node:
    work = tempfile.mkdtemp(prefix="orehound-pool-ext-")
    pool = sp.bcoin_pool(node, sp.free_port(), SHARE_DIFF, work)
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-D", "--suggest-diff=0.5",
                 "-o", "stratum+tcp://worker1:x@127.0.0.1:%d" % pool.port])
    try:
        check.expect(len(pool.wait_shares(3, 60)) >= 3, "the pool accepts houndd's shares")
        suggest = index_of(pool, lambda e: e.get("event") == "unknown"
                           and e["message"].get("method") == "mining.suggest_difficulty")
        auth = index_of(pool, lambda e: e.get("event") == "authorize")
        check.expect(suggest is not None and auth is not None and suggest < auth,
                     "the suggestion reaches the pool before the authorization")
        if suggest is not None:
            check.equal(pool.events[suggest]["message"],
                        {"id": 5, "method": "mining.suggest_difficulty", "params": [0.5]}, "the suggestion")
        check.expect(h.wait_line('DEBUG: mining.extranonce.subscribe answered: result false, '
                                 'error [20,"Not supported.",null]', 10),
                     "the pool refuses the extranonce subscription")
        check.equal({s["difficulty"] for s in pool.shares()}, {SHARE_DIFF},
                    "the pool keeps its own difficulty (it does not honour the suggestion)")
        check.expect(h.wait_line("(yay!!!)", 10), "houndd counts the pool's verdicts")

        # Requests the pool never sends by itself, through its client objects.
        start = len(pool.events)
        pool.send({"id": 77, "method": "mining.ping", "params": []})
        pool.send({"id": None, "method": "mining.made_up", "params": []})
        pool.send({"id": 78, "method": "mining.made_up", "params": []})
        check.expect(pool.wait_event(lambda e: e.get("event") == "unknown" and e["message"].get("id") == 78, 20,
                                     start=start), "houndd answers the pool's requests")
        check.equal(unknown(pool, start), [
            {"id": 77, "result": "pong", "error": None},
            {"id": 78, "result": None, "error": [-3, "Method not found", None]}],
            "pong for the ping, an error for the unknown request, nothing for the notification")

        # Another extranonce1, judged by the pool from now on, and a new job.
        start = len(pool.events)
        pool.move_extranonce()
        moved = pool.wait_event(lambda e: e.get("event") == "extranonce", 20, start=start)
        job = pool.wait_event(lambda e: e.get("event") == "job", 20, start=start)
        check.expect(moved and job, "the pool moves houndd to another extranonce1")
        if moved and job:
            check.expect(h.wait_line("pool 1: extranonce changed to %s, extranonce2_size 4" % moved["extranonce1"], 10),
                         "houndd logs the change")
            new = pool.wait_shares(3, 60, start=start,
                                   pred=lambda s: s["job"] == job["job"] and s["type"] == "valid")
            check.expect(len(new) >= 3, "the pool accepts shares of the new job with the new extranonce1")
            after = pool.shares(start)
            check.equal([s for s in after if s["job"] == job["job"] and s["type"] != "valid"], [],
                        "every share of the new job is valid")
            # A share of the old job found just before the change may still
            # be on its way; the pool, moved at once, cannot take it.
            late = [s for s in after if s["job"] != job["job"] and s["type"] != "valid"]
            check.expect(len(late) <= 2, "at most a share in flight of the old job", repr(late))
            print("after the change: %d shares of the new job, %d of old jobs in flight" % (
                len([s for s in after if s["job"] == job["job"]]), len(late)))
        errors = [x for x in h.drain() if re.search(r"authentication failed|interrupted|terminating", x)]
        check.equal(errors, [], "one session throughout")
    finally:
        h.stop()
        pool.stop()
        shutil.rmtree(work, ignore_errors=True)

check.finish()

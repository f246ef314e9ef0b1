"""What the monitoring endpoint says of a machine that does not get
anywhere, against the scripted Stratum pool: while the pool rejects every
share there is an age of the last rejected share but none of an accepted
one; once a share is accepted its age is the younger; and once the pool
is gone the hash rate, total and per thread, falls to 0 while the hash
counter stands still."""
import json
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from faults import binary_sanitized  # noqa: E402
from houndd import Checks, Running, fetch, houndd_path, metric, wait_metrics  # noqa: E402
from stratum_server import StratumServer  # noqa: E402

HOUNDD = houndd_path()
THREADS = 2
# A few shares a second, sanitized or not.
DIFF = 2.0 ** (-14 if binary_sanitized(HOUNDD) else -10)
WAIT = 60
check = Checks()


def thread_rates(samples):
    return [v for n, labels, v in samples if n == "houndd_thread_hashrate_hashes_per_second"]


def main():
    srv = StratumServer("sha256d", DIFF)
    srv.reject = lambda share: "rejected by the test"
    run = Running([HOUNDD, "-a", "sha256d", "-t", str(THREADS), "-q", "-o", srv.url, "-u", srv.user,
                   "-p", srv.password, "-R", "1", "--api-bind", "127.0.0.1:0"])
    try:
        # Every share rejected: no accepted one to have an age.
        samples, ok = wait_metrics(run, lambda s: (metric(s, "houndd_shares_total", result="rejected") or 0) >= 2,
                                   WAIT)
        if not check.expect(ok, "/metrics counts rejected shares", repr(samples)):
            return
        check.equal(metric(samples, "houndd_last_accepted_share_age_seconds"), None,
                    "no accepted-share age while every share is rejected")
        check.expect(metric(samples, "houndd_last_rejected_share_age_seconds") is not None,
                     "an age of the last rejected share", repr(samples))
        check.expect((metric(samples, "houndd_hashes_total") or 0) > 0, "hashes are counted", repr(samples))

        # One accepted: its age is younger than the last rejection's.
        srv.reject = None
        samples, ok = wait_metrics(run, lambda s: (metric(s, "houndd_shares_total", result="accepted") or 0) >= 1,
                                   WAIT)
        if check.expect(ok, "/metrics counts an accepted share", repr(samples)):
            acc = metric(samples, "houndd_last_accepted_share_age_seconds")
            rej = metric(samples, "houndd_last_rejected_share_age_seconds")
            check.expect(acc is not None and rej is not None and acc < rej,
                         "the accepted share is the younger", "accepted %r, rejected %r" % (acc, rej))

        # The pool goes away: nothing to hash, and the figures say so.
        check.expect((metric(samples or [], "houndd_hashrate_hashes_per_second") or 0) > 0,
                     "a hash rate while mining", repr(samples))
        srv.close()
        samples, ok = wait_metrics(run, lambda s: metric(s, "houndd_hashrate_hashes_per_second") == 0
                                   and thread_rates(s) == [0.0] * THREADS, WAIT)
        check.expect(ok, "with the pool gone the hash rates fall to 0", repr(samples))
        if ok:
            counted = metric(samples, "houndd_hashes_total")
            later, _ = wait_metrics(run, lambda s: False, 2)
            check.equal(metric(later or [], "houndd_hashes_total"), counted, "the hash counter stands still")
            status, _, text = fetch(run.api_url("/summary", timeout=0))
            summary = json.loads(text) if status == 200 else {}
            check.equal((summary.get("hashrate"), summary.get("thread_hashrates"), summary.get("hashes")),
                        (0, [0] * THREADS, counted), "/summary: no hash rate, the same count")
        check.expect(run.alive(), "houndd still runs, retrying its pool")
    finally:
        run.stop()
        srv.close()


main()
check.finish()

"""What houndd tells the operator while it runs, against scripted servers:
where the work comes from and the Stratum difficulty (and its change), a
rejected share's reason without -D (once per reason within a minute) with
the hint a run of low-difficulty rejections gives, the summary line at a
short --summary-interval, and a block the node accepted. (Exit status 1
after giving up: test_process and the fault tests.)"""
import hashlib
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from gbt_server import REGTEST_PAYOUT, SIMPLE_TEMPLATE, TemplateServer  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402
from stratum_server import Job, StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

# About one share in 2^20 SHA-256d hashes.
SHA_DIFF = 2.0 ** -12
REJECTION = re.compile(r"\(booooo\)")


def stratum_run():
    srv = StratumServer("sha256d", SHA_DIFF)
    srv.reject = lambda share: "Low difficulty share"
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "worker1:x",
                 "--summary-interval", "1"])
    try:
        where = h.wait_line("mining on pool 1", 30)
        check.equal(where and where.split("] ", 1)[1],
                    "mining on pool 1 (%s), Stratum difficulty %g\n" % (srv.url, SHA_DIFF),
                    "the start names pool, URL and difficulty")
        check.expect(h.wait_count(REJECTION, 4, 60), "four shares rejected")
        lines = h.drain()
        reasons = [i for i, l in enumerate(lines) if "pool 1 rejected a share: Low difficulty share\n" in l]
        first_verdict = next((i for i, l in enumerate(lines) if "(booooo)" in l), None)
        check.equal(len(reasons), 1, "the reason once within the minute, without -D")
        check.expect(reasons and first_verdict is not None and first_verdict < reasons[0],
                     "the reason follows the share line")
        hints = [l for l in lines if "rejected 3 shares in a row for low difficulty: it may use another "
                 "algorithm than -a sha256d" in l]
        check.equal(len(hints), 1, "one hint for the run of low-difficulty rejections")
        check.expect(not any("DEBUG" in l for l in lines), "no debug lines without -D")

        summary = h.wait_line("summary: ", 10)
        check.expect(summary and re.search(r"\] summary: up \d\d:\d\d:\d\d, [0-9.]+ [kMG]?H/s, accepted 0, "
                                           r"rejected \d+, stale \d+, pool 1 \(%s\)\n$" % re.escape(srv.url),
                                           summary), "the summary line", repr(summary))

        # The next job under a new difficulty: said once, at info level.
        conn = srv.wait_conn(0)
        srv.difficulty = SHA_DIFF * 2
        conn.send({"id": None, "method": "mining.set_difficulty", "params": [srv.difficulty]})
        srv.set_job(Job("2"), broadcast=True)
        line = h.wait_line("Stratum difficulty %g (was" % srv.difficulty, 20)
        check.equal(line and line.split("] ", 1)[1],
                    "pool 1: Stratum difficulty %g (was %g)\n" % (srv.difficulty, SHA_DIFF),
                    "the difficulty change is told")
    finally:
        h.stop()
        srv.close()


def found_block_run():
    # The scripted node accepts every block.
    srv = TemplateServer(SIMPLE_TEMPLATE).start()
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "u:p", "--no-longpoll",
                 "--coinbase-addr", REGTEST_PAYOUT])
    try:
        line = h.wait_line("found block", 60)
        check.expect(srv.blocks, "a block was submitted")
        if srv.blocks:
            header = bytes.fromhex(srv.blocks[0]["header_hex"])
            block_hash = hashlib.sha256(hashlib.sha256(header).digest()).digest()[::-1].hex()
            check.equal(line and line.split("] ", 1)[1],
                        "found block 1000 (%s) accepted by the node\n" % block_hash,
                        "the found-block line names height and hash")
        where = h.wait_line("mining on pool 1", 5)
        check.equal(where and where.split("] ", 1)[1], "mining on pool 1 (%s)\n" % srv.url,
                    "the start names pool and URL over HTTP")
    finally:
        h.stop()
        srv.stop()


stratum_run()
found_block_run()
check.finish()

"""houndd mining against a scripted getwork server that checks every
share with its own hashing: fetch on demand, submit every share, account
verdicts, retry failed fetches and give up after the last retry, and never
show the password with -P. SHA-256d and scrypt."""
import base64
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from getwork_pool import GetworkPool  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HOUNDD = houndd_path()
GETWORK_REQ = '{"method": "getwork", "params": [], "id":0}\r\n'
SHARE_LINE = re.compile(r"accepted: (\d+)/(\d+) \((\d+\.\d\d)%\), \d+(\.\d\d)? khash/s \((yay!!!|booooo)\)")
checks = Checks()

# Mining needs the miner threads: a benchmark run reports hash rates.
probe = Running([HOUNDD, "--benchmark", "-a", "sha256d", "-t", "1"])
hashing = probe.wait_line("khash/s", timeout=20)
probe.stop()
if hashing is None:
    print("SKIP: houndd does not mine yet")
    sys.exit(77)


def houndd(pool, algo, *extra):
    return Running([HOUNDD, "-a", algo, "--no-gbt", "-t", "1", "-o", pool.url,
                    "-O", "user:pass", "-R", "1"] + list(extra))


def log_of(run):
    """Everything the stopped process wrote to standard error."""
    run.wait_line("\0", timeout=1)  # collects the lines still queued
    return "".join(run.lines)


def share_lines(run):
    return [m.groups() for m in map(SHARE_LINE.search, run.lines) if m]


# Every share is submitted, accounted, and meets the target by the server's
# own hashing.
for algo in ("sha256d", "scrypt"):
    pool = GetworkPool(algo).start()
    run = houndd(pool, algo, "-D")
    mined = pool.wait_for(lambda: pool.accepted >= 3, 120, run.proc)
    run.wait_line("accepted: 3/3 (100.00%)", timeout=10)
    run.stop()
    pool.stop()
    log = log_of(run)
    if not checks.expect(mined, "%s: three shares accepted" % algo, log[-3000:]):
        continue
    checks.equal((pool.invalid, pool.unknown, pool.duplicates), (0, 0, 0),
                 "%s: every share valid, on issued work, sent once" % algo)
    checks.equal(pool.requests[0]["body"], GETWORK_REQ, "%s: first request is the getwork fetch" % algo)
    checks.expect(all("getblocktemplate" not in r["body"] for r in pool.requests),
                  "%s: --no-gbt sends no template request" % algo)
    checks.equal(pool.requests[0]["headers"].get("authorization"),
                 "Basic " + base64.b64encode(b"user:pass").decode(), "%s: Basic authentication" % algo)
    lines = share_lines(run)
    checks.expect(len(lines) >= 3 and lines[0][:3] == ("1", "1", "100.00") and
                  lines[2][:3] == ("3", "3", "100.00") and all(l[4] == "yay!!!" for l in lines),
                  "%s: accepted lines count up" % algo, "\n".join(map(str, lines)))
    checks.expect("DEBUG: got new work in " in log, "%s: -D logs the fetch time" % algo)

# Rejected shares are accounted with the server's reason.
pool = GetworkPool("sha256d").start()
pool.reject_all = True
run = houndd(pool, "sha256d", "-D")
line = run.wait_line("accepted: 0/2 (0.00%)", timeout=120)
run.stop()
pool.stop()
log = log_of(run)
checks.expect(line is not None and "(booooo)" in line, "rejected shares are counted", log[-2000:])
checks.expect("DEBUG: reject reason: low-difficulty" in log, "the X-Reject-Reason text is logged with -D")

# Failed fetches are retried after the pause and mining goes on.
pool = GetworkPool("sha256d").start()
pool.fail_fetches = 2
run = houndd(pool, "sha256d", "-r", "5")
mined = pool.wait_for(lambda: pool.accepted >= 1, 120, run.proc)
run.stop()
pool.stop()
log = log_of(run)
checks.equal(log.count("json_rpc_call failed, retry after 1 seconds"), 2, "two retry lines")
checks.expect(mined, "mining goes on after the retries", log[-2000:])

# With -r 1 a server that keeps failing ends the process after two attempts.
pool = GetworkPool("sha256d").start()
pool.fail_fetches = 1000
run = houndd(pool, "sha256d", "-r", "1")
dead = run.wait_line("workio thread dead, exiting.", timeout=60)
try:
    run.proc.wait(timeout=10)
except Exception:
    pass
status = run.stop()
pool.stop()
log = log_of(run)
checks.expect(dead is not None, "the work I/O thread gives up", log[-2000:])
checks.equal(status, 1, "exit status 1 after giving up")
checks.equal(pool.fetches, 2, "-r 1 makes two attempts")
checks.equal((log.count("json_rpc_call failed, retry after 1 seconds"),
              log.count("json_rpc_call failed, terminating workio thread")), (1, 1),
             "one retry line, then the give-up line")

# -P shows the protocol but never the password.
pool = GetworkPool("sha256d").start()
run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-o", pool.url,
               "-O", "miner:s3cretpw", "-P"])
mined = pool.wait_for(lambda: pool.accepted >= 1, 120, run.proc)
run.wait_line("accepted: 1/1", timeout=10)
run.stop()
pool.stop()
log = log_of(run)
checks.expect(mined, "mining with -P", log[-2000:])
checks.expect("JSON protocol request:" in log and "Authorization: Basic <hidden>" in log,
              "-P shows the request and masks the authorization")
checks.expect("s3cretpw" not in log and base64.b64encode(b"miner:s3cretpw").decode() not in log,
              "no trace of the password")

checks.finish()

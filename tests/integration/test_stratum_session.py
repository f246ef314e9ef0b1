"""houndd on a scripted Stratum server, for the server behaviour the real
pool cannot be made to show on demand. One run walks through a whole
session: subscription and authorization, shares (each checked with
Python's own SHA-256d or scrypt), a rejected share, the version query, a
message, malformed and split lines, a clean job, a dropped connection
resumed with the session id, a reconnection request to another server,
and a new session whose extranonce1 differs (no work from the stored job
until the next notification). A second, shorter run mines scrypt. The
X-Stratum switch from an HTTP server is the third part."""
import json
import os
import re
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from scripted_http import ScriptedServer, rpc_reply  # noqa: E402
from stratum_server import Job, StratumServer  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

# About one share in 2^20 SHA-256d hashes, one in 500 scrypt hashes.
SHA_DIFF = 2.0 ** -12
SCRYPT_DIFF = 500 / 65536


def valid_shares(srv, conn=None, job=None):
    return [s for s in srv.shares if s["valid"] and (conn is None or s["conn"] == conn)
            and (job is None or s.get("job") == job)]


def xn2_issued(lines, job):
    """The extranonce2 values houndd's debug lines show for job."""
    pattern = re.compile(r"DEBUG: job_id='%s' extranonce2=([0-9a-f]+)" % re.escape(job))
    return {m.group(1) for m in map(pattern.search, lines) if m}


def session_walk():
    srv = StratumServer("sha256d", SHA_DIFF, extranonce1s=["f000000f", "f000000f"])
    other = StratumServer("sha256d", SHA_DIFF, extranonce1s=["0badcafe"])
    # The user name and password ride in the URL; -D shows verdict reasons.
    url = "stratum+tcp://worker1:x@127.0.0.1:%d" % srv.port
    rejected_once = []

    def reject_second(share):
        if len(rejected_once) == 0 and len(srv.shares) >= 1:
            rejected_once.append(share)
            return "low difficulty share"
        return None
    srv.reject = reject_second

    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-D", "-o", url])
    try:
        c0 = srv.wait_conn(0)
        check.expect(c0 is not None, "houndd connects")
        if c0 is None:
            return
        check.expect(srv.wait(lambda: len(c0.lines) >= 2, 20), "subscribe and authorize arrive")
        check.equal(c0.raw[:2], [
            '{"id": 1, "method": "mining.subscribe", "params": ["orehound/2.5.1"]}',
            '{"id": 2, "method": "mining.authorize", "params": ["worker1", "x"]}'],
            "first requests, byte for byte")
        check.expect(srv.wait(lambda: len(valid_shares(srv, 0, "1")) >= 3, 60), "shares on the first job")
        bad = [s for s in srv.shares if not s["valid"]]
        check.equal(bad, [], "every share meets its target (Python's SHA-256d)")
        sub = c0.requests("mining.submit")
        if sub:
            m = sub[0]
            check.equal(m.get("id"), 4, "mining.submit id")
            check.equal(m["params"][0], "worker1", "mining.submit user")
            check.equal(len(m["params"][2]), 8, "extranonce2 as 4 bytes of hex")
            check.equal(m["params"][3], srv.job.ntime, "ntime as the server sent it")
        check.expect(h.wait_line("(booooo)", 20), "a rejected verdict is accounted")
        check.expect(h.wait_line("DEBUG: reject reason: low difficulty share", 10), "reject reason logged")
        check.expect(h.wait_line("(yay!!!)", 10), "accepted verdicts are accounted")

        # Version query and message, each with an id to answer.
        c0.send({"id": 7, "method": "client.get_version", "params": []})
        c0.send({"id": "m1", "method": "client.show_message", "params": ["hello miner"]})
        check.expect(srv.wait(lambda: any(r.get("id") == 7 for r in c0.replies()), 20),
                     "client.get_version is answered")
        for r in c0.replies():
            if r.get("id") == 7:
                check.equal(r, {"id": 7, "error": None, "result": "orehound/2.5.1"}, "version reply")
        check.expect(srv.wait(lambda: any(r.get("id") == "m1" for r in c0.replies()), 20),
                     "client.show_message is answered")
        check.expect(h.wait_line("MESSAGE FROM SERVER: hello miner", 10), "message logged")

        # A malformed job changes nothing; a line that is not JSON is dropped.
        bad_job = Job("bad").notify()
        bad_job["params"][1] = bad_job["params"][1][:63]
        c0.send(bad_job)
        check.expect(h.wait_line("Stratum notify: invalid parameters", 10), "short previous hash refused")
        c0.send_raw("this is not json\n")
        check.expect(h.wait_line("JSON decode failed(", 10), "non-JSON line logged")

        # A clean job arriving in pieces with pauses shorter than a second.
        j2 = Job("2", clean=True)
        srv.set_job(j2)
        c0.send_pieces(json.dumps(j2.notify()) + "\n", 3, 0.3)
        check.expect(h.wait_line("DEBUG: job_id='2'", 20), "a job in pieces is taken")
        check.expect(h.wait_line("Stratum requested work restart", 20), "clean job restarts the miners")
        check.expect(srv.wait(lambda: len(valid_shares(srv, 0, "2")) >= 2, 60), "shares on the new job")
        check.expect(not c0.closed, "the connection survived the odd lines")

        # Drop: reconnect at once, resuming the session; once the pool has
        # sent its job again, the job goes on where it was.
        c0.close()
        c1 = srv.wait_conn(1)
        check.expect(c1 is not None, "reconnects after a drop")
        check.expect(h.wait_line("Stratum connection interrupted", 10), "drop logged")
        if c1 is None:
            return
        check.expect(srv.wait(lambda: len(c1.lines) >= 1, 20), "subscribe after the drop")
        check.equal(c1.raw[:1], ['{"id": 1, "method": "mining.subscribe", "params": ["orehound/2.5.1", "sid0"]}'],
                    "session id offered for resumption")
        check.expect(srv.wait(lambda: len(valid_shares(srv, 1, "2")) >= 2, 60),
                     "resumed session mines the job")
        # A share found just before the drop may still go out on the resumed
        # connection with its old extranonce2; what must go on is the value
        # given to work made after the drop.
        lines = h.drain()
        cut = next((i for i, line in enumerate(lines) if "Stratum connection interrupted" in line), len(lines))
        before, after = xn2_issued(lines[:cut], "2"), xn2_issued(lines[cut:], "2")
        check.expect(after, "work is made on the resumed session")
        check.equal(before & after, set(), "extranonce2 goes on across the resumed session (no value reused)")
        late = {s["xn2"] for s in valid_shares(srv, 1, "2")} - after
        check.equal(late - before, set(), "every share on the resumed session carries an issued extranonce2")

        # Reconnection request to the other server, which starts a new
        # session with another extranonce1 and sends its job later.
        other.send_job_on_auth = False
        c1.send({"id": None, "method": "client.reconnect", "params": ["127.0.0.1", other.port, 0]})
        check.expect(h.wait_line("Server requested reconnection to stratum+tcp://127.0.0.1:%d" % other.port, 10),
                     "reconnection request logged with the new URL")
        o0 = other.wait_conn(0)
        check.expect(o0 is not None, "connects to the server it was sent to")
        if o0 is None:
            return
        check.expect(other.wait(lambda: len(o0.lines) >= 2, 20), "subscribe and authorize on the new server")
        time.sleep(3)
        stale = [s for s in other.shares if s["conn"] == 0]
        # At most a share or two found just before the switch may still be
        # on its way; work from the stored job under the new session would
        # give many, all invalid.
        check.expect(len(stale) <= 2, "no work from a job of another session", repr(stale))
        other.set_job(Job("o1"), broadcast=True)
        check.expect(other.wait(lambda: len(valid_shares(other, 0, "o1")) >= 2, 60),
                     "shares for the new session's job")
        check.equal([s for s in other.shares if s.get("job") == "o1" and not s["valid"]], [],
                    "every share of the new session is valid")
    finally:
        h.stop()
        srv.close()
        other.close()
        if check.failures:
            h.wait_line("\0", 1)  # collect what is left of the log
            print("houndd's log (last lines):\n" + "".join(h.lines[-40:]))
            summary = {}
            for s in srv.shares + other.shares:
                key = (s["conn"], s.get("job"), s["valid"], s.get("problem"))
                summary[key] = summary.get(key, 0) + 1
            print("shares (connection, job, valid, problem): count", summary)


def scrypt_run():
    # A user name and a job id with JSON's special characters must come
    # back as the same texts, inside well-formed lines.
    user = 'wo"rk\\er'
    srv = StratumServer("scrypt", SCRYPT_DIFF, user=user)
    srv.set_job(Job('j"1\\x'))
    h = Running([HOUNDD, "-t", "1", "-q", "-o", srv.url, "-u", user, "-p", "x"])
    try:
        check.expect(srv.wait(lambda: len(valid_shares(srv)) >= 3, 60), "scrypt shares")
        check.equal({(s["user"], s["job"]) for s in valid_shares(srv)}, {(user, 'j"1\\x')},
                    "user name and job id arrive unchanged")
        check.expect(all(m is not None for m in srv.conns[0].lines), "every line sent is JSON")
        check.equal([s for s in srv.shares if not s["valid"]], [],
                    "every scrypt share meets its target (hashlib.scrypt)")
        check.expect(h.wait_line("accepted: 3/3 (100.00%)", 20), "accepted count line")
    finally:
        h.stop()
        srv.close()


def x_stratum_switch():
    srv = StratumServer("sha256d", SHA_DIFF)
    work = {"data": "00" * 128, "target": "ff" * 32}
    http = ScriptedServer([rpc_reply(work, headers=[["X-Stratum", srv.url]])]).start()
    h = Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "--no-gbt", "-o", http.url,
                 "-u", "worker1", "-p", "x"])
    try:
        check.expect(h.wait_line("Starting Stratum on %s" % srv.url, 20), "X-Stratum hands the URL over")
        check.expect(srv.wait(lambda: len(valid_shares(srv)) >= 2, 60), "mining moves to the pool")
        n = len(http.requests)
        time.sleep(2)
        check.equal(len(http.requests), n, "no more HTTP work requests after the switch")
    finally:
        h.stop()
        srv.close()
        http.stop()


session_walk()
scrypt_run()
x_stratum_switch()
check.finish()

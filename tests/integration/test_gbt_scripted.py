"""getblocktemplate members and replies a real node never sends, served by
a scripted server that checks every submitted block with hashlib:
server coinbases ("coinbasetxn", "coinbase/append", "submit/coinbase"),
"workid", scrypt templates, submitblock verdicts, the retry of a failed
submission, template errors and the long-poll request."""
import copy
import json
import os
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import blocks  # noqa: E402
from gbt_server import SIMPLE_TEMPLATE, TemplateServer  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

PAYOUT = "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"
PAYOUT_SCRIPT = bytes.fromhex("001479b000887626b294a914501a4cd226b58b235983")

TX1 = ("0100000001" + "11" * 32 + "00000000" + "00" + "ffffffff" + "01" + "0100000000000000" + "01" + "51"
       + "00000000")
TX2 = ("0100000001" + "22" * 32 + "01000000" + "00" + "ffffffff" + "01" + "0200000000000000" + "01" + "52"
       + "00000000")
# A server coinbase: one input with the script 03 e8 03 00 "srv", one
# output to OP_TRUE.
SERVER_CB_SCRIPT = bytes.fromhex("03e80300") + b"srv"
SERVER_CB = ("01000000" + "01" + "00" * 32 + "ffffffff" + "%02x" % len(SERVER_CB_SCRIPT) + SERVER_CB_SCRIPT.hex()
             + "ffffffff" + "01" + "00f2052a01000000" + "01" + "51" + "00000000")

BASE = dict(SIMPLE_TEMPLATE, transactions=[{"data": TX1}, {"data": TX2}],
            mutable=["time", "transactions", "prevblock"])


def tmpl(**changes):
    t = copy.deepcopy(BASE)
    for k, v in changes.items():
        if v is None:
            t.pop(k, None)
        else:
            t[k] = v
    return t


def houndd(exe, url, *extra, algo="sha256d"):
    return Running([exe, "-a", algo, "-t", "1", "-q", "-D", "-o", url, "-O", "u:p", "-r", "2", "-R", "1",
                    "--no-longpoll"] + list(extra))


def wait_blocks(srv, n, timeout=60):
    deadline = time.monotonic() + timeout
    while len(srv.blocks) < n and time.monotonic() < deadline:
        time.sleep(0.05)
    return len(srv.blocks) >= n


def run_case(c, exe, what, template, extra=(), algo="sha256d", verdict=None, want_line=None, n=2):
    srv = TemplateServer(template, algo=algo, verdict=verdict).start()
    r = houndd(exe, srv.url, *extra, algo=algo)
    try:
        c.expect(wait_blocks(srv, n), what + ": %d blocks submitted" % n, "".join(r.lines[-10:]))
        if want_line:
            c.expect(r.wait_line(want_line, timeout=20) is not None, what + ": logs " + want_line,
                     "".join(r.lines[-10:]))
    finally:
        r.stop()
        srv.stop()
    for i, b in enumerate(srv.blocks[:n]):
        c.equal(b["faults"], [], "%s: block %d judged sound" % (what, i))
    return srv, r


def coinbase_of(b):
    return b["txs"][0] if b.get("txs") else None


def main():
    exe = houndd_path()
    c = Checks()

    # A coinbase built here: pays the payout script the whole value, pushes
    # the height, then the signature text.
    srv, r = run_case(c, exe, "own coinbase", tmpl(), ["--coinbase-addr", PAYOUT, "--coinbase-sig", "hound"],
                      want_line="accepted: 1/1 (100.00%)")
    if srv.blocks:
        cb = coinbase_of(srv.blocks[0])
        c.equal(cb.outputs, [(5000000000, PAYOUT_SCRIPT)], "own coinbase: single payout output")
        c.equal(cb.inputs[0][1].hex(), "02e803" + "05" + b"hound".hex(), "own coinbase: script")
        c.equal([t.raw.hex() for t in srv.blocks[0]["txs"][1:]], [TX1, TX2], "own coinbase: transactions as sent")
        c.equal(len(srv.blocks[0]["params"]), 1, "own coinbase: no workid parameter")

    # The server's coinbase with "submit/coinbase" and a "workid": only the
    # coinbase goes back, with the work id as the second parameter.
    t = tmpl(coinbasetxn={"data": SERVER_CB}, workid="job \"7\"", coinbasevalue=None,
             mutable=["time", "submit/coinbase"])
    srv, r = run_case(c, exe, "submit/coinbase", t)
    if srv.blocks:
        b = srv.blocks[0]
        c.equal([x.raw.hex() for x in b.get("txs", [])], [SERVER_CB], "submit/coinbase: coinbase only, unchanged")
        c.equal(b["params"][1:], [{"workid": "job \"7\""}], "submit/coinbase: workid parameter")

    # "coinbase/append": the signature text and the aux bytes are pushed
    # after the server's script.
    t = tmpl(coinbasetxn={"data": SERVER_CB}, coinbasevalue=None, coinbaseaux={"flags": "0a0b"},
             mutable=["coinbase/append"])
    srv, r = run_case(c, exe, "coinbase/append", t, ["--coinbase-sig", "hd"])
    if srv.blocks:
        cb = coinbase_of(srv.blocks[0])
        c.equal(cb.inputs[0][1], SERVER_CB_SCRIPT + bytes([4]) + b"hd" + bytes.fromhex("0a0b"),
                "coinbase/append: script")
        c.equal(cb.outputs, [(5000000000, bytes.fromhex("51"))], "coinbase/append: server's output kept")

    # Without "coinbase/append" the server's coinbase goes out as it is.
    t = tmpl(coinbasetxn={"data": SERVER_CB}, coinbasevalue=None, coinbaseaux={"flags": "0a0b"})
    srv, r = run_case(c, exe, "server coinbase", t, ["--coinbase-sig", "hd"], n=1)
    if srv.blocks:
        c.equal(coinbase_of(srv.blocks[0]).raw.hex(), SERVER_CB, "server coinbase: unchanged")

    # Scrypt work from a template, judged with scrypt(1024, 1, 1).
    run_case(c, exe, "scrypt", tmpl(), ["--coinbase-addr", PAYOUT], algo="scrypt", n=1,
             want_line="accepted: 1/1")

    # Verdicts: a string rejects with its reason; an object with a null
    # member accepts and is the reason text.
    run_case(c, exe, "string verdict", tmpl(), ["--coinbase-addr", PAYOUT], verdict="rejected: bad-txnmrklroot",
             n=1, want_line="DEBUG: reject reason: rejected: bad-txnmrklroot")
    srv, r = run_case(c, exe, "object verdict", tmpl(), ["--coinbase-addr", PAYOUT], verdict={"a": None}, n=1,
                      want_line='DEBUG: reject reason: {"a": null}')
    c.expect(any("(yay!!!)" in l for l in r.lines), "object verdict: accepted")
    srv, r = run_case(c, exe, "other verdict", tmpl(), ["--coinbase-addr", PAYOUT], verdict=True, n=1,
                      want_line="(booooo)")

    retry_case(c, exe)
    template_errors(c, exe)
    longpoll_request_case(c, exe)
    longpoll_failure_cases(c, exe)
    c.finish()


def retry_case(c, exe):
    """A submission that gets no reply is sent again with the same text."""
    srv = TemplateServer(tmpl()).start()
    first = []

    orig = srv._reply

    def reply(req):
        # Twice, since libcurl itself tries once more on a reused
        # connection that closes without a reply.
        if "submitblock" in req["body"] and len(first) < 2:
            first.append(req["body"])
            return {"hang_up": True}
        return orig(req)

    srv.srv.replies = [reply]
    r = houndd(exe, srv.url, "--coinbase-addr", PAYOUT)
    try:
        c.expect(r.wait_line("submit_upstream_work json_rpc_call failed", timeout=30) is not None,
                 "retry: failure logged")
        c.expect(r.wait_line("...retry after 1 seconds", timeout=10) is not None, "retry: retry message")
        c.expect(wait_blocks(srv, 1, timeout=30), "retry: submitted again")
    finally:
        r.stop()
        srv.stop()
    subs = [q["body"] for q in srv.requests if "submitblock" in q["body"]]
    c.expect(len(subs) >= 3 and subs[0] == subs[1] == subs[2], "retry: the same text sent each time",
             "\n".join(s[:200] for s in subs[:3]))


def template_errors(c, exe):
    h = "11" * 32
    cases = [
        ("JSON invalid height", tmpl(height=-1)),
        ("JSON invalid version", tmpl(version="2")),
        ("JSON invalid previousblockhash", tmpl(previousblockhash=None)),
        ("JSON invalid curtime", tmpl(curtime=None)),
        ("JSON invalid bits", tmpl(bits="zz")),
        ("JSON invalid transactions", tmpl(transactions=[{"data": "00\"]}"}])),
        ("JSON invalid coinbasetxn", tmpl(coinbasetxn={"data": "00" * 59})),
        ("JSON invalid coinbasevalue", tmpl(coinbasevalue="lots")),
        ("JSON invalid transaction hash", tmpl(rules=["segwit"], transactions=[{"data": TX1, "txid": h}])),
        ("JSON invalid transaction txid", tmpl(rules=["segwit"], transactions=[{"data": TX1, "hash": h}])),
        ("JSON invalid coinbase txid", tmpl(rules=["!segwit"], coinbasetxn={"data": SERVER_CB})),
        ("JSON invalid target", tmpl(target=None)),
        ("JSON invalid workid", tmpl(workid=5)),
    ]
    for msg, t in cases:
        srv = TemplateServer(t).start()
        r = Running([exe, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "u:p", "-r", "0",
                     "--coinbase-addr", PAYOUT, "--no-longpoll"])
        try:
            c.expect(r.wait_line("] " + msg, timeout=20) is not None, "template error: " + msg,
                     "".join(r.lines[-6:]))
            c.expect(r.wait_line("json_rpc_call failed, terminating workio thread", timeout=20) is not None,
                     msg + ": fetch counted as failed")
        finally:
            r.stop()
            srv.stop()
        c.equal(srv.blocks, [], msg + ": nothing submitted")


def longpoll_request_case(c, exe):
    """The template's long-poll id goes back in the request as a JSON
    string, whatever it holds; "longpolluri" is a path on the server."""
    hold = threading.Event()
    lpid = 'id "with" quotes\\ and }], "id": 9'
    t = tmpl(longpollid=lpid, longpolluri="/lp/path")
    srv = TemplateServer(t, longpoll_hold=hold).start()
    r = Running([exe, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url + "rpc", "-O", "u:p", "-r", "2", "-R", "1",
                 "--coinbase-addr", PAYOUT])
    try:
        c.expect(r.wait_line("Long-polling activated for " + srv.url + "rpc/lp/path", timeout=20) is not None,
                 "longpoll: URL from longpolluri", "".join(r.lines[-6:]))
        deadline = time.monotonic() + 20
        while not srv.longpolls and time.monotonic() < deadline:
            time.sleep(0.05)
        c.equal(srv.longpolls[:1], [lpid], "longpoll: id back as sent")
        lp = [q for q in srv.requests if "longpollid" in q["body"]]
        if lp:
            c.equal(lp[0]["path"], "/rpc/lp/path", "longpoll: request path")
            body = json.loads(lp[0]["body"])
            c.equal(body["id"], 0, "longpoll: request id untouched")
            c.equal(body["method"], "getblocktemplate", "longpoll: method")
        n = len(r.lines)
        hold.set()
        c.expect(r.wait_line("LONGPOLL pushed new work", timeout=20) is not None, "longpoll: reply taken",
                 "".join(r.lines[n:n + 6]))
    finally:
        r.stop()
        srv.stop()


def longpoll_failure_cases(c, exe):
    """A time-out (-T) sends the next long poll at once without a word; an
    HTTP error ends long polling until a later template announces it."""
    # A target that few hashes meet, so that submissions do not crowd the
    # work I/O thread while the long polls are watched.
    hard = "00000000" + "f" * 56
    hold = threading.Event()
    srv = TemplateServer(tmpl(longpollid="lp1", target=hard), longpoll_hold=hold).start()
    r = Running([exe, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "u:p", "-T", "1",
                 "--coinbase-addr", PAYOUT])
    try:
        deadline = time.monotonic() + 20
        while len(srv.longpolls) < 3 and time.monotonic() < deadline:
            r.wait_line("@@", timeout=0.1)
        c.expect(len(srv.longpolls) >= 3, "longpoll time-out: polls go on", "%d polls" % len(srv.longpolls))
        c.expect(not any("HTTP request failed" in l for l in r.lines), "longpoll time-out: nothing logged",
                 "".join(r.lines[-5:]))
        c.equal(sum("Long-polling activated" in l for l in r.lines), 1, "longpoll time-out: activated once")
    finally:
        r.stop()
        srv.stop()

    srv = TemplateServer(tmpl(longpollid="lp2", target=hard), longpoll_reply={"status": 500}).start()
    r = Running([exe, "-a", "sha256d", "-t", "1", "-q", "-o", srv.url, "-O", "u:p", "-R", "1", "-s", "1",
                 "--coinbase-addr", PAYOUT])
    try:
        c.expect(r.wait_line("HTTP request failed", timeout=20) is not None, "longpoll error: logged")
        deadline = time.monotonic() + 30
        while time.monotonic() < deadline:
            if sum("Long-polling activated" in l for l in r.lines) >= 2:
                break
            r.wait_line("@@", timeout=0.2)
        c.expect(sum("Long-polling activated" in l for l in r.lines) >= 2,
                 "longpoll error: a later template starts it again", "".join(r.lines[-8:]))
    finally:
        r.stop()
        srv.stop()


if __name__ == "__main__":
    main()

"""Solo mining against a node that is not ready yet, answered as current
full nodes answer JSON-RPC 2.0 requests (HTTP 200 with the error in the
body) and as older ones, Litecoin Core among them, answer every request
(JSON-RPC 1.0 bodies with HTTP 500): in initial sync (-10), without peers
(-9) or starting up (-28) the template is asked for again after the pause,
getwork is never tried, each kind of answer is quoted once, and the node's
first template is mined. Only a server without the method (-32601, or
HTTP 404) sends houndd to getwork. A block the node refuses with an error
(HTTP 500) is a rejected share with the node's message, sent once, and
mining goes on."""
import json
import os
import re
import sys
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from gbt_server import REGTEST_PAYOUT as PAYOUT, SIMPLE_TEMPLATE as TEMPLATE, TemplateServer  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HOUNDD = houndd_path()
# No hash meets a zero target: getwork work is never submitted.
GETWORK = {"data": "00" * 128, "target": "00" * 32}
SYNC = "Bitcoin Core is in initial sync and waiting for blocks..."
c = Checks()


def node_error(code, message, legacy=False):
    if legacy:
        return {"status": 500, "body": json.dumps({"result": None, "error": {"code": code, "message": message},
                                                    "id": 0})}
    return {"body": json.dumps({"jsonrpc": "2.0", "error": {"code": code, "message": message}, "id": 0})}


class Node:
    """getblocktemplate answered from a list of refusals first (the last
    one repeats when repeat_last is set), then with TEMPLATE; getwork
    answered with work when the node has it, else -32601."""

    def __init__(self, refusals, repeat_last=False, has_getwork=False, block_refusal=None, template=TEMPLATE):
        self.refusals = list(refusals)
        self.repeat_last = repeat_last
        self.has_getwork = has_getwork
        self.block_refusal = block_refusal
        self.refused_blocks = []
        self.lock = threading.Lock()
        self.methods = []
        self.tmpl = TemplateServer(template)
        self.tmpl.srv.replies = [self._reply]
        self.tmpl.start()

    def _reply(self, req):
        method = json.loads(req["body"]).get("method")
        with self.lock:
            self.methods.append(method)
            if method == "getblocktemplate" and self.refusals:
                if len(self.refusals) > 1 or not self.repeat_last:
                    return self.refusals.pop(0)
                return self.refusals[0]
            if method == "submitblock" and self.block_refusal:
                self.refused_blocks.append(json.loads(req["body"])["params"][0])
                return self.block_refusal
        if method == "getwork":
            if self.has_getwork:
                return {"body": json.dumps({"result": GETWORK, "error": None, "id": 0})}
            return node_error(-32601, "Method not found")
        return self.tmpl._reply(req)

    def count(self, method):
        with self.lock:
            return self.methods.count(method)

    def stop(self):
        self.tmpl.stop()


def wait_until(cond, timeout=20):
    deadline = time.monotonic() + timeout
    while not cond() and time.monotonic() < deadline:
        time.sleep(0.05)
    return cond()


def houndd(node, *extra):
    return Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", node.tmpl.url, "-O", "u:p", "-R", "1",
                    "--no-longpoll", "--coinbase-addr", PAYOUT] + list(extra))


def passing_refusals():
    for style, legacy in [("JSON-RPC 2.0, HTTP 200", False), ("JSON-RPC 1.0, HTTP 500", True)]:
        node = Node([node_error(-10, SYNC, legacy), node_error(-10, SYNC, legacy),
                     node_error(-9, "Bitcoin Core is not connected!", legacy),
                     node_error(-28, "Loading block index...", legacy)])
        r = houndd(node)
        try:
            c.expect(r.wait_line("accepted: 1/1", timeout=30) is not None, style + ": the node's first template is mined",
                     "".join(r.lines[-8:]))
        finally:
            r.stop()
            node.stop()
        c.equal(node.count("getwork"), 0, style + ": getwork never asked for")
        c.expect(node.count("getblocktemplate") >= 5, style + ": the template asked for until it came",
                 "%d requests" % node.count("getblocktemplate"))
        c.expect(not any("falling back to getwork" in l for l in r.lines), style + ": no fall-back to getwork")
        c.expect(not any("HTTP request failed" in l for l in r.lines), style + ": no refusal read as a network failure")
        for code, text in [(-10, SYNC), (-9, "Bitcoin Core is not connected!"), (-28, "Loading block index...")]:
            c.equal(sum("getblocktemplate failed (code %d): %s" % (code, text) in l for l in r.lines), 1,
                    style + ": code %d quoted once" % code)


def refused_blocks():
    """Every block refused with -22 as HTTP 500: each one goes out once
    and is counted as rejected with the node's reason, and the work I/O
    thread goes on mining instead of sending the first one again."""
    tmpl = dict(TEMPLATE, target="00000fff" + "f" * 56)  # a block every million hashes or so
    node = Node([], block_refusal=node_error(-22, "Block decode failed", legacy=True), template=tmpl)
    r = houndd(node, "-D")
    try:
        # The reason follows the verdict line.
        c.expect(r.wait_count(re.compile("DEBUG: reject reason: Block decode failed"), 4, timeout=60) is not None,
                 "refused blocks are rejected with the node's reason", "".join(r.lines[-8:]))
    finally:
        r.stop()
        node.stop()
    with node.lock:
        sent = list(node.refused_blocks)
    verdicts = [l for l in r.lines if "accepted: " in l]
    reasons = [l for l in r.lines if "DEBUG: reject reason: " in l]
    c.expect(len(sent) >= 4, "blocks went on being mined", "%d sent" % len(sent))
    c.equal(len(set(sent)), len(sent), "each refused block sent once")
    c.expect(all(re.search(r"accepted: 0/\d+ .*\(booooo\)", l) for l in verdicts), "every verdict a rejection")
    c.expect(len(sent) - len(reasons) <= 1, "each one counted (one may be in flight at the stop)",
             "%d sent, %d verdicts, %d reasons" % (len(sent), len(verdicts), len(reasons)))
    c.expect(all(l.endswith("DEBUG: reject reason: Block decode failed\n") for l in reasons),
             "the node's message is the reason")
    c.expect(not any("retry after" in l or "HTTP request failed" in l for l in r.lines),
             "no refusal retried or read as a network failure")


def missing_method():
    for what, refusal in [("-32601", node_error(-32601, "Method not found")), ("HTTP 404", {"status": 404})]:
        node = Node([refusal], repeat_last=True, has_getwork=True)
        r = houndd(node)
        try:
            c.expect(r.wait_line("getblocktemplate failed, falling back to getwork", timeout=20) is not None,
                     what + ": falls back to getwork", "".join(r.lines[-6:]))
            c.expect(wait_until(lambda: node.count("getwork") >= 1), what + ": getwork asked for")
        finally:
            r.stop()
            node.stop()
        c.equal(node.count("getblocktemplate"), 1, what + ": the template asked for once")


passing_refusals()
missing_method()
refused_blocks()
c.finish()

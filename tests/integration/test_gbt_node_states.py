"""Solo mining against a node that is not ready yet, answered as current
full nodes answer JSON-RPC 2.0 requests (HTTP 200 with the error in the
body): in initial sync (-10), without peers (-9) or starting up (-28) the
template is asked for again after the pause, getwork is never tried, each
kind of answer is quoted once, and the node's first template is mined.
Only a server without the method (-32601, or HTTP 404) sends houndd to
getwork."""
import json
import os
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


def node_error(code, message):
    return {"body": json.dumps({"jsonrpc": "2.0", "error": {"code": code, "message": message}, "id": 0})}


class Node:
    """getblocktemplate answered from a list of refusals first (the last
    one repeats when repeat_last is set), then with TEMPLATE; getwork
    answered with work when the node has it, else -32601."""

    def __init__(self, refusals, repeat_last=False, has_getwork=False):
        self.refusals = list(refusals)
        self.repeat_last = repeat_last
        self.has_getwork = has_getwork
        self.lock = threading.Lock()
        self.methods = []
        self.tmpl = TemplateServer(TEMPLATE)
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


def houndd(node):
    return Running([HOUNDD, "-a", "sha256d", "-t", "1", "-q", "-o", node.tmpl.url, "-O", "u:p", "-R", "1",
                    "--no-longpoll", "--coinbase-addr", PAYOUT])


def passing_refusals():
    node = Node([node_error(-10, SYNC), node_error(-10, SYNC), node_error(-9, "Bitcoin Core is not connected!"),
                 node_error(-28, "Loading block index...")])
    r = houndd(node)
    try:
        c.expect(r.wait_line("accepted: 1/1", timeout=30) is not None, "the node's first template is mined",
                 "".join(r.lines[-8:]))
    finally:
        r.stop()
        node.stop()
    c.equal(node.count("getwork"), 0, "getwork never asked for")
    c.expect(node.count("getblocktemplate") >= 5, "the template asked for until it came",
             "%d requests" % node.count("getblocktemplate"))
    c.expect(not any("falling back to getwork" in l for l in r.lines), "no fall-back to getwork")
    for code, text in [(-10, SYNC), (-9, "Bitcoin Core is not connected!"), (-28, "Loading block index...")]:
        c.equal(sum("getblocktemplate failed (code %d): %s" % (code, text) in l for l in r.lines), 1,
                "code %d quoted once" % code)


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
c.finish()

"""A scripted getblocktemplate server for the replies a real node never
gives ("coinbasetxn", "workid", "submit/coinbase", "coinbase/append",
scrypt templates, broken templates). Every submitted block is decoded and
judged here with hashlib: its proof of work (SHA-256d or scrypt(1024,1,1))
against the template's target and its merkle root over the coinbase it
carries (or the template's, under "submit/coinbase") and the template's
transactions.

    srv = TemplateServer(template, algo="sha256d").start()
    ... houndd -o srv.url ...
    srv.blocks        # one dict per submitblock: header, txs, params, faults
"""

import hashlib
import json
import os
import sys
import threading

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import blocks  # noqa: E402
from scripted_http import ScriptedServer  # noqa: E402


# A regtest template without transactions whose target nearly every hash
# meets, and a regtest payout address for it.
SIMPLE_TEMPLATE = {
    "version": 536870912,
    "previousblockhash": "2a5d3a6b4c8f0e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687786950",
    "curtime": 1700000000,
    "bits": "207fffff",
    "height": 1000,
    "coinbasevalue": 5000000000,
    "target": "7fffff" + "0" * 58,
    "transactions": [],
}
REGTEST_PAYOUT = "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"


def pow_hash(algo, header):
    if algo == "scrypt":
        return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    return blocks.sha256d(header)


def meets(algo, header, target_hex):
    return int.from_bytes(pow_hash(algo, header), "little") <= int(target_hex, 16)


class TemplateServer:
    def __init__(self, template, algo="sha256d", verdict=None, longpoll_hold=None, longpoll_reply=None):
        """verdict: the submitblock "result" (default null), or a callable
        taking the block record. longpoll_hold: a threading.Event that long
        polls (requests with "longpollid") wait for, at most 60 s.
        longpoll_reply: a reply dict for long polls instead of the template."""
        self.longpoll_reply = longpoll_reply
        self.template = template
        self.algo = algo
        self.verdict = verdict
        self.longpoll_hold = longpoll_hold
        self.blocks = []
        self.longpolls = []
        self.lock = threading.Lock()
        self.srv = ScriptedServer([self._reply])

    @property
    def url(self):
        return self.srv.url

    @property
    def requests(self):
        return self.srv.requests

    def start(self):
        self.srv.start()
        return self

    def stop(self):
        if self.longpoll_hold:
            self.longpoll_hold.set()
        self.srv.stop()

    def _rpc(self, result, error=None, id_=0):
        return {"body": json.dumps({"result": result, "error": error, "id": id_})}

    def _reply(self, req):
        try:
            msg = json.loads(req["body"])
        except ValueError:
            return {"status": 500}
        method = msg.get("method")
        if method == "getblocktemplate":
            params = (msg.get("params") or [{}])[0]
            if "longpollid" in params:
                with self.lock:
                    self.longpolls.append(params["longpollid"])
                if self.longpoll_hold:
                    self.longpoll_hold.wait(60)
                if self.longpoll_reply:
                    return self.longpoll_reply
            tmpl = self.template() if callable(self.template) else self.template
            return self._rpc(tmpl)
        if method == "submitblock":
            rec = self.judge(msg["params"])
            with self.lock:
                self.blocks.append(rec)
            v = self.verdict(rec) if callable(self.verdict) else self.verdict
            return self._rpc(v, id_=1)
        return self._rpc(None, {"code": -32601, "message": "Method not found"})

    def judge(self, params):
        tmpl = self.template() if callable(self.template) else self.template
        rec = {"params": params, "faults": []}
        faults = rec["faults"]
        try:
            raw = bytes.fromhex(params[0])
        except (ValueError, TypeError, IndexError):
            faults.append("block text is not hex")
            return rec
        header = raw[:80]
        rec["header_hex"] = params[0][:160]
        r = blocks.Reader(raw[80:])
        count = r.varint()
        rec["count"] = count
        txs = []
        try:
            while r.pos < len(r.data):
                txs.append(blocks.Tx(r))
        except ValueError as e:
            faults.append("transactions do not parse: %s" % e)
            return rec
        rec["txs"] = txs
        if not meets(self.algo, header, tmpl["target"]):
            faults.append("proof of work above target")
        want_prev = bytes.fromhex(tmpl["previousblockhash"])[::-1]
        if header[4:36] != want_prev:
            faults.append("previous hash differs")
        if header[72:76] != bytes.fromhex(tmpl["bits"])[::-1]:
            faults.append("bits differ")
        if int.from_bytes(header[0:4], "little") != tmpl["version"] & 0xffffffff:
            faults.append("version differs")
        # Leaves: the coinbase sent (or, when it is all that is sent, the
        # only one), then the template's transactions.
        if not txs:
            faults.append("no coinbase")
            return rec
        leaves = [bytes.fromhex(txs[0].txid)[::-1]]
        for t in tmpl["transactions"]:
            leaves.append(blocks.sha256d(bytes.fromhex(t["data"])))
        if blocks.merkle_root(leaves) != header[36:68]:
            faults.append("merkle root mismatch")
        if count != len(tmpl["transactions"]) + 1:
            faults.append("transaction count %d" % count)
        return rec

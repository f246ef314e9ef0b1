"""Solo mining with getblocktemplate against a real bcoin regtest node.

houndd's blocks must be accepted by the node and move its tip; each is
then decoded here and judged with hashlib: the coinbase pays the
configured script the full coinbasevalue and pushes the right height;
the merkle root and the witness commitment are recomputed. Blocks carry
the node's mempool transactions before and after segwit activation.
Long polling must follow a block mined from outside, and without a payout
address houndd falls back to getwork.
"""
import json
import os
import shutil
import subprocess
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import blocks  # noqa: E402
from bcoin import SERVER_DIR as BCOIN_DIR, Bcoin  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HERE = os.path.dirname(os.path.abspath(__file__))

# The node's own formats and the other common regtest format of one key
# (scripts from the node's validateaddress).
ADDR_R = "RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr"
ADDR_M = "mrcNu71ztWjAQA6ww9kHiW3zBWSQidHXTQ"
ADDR_RB = "rb1q0xcqpzrky6eff2g52qdye53xkk9jxkvr26ynlg"
ADDR_BCRT = "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"
P2PKH = bytes.fromhex("76a91479b000887626b294a914501a4cd226b58b23598388ac")
P2WPKH = bytes.fromhex("001479b000887626b294a914501a4cd226b58b235983")
OTHER = "RWmjzbd4Sy6zK4H4rjHXrpaWTrsJYRr6Nn"  # outside miner's payout
OTHER_SCRIPT = bytes.fromhex("76a914ebc0ee0b2ab9e8277a600c251475e22a3241a1c188ac")


class Node:
    """The bcoin node with the calls this test makes."""

    def __init__(self):
        self.bcoin = Bcoin(coinbase_address=OTHER).start()
        self.url = self.bcoin.url.rstrip("/")
        self.userpass = self.bcoin.userpass

    def call(self, method, *params):
        return self.bcoin.rpc(method, list(params))

    def block(self, h):
        return blocks.Block(bytes.fromhex(self.call("getblock", h, False)))

    def template(self):
        return self.call("getblocktemplate", {"rules": ["segwit"]})

    def stop(self):
        self.bcoin.stop()


def make_txs(node, heights, witness):
    """Signed transactions spending the coinbases at these heights (they
    pay the test key of lib/bcoin_tx.js)."""
    raws = [node.call("getblock", node.call("getblockhash", h), False) for h in heights]
    out = subprocess.run(["node", os.path.join(HERE, "lib", "bcoin_tx.js")],
                         input=json.dumps({"op": "spend", "blocks": raws, "witness": witness,
                                           "height": heights[0], "fee": 10000 + 1000 * len(heights)}),
                         capture_output=True, text=True, timeout=60, env=dict(os.environ, BCOIN_DIR=BCOIN_DIR,
                                                                              NODE_BACKEND="js"))
    if out.returncode:
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout)["txs"]


def test_key_addresses():
    out = subprocess.run(["node", os.path.join(HERE, "lib", "bcoin_tx.js")], input='{"op": "addresses"}',
                         capture_output=True, text=True, timeout=60,
                         env=dict(os.environ, BCOIN_DIR=BCOIN_DIR, NODE_BACKEND="js"))
    if out.returncode:
        raise RuntimeError(out.stderr)
    return json.loads(out.stdout)


def wait_template_with(node, txids, timeout=20):
    """The node relays a sent transaction into its mempool a moment later,
    and keeps a template it made until the next block: wait for the
    mempool before asking for a template that must hold these ids."""
    deadline = time.monotonic() + timeout
    while not set(txids) <= set(node.call("getrawmempool")):
        if time.monotonic() > deadline:
            return False
        time.sleep(0.1)
    return set(txids) <= {t["txid"] for t in node.template()["transactions"]}


def houndd(exe, node, *extra):
    return Running([exe, "-a", "sha256d", "-t", "1", "-q", "-D", "-o", node.url,
                    "-O", node.userpass, "-r", "3", "-R", "1"] + list(extra))


def subsidy(h):
    return 5000000000 >> (h // 150)


def check_mined(c, node, start, script, what, tmpl=None, txids=(), sig=None):
    """Every block above height start pays script; the first one also
    carries txids and the template's full coinbasevalue."""
    tip = node.call("getblockcount")
    if not c.expect(tip > start, what + ": tip moved", "height %d -> %d" % (start, tip)):
        return
    for h in range(start + 1, tip + 1):
        b = node.block(node.call("getblockhash", h))
        cb = b.coinbase
        tag = "%s: block %d" % (what, h)
        c.equal(b.coinbase.outputs[0][1].hex(), script.hex(), tag + " payout script")
        c.equal(blocks.script_height(cb.inputs[0][1]), h, tag + " height push")
        c.expect(cb.inputs[0][1].startswith(blocks.minimal_height_push(h)), tag + " minimal height push",
                 cb.inputs[0][1].hex())
        c.equal(blocks.check_block(b), [], tag + " structure")
        if sig is not None:
            c.expect(sig.encode() in cb.inputs[0][1], tag + " signature text in coinbase", cb.inputs[0][1].hex())
        if h == start + 1 and tmpl is not None:
            c.equal(tmpl["height"], h, tag + " template height")
            c.equal(cb.outputs[0][0], tmpl["coinbasevalue"], tag + " full coinbasevalue")
            c.equal(sorted(t.txid for t in b.txs[1:]), sorted(txids), tag + " mempool transactions")
            if "segwit" in str(tmpl.get("rules")):
                if txids:
                    c.expect(any(t.segwit for t in b.txs[1:]), tag + " carries witness transactions")
                c.expect(any(s[:6] == bytes.fromhex("6a24aa21a9ed") for v, s in cb.outputs),
                         tag + " witness commitment output")
        elif h > start + 1:
            fees = 0 if len(b.txs) == 1 else None
            if fees == 0:
                c.equal(cb.outputs[0][0], subsidy(h), tag + " full subsidy")


def mine_with(c, exe, node, addr, script, what, txids=(), sig=None, blocks_wanted=2):
    start = node.call("getblockcount")
    tmpl = node.template()
    extra = ["--coinbase-addr", addr]
    if sig:
        extra += ["--coinbase-sig", sig]
    r = houndd(exe, node, *extra)
    try:
        got = r.wait_line("accepted: %d/" % blocks_wanted, timeout=60)
        c.expect(got is not None and "(yay!!!)" in got, what + ": %d blocks accepted" % blocks_wanted,
                 "".join(r.lines[-15:]))
        c.expect(r.wait_line("Long-polling activated for", timeout=1) is not None,
                 what + ": long polling started from the template")
    finally:
        r.stop()
    check_mined(c, node, start, script, what, tmpl, txids, sig)


def main():
    exe = houndd_path()
    if not Bcoin.available():
        print("bcoin is not installed (tests/setup/bcoin.sh)")
        sys.exit(77)
    c = Checks()
    node = Node()
    try:
        keys = test_key_addresses()
        # Coinbases to spend later: legacy ones at 1..4, witness ones at 5..8,
        # matured by 100 more blocks.
        node.call("generatetoaddress", 4, keys["p2pkh"])
        node.call("generatetoaddress", 4, keys["p2wpkh"])
        node.call("generatetoaddress", 100, OTHER)

        # Before segwit: mempool transactions, node-format Base58 address.
        txs = make_txs(node, [1, 2, 3], witness=False)
        txids = [node.call("sendrawtransaction", t) for t in txs]
        c.expect(wait_template_with(node, txids), "pre-segwit template carries the transactions")
        mine_with(c, exe, node, ADDR_R, P2PKH, "base58 node format", txids, sig="/orehound-test/")
        # The other formats of the same key.
        mine_with(c, exe, node, ADDR_M, P2PKH, "base58 version 111")
        mine_with(c, exe, node, ADDR_RB, P2WPKH, "bech32 rb")

        # Segwit active from 431 blocks on.
        height = node.call("getblockcount")
        if height < 432:
            node.call("generatetoaddress", 432 - height, OTHER)
        # A long poll of a stopped houndd is still answered at that block,
        # and the node keeps the template it made for it; only a
        # transaction arriving more than 10 s later makes it build anew.
        time.sleep(11)
        txs = make_txs(node, [5, 6, 7, 8], witness=True) + make_txs(node, [4], witness=False)
        txids = [node.call("sendrawtransaction", t) for t in txs]
        c.expect(wait_template_with(node, txids), "segwit template carries the transactions")
        c.expect("segwit" in str(node.template().get("rules")), "segwit active on the node")
        mine_with(c, exe, node, ADDR_BCRT, P2WPKH, "bech32 bcrt, segwit", txids)
        mine_with(c, exe, node, ADDR_R, P2PKH, "base58 node format, segwit")

        longpoll_case(c, exe, node)
        getwork_case(c, exe, node)
    finally:
        node.stop()
    c.finish()


def longpoll_case(c, exe, node):
    """A block from outside while houndd mines: the long poll answers, the
    miners restart and houndd's next blocks build on that block."""
    node.template()  # a fresh cached template for the node's long polls
    r = houndd(exe, node, "--coinbase-addr", ADDR_R)
    try:
        c.expect(r.wait_line("accepted: 1/1", timeout=60) is not None, "longpoll: first block accepted")
        c.expect(r.wait_line("Long-polling activated for " + node.url, timeout=10) is not None,
                 "longpoll: activated for the node's URL")
        seen = len(r.lines)
        outside = node.call("generatetoaddress", 1, OTHER)[0]
        outside_height = node.call("getblock", outside)["height"]
        got = None
        deadline = time.monotonic() + 20
        while got is None and time.monotonic() < deadline:
            if r.wait_line("@@never@@", timeout=0.2) is None:
                pass
            for i in range(seen, len(r.lines)):
                if "LONGPOLL pushed new work" in r.lines[i]:
                    got = i
                    break
        c.expect(got is not None, "longpoll: LONGPOLL pushed new work after the outside block")
        # houndd's next block extends the outside block.
        deadline = time.monotonic() + 20
        built_on = False
        while time.monotonic() < deadline and not built_on:
            tip = node.call("getblockcount")
            if tip > outside_height:
                nxt = node.block(node.call("getblockhash", outside_height + 1))
                built_on = nxt.prev == outside and nxt.coinbase.outputs[0][1] == P2PKH
                break
            time.sleep(0.1)
        c.expect(built_on, "longpoll: houndd mined on top of the outside block")
        c.equal(node.call("getblockhash", outside_height), outside, "longpoll: outside block stays in the chain")
    finally:
        r.stop()


def getwork_case(c, exe, node):
    start = node.call("getblockcount")
    r = houndd(exe, node)
    try:
        c.expect(r.wait_line("No payout address provided, switching to getwork", timeout=20) is not None,
                 "getwork: switch logged")
        got = r.wait_line("accepted: 1/1", timeout=60)
        c.expect(got is not None and "(yay!!!)" in got, "getwork: share accepted", "".join(r.lines[-10:]))
    finally:
        r.stop()
    tip = node.call("getblockcount")
    if c.expect(tip > start, "getwork: tip moved"):
        # The node's getwork builds its own coinbase to its configured address.
        b = node.block(node.call("getblockhash", start + 1))
        c.equal(b.coinbase.outputs[0][1].hex(), OTHER_SCRIPT.hex(), "getwork: node's coinbase")
    c.expect(not any("getblocktemplate" in l and "LONGPOLL" in l for l in r.lines), "getwork: no template long poll")


if __name__ == "__main__":
    main()

"""Solo mining scrypt with getblocktemplate against real litecoind 0.21 on
regtest (two nodes on loopback: without a peer the node refuses templates).

houndd mines from before MWEB activation (height 432) through it: blocks
with canonical payments (P2PKH, P2WPKH, P2SH-P2WPKH) first; then, at the
activation height, the node refuses every template (-1, HTTP 500) until a
peg-in is in its mempool, and houndd waits it out; then MWEB blocks with
canonical payments, a peg-in, a peg-out and an MWEB-to-MWEB payment. Every
block it adds is on both nodes' chain, pays the payout address the subsidy
and all fees (the node's block statistics), carries MWEB data exactly from
activation on, and every transaction sent is mined. Before activation each
new tip reaches the miners by long poll (the node's longpollid).
"""
import os
import re
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from stratum_pool import LITECOIND, LTC_ADDRESS, Litecoind, rpc, wait_for  # noqa: E402

if not os.path.exists(LITECOIND):
    print("litecoind is not installed")
    sys.exit(77)

HOUNDD = houndd_path()
MWEB_HEIGHT = 432
START_HEIGHT = 420  # houndd mines from here; coins to spend mature below it
c = Checks()


def sats(value):
    return round(value * 100000000)


class Node:
    def __init__(self):
        self.ltc = Litecoind(wallet=True)
        self.port = self.ltc.port
        for w in ("a", "b"):  # b will hold MWEB coins only
            self.call("createwallet", w)

    def call(self, method, *params, wallet=None):
        return rpc(self.port, method, list(params), wallet=wallet)

    def height(self):
        return self.call("getblockcount")

    def send(self, wallet, address, amount):
        return (wallet, self.call("sendtoaddress", address, amount, wallet=wallet))

    def mined_at(self, sent):
        wallet, txid = sent
        return self.call("gettransaction", txid, wallet=wallet).get("blockheight")

    def stop(self):
        self.ltc.stop()


def canonical_payments(node):
    return [node.send("a", node.call("getnewaddress", "", kind, wallet="a"), 1)
            for kind in ("legacy", "bech32", "p2sh-segwit")]


def wait_mined(node, sent, run, what, timeout=60):
    try:
        wait_for(lambda: all(node.mined_at(s) for s in sent) or not run.alive(), timeout, what)
    except RuntimeError:
        pass
    return all(node.mined_at(s) for s in sent)


def check_chain(node, first, last):
    """Every block first..last: houndd's (paying LTC_ADDRESS, as nothing
    else mines now), paying subsidy + fees, with MWEB data from activation."""
    payout_script = node.call("validateaddress", LTC_ADDRESS)["scriptPubKey"]
    bad_pay, bad_mweb = [], []
    for h in range(first, last + 1):
        block = node.call("getblock", node.call("getblockhash", h), 2)
        stats = node.call("getblockstats", h, ["subsidy", "totalfee"])
        outs = block["tx"][0]["vout"]
        paid = sum(sats(o["value"]) for o in outs if o["scriptPubKey"]["hex"] == payout_script)
        if paid != stats["subsidy"] + stats["totalfee"] or paid != sum(sats(o["value"]) for o in outs):
            bad_pay.append((h, paid, stats))
        if ("mweb" in block) != (h >= MWEB_HEIGHT):
            bad_mweb.append(h)
    c.equal(bad_pay, [], "every block pays the payout address subsidy + fees")
    c.equal(bad_mweb, [], "MWEB data in exactly the blocks from height %d" % MWEB_HEIGHT)


def main():
    node = Node()
    run = None
    try:
        fund = node.call("getnewaddress", "", "bech32", wallet="a")
        node.call("generatetoaddress", START_HEIGHT - node.height(), fund)
        before = canonical_payments(node)
        # -s 60: no work is renewed for its age while long polling runs;
        # -R 1: the refused templates at the activation height are asked
        # for again soon.
        run = Running([HOUNDD, "-t", "1", "-q", "-s", "60", "-R", "1", "-o", "http://127.0.0.1:%d" % node.port,
                       "-O", "test:test", "--coinbase-addr", LTC_ADDRESS])
        c.expect(run.wait_line("getblocktemplate failed (code -1): ", timeout=60) is not None,
                 "the template for the first MWEB block refused without a peg-in", "".join(run.lines[-6:]))
        c.equal(node.height(), MWEB_HEIGHT - 1, "houndd mined up to the activation height")
        c.expect(all(node.mined_at(s) for s in before), "payments mined before activation")
        # The first block's work was fetched; each later one came with the
        # node's answer to the long poll on the tip before it.
        pushes = sum("LONGPOLL pushed new work" in l for l in run.drain())
        c.expect(pushes >= MWEB_HEIGHT - 1 - START_HEIGHT - 1, "each new block reached the miners by long poll",
                 "%d pushes" % pushes)

        # Two peg-ins to b: its only coins are MWEB coins then.
        mweb_b = node.call("getnewaddress", "", "mweb", wallet="b")
        pegins = [node.send("a", mweb_b, 10), node.send("a", mweb_b, 10)]
        c.expect(wait_mined(node, pegins, run, "the peg-ins"), "the first MWEB block mined with the peg-ins",
                 "".join(run.lines[-6:]))
        wait_for(lambda: node.call("getbalances", wallet="b")["mine"]["trusted"] >= 20, 30, "b's MWEB coins")

        after = canonical_payments(node)
        after.append(node.send("a", node.call("getnewaddress", "", "mweb", wallet="a"), 1))      # peg-in
        after.append(node.send("b", node.call("getnewaddress", "", "bech32", wallet="a"), 1))    # peg-out
        after.append(node.send("b", node.call("getnewaddress", "", "mweb", wallet="a"), 1))      # MWEB to MWEB
        c.expect(wait_mined(node, after, run, "the payments"), "every payment mined after activation",
                 "%s" % [(s, node.mined_at(s)) for s in after])
        run.stop()
        last = node.height()
        c.expect(last > MWEB_HEIGHT, "houndd mined MWEB blocks", "height %d" % last)
        lines = run.drain()
        c.expect(not any("code -8" in l for l in lines), "the rules the node asks for were sent")
        c.expect(not any(re.search(r"HTTP request failed|JSON decode failed", l) for l in lines),
                 "no refusal read as a network failure")
        # Each block the node took is on its chain (the one that may have
        # been taken as houndd was stopped may lack its line); a rival found
        # on the same work is answered "inconclusive" and counted rejected.
        taken = sum("(yay!!!)" in l for l in lines)
        c.expect(last - START_HEIGHT - taken in (0, 1), "the blocks accepted are the chain's",
                 "%d accepted, %d blocks" % (taken, last - START_HEIGHT))
        check_chain(node, START_HEIGHT + 1, last)
        wait_for(lambda: rpc(node.ltc.rpc_ports[1], "getblockcount") == last, 30, "the peer")
        c.equal(rpc(node.ltc.rpc_ports[1], "getbestblockhash"), node.call("getbestblockhash"),
                "the peer took the same chain")
    finally:
        if run:
            run.stop()
        node.stop()


main()
c.finish()

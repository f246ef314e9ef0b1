"""Segwit blocks from scripted templates (a real node sends no "coinbasetxn"):
a server coinbase with a witness commitment, with and without
"coinbase/append", and houndd's own coinbase, in templates that carry a
witness transaction. Each submitted block is decoded here and judged with
hashlib: the merkle root over the txids of what was sent (the template's
"txid" of its coinbase names the unmodified one), the witness commitment
over the wtxids, and the coinbase witness, which must be the 32-byte
reserved value the commitment covers (BIP 141)."""
import copy
import os
import struct
import sys
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import blocks  # noqa: E402
from gbt_server import TemplateServer  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

PAYOUT = "bcrt1q0xcqpzrky6eff2g52qdye53xkk9jxkvrl4xfg5"
PAYOUT_SCRIPT = bytes.fromhex("001479b000887626b294a914501a4cd226b58b235983")
COMMIT_HEAD = bytes.fromhex("6a24aa21a9ed")

# A legacy transaction and one with a witness (two items).
TX1 = ("0100000001" + "11" * 32 + "00000000" + "00" + "ffffffff" + "01" + "0100000000000000" + "01" + "51"
       + "00000000")
TX2 = ("02000000" + "0001" + "01" + "22" * 32 + "01000000" + "00" + "ffffffff" + "01" + "0200000000000000"
       + "01" + "52" + "02" + "03" + "aabbcc" + "01" + "dd" + "00000000")


def ids(tx_hex):
    t = blocks.Tx(blocks.Reader(bytes.fromhex(tx_hex)))
    return t.txid, t.wtxid


def server_coinbase(wtxids):
    """A coinbase paying OP_TRUE, with the commitment to these wtxids and
    a zero reserved value, in the form without witness."""
    leaves = [bytes(32)] + [bytes.fromhex(w)[::-1] for w in wtxids]
    commit = blocks.sha256d(blocks.merkle_root(leaves) + bytes(32))
    script = bytes.fromhex("03d00700") + b"srv"
    return ("01000000" + "01" + "00" * 32 + "ffffffff" + "%02x" % len(script) + script.hex() + "ffffffff" + "02"
            + "00f2052a01000000" + "01" + "51" + "0000000000000000" + "26" + (COMMIT_HEAD + commit).hex()
            + "00000000")


def template(**changes):
    txs = []
    for d in (TX1, TX2):
        txid, wtxid = ids(d)
        txs.append({"data": d, "txid": txid, "hash": wtxid})
    t = {
        "version": 536870912,
        "previousblockhash": "3a5d3a6b4c8f0e1d2c3b4a5968778695a4b3c2d1e0f0e1d2c3b4a59687786951",
        "curtime": 1700000000,
        "bits": "207fffff",
        "height": 2000,
        "coinbasevalue": 5000000000,
        "target": "7fffff0000000000000000000000000000000000000000000000000000000000",
        "transactions": txs,
        "rules": ["csv", "!segwit"],
        "mutable": ["time", "transactions", "prevblock"],
    }
    t.update(copy.deepcopy(changes))
    return t


def judge(c, what, tmpl, raw):
    """Checks one submitted block; returns its coinbase."""
    block = blocks.Block(raw)
    c.equal(block.trailing, 0, what + ": no trailing bytes")
    c.equal([t.raw.hex() for t in block.txs[1:]], [TX1, TX2], what + ": transactions as sent")
    cb = block.coinbase
    # Merkle root over the txids: the coinbase's from its bytes without the
    # witness, the others' from the template.
    leaves = [blocks.sha256d(cb.legacy)] + [bytes.fromhex(t["txid"])[::-1] for t in tmpl["transactions"]]
    c.equal(block.merkle_root.hex(), blocks.merkle_root(leaves).hex(), what + ": merkle root")
    # The commitment, recomputed from the wtxids of the block as sent.
    commits = [s for v, s in cb.outputs if s[:6] == COMMIT_HEAD and len(s) >= 38]
    if c.expect(commits, what + ": witness commitment output"):
        wleaves = [bytes(32)] + [blocks.sha256d(t.raw) for t in block.txs[1:]]
        reserved = cb.witnesses[0][0] if cb.witnesses and cb.witnesses[0] else b""
        c.equal(commits[-1][6:38].hex(), blocks.sha256d(blocks.merkle_root(wleaves) + reserved).hex(),
                what + ": commitment matches the reserved value and the wtxids")
    c.expect(cb.segwit, what + ": coinbase sent with a witness")
    c.equal(cb.witnesses, [[bytes(32)]], what + ": coinbase witness is the reserved value")
    c.equal(struct.unpack("<I", block.header[0:4])[0], tmpl["version"], what + ": version")
    return cb


def run_case(c, exe, what, tmpl, extra=()):
    srv = TemplateServer(tmpl).start()
    r = Running([exe, "-a", "sha256d", "-t", "1", "-q", "-D", "-o", srv.url, "-O", "u:p", "-r", "2", "-R", "1",
                 "--no-longpoll"] + list(extra))
    try:
        deadline = time.monotonic() + 30
        while not srv.blocks and time.monotonic() < deadline and r.alive():
            r.wait_line("@@", timeout=0.05)
        c.expect(srv.blocks, what + ": a block submitted", "".join(r.lines[-10:]))
    finally:
        r.stop()
        srv.stop()
    if not srv.blocks:
        return None
    return judge(c, what, tmpl, bytes.fromhex(srv.blocks[0]["params"][0]))


def main():
    exe = houndd_path()
    c = Checks()
    wtxids = [ids(d)[1] for d in (TX1, TX2)]
    cb_hex = server_coinbase(wtxids)
    cb_txid = ids(cb_hex)[0]
    server_script = bytes.fromhex("03d00700") + b"srv"

    # The server's coinbase with "coinbase/append": the signature and aux
    # bytes go after its script, so its "txid" no longer names it.
    t = template(coinbasetxn={"data": cb_hex, "txid": cb_txid}, coinbasevalue=None, coinbaseaux={"f": "0a0b"},
                 mutable=["coinbase/append"])
    cb = run_case(c, exe, "server coinbase, appended", t, ["--coinbase-sig", "hd"])
    if cb:
        c.equal(cb.inputs[0][1], server_script + bytes([4]) + b"hd" + bytes.fromhex("0a0b"),
                "server coinbase, appended: script")

    # Without "coinbase/append": the same coinbase, with the reserved value.
    t = template(coinbasetxn={"data": cb_hex, "txid": cb_txid}, coinbasevalue=None)
    cb = run_case(c, exe, "server coinbase", t, ["--coinbase-sig", "hd"])
    if cb:
        c.equal(cb.legacy.hex(), cb_hex, "server coinbase: unchanged but for its witness")

    # houndd's own coinbase.
    cb = run_case(c, exe, "own coinbase", template(), ["--coinbase-addr", PAYOUT])
    if cb:
        c.equal(cb.outputs[0], (5000000000, PAYOUT_SCRIPT), "own coinbase: payout")
    c.finish()


if __name__ == "__main__":
    main()

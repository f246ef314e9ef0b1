"""Decoding and checking of serialised blocks with Python's hashlib only:
the tests judge houndd's blocks with hashing of their own."""

import hashlib
import struct


def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


class Reader:
    def __init__(self, data):
        self.data = data
        self.pos = 0

    def take(self, n):
        if self.pos + n > len(self.data):
            raise ValueError("truncated at %d (+%d of %d)" % (self.pos, n, len(self.data)))
        b = self.data[self.pos:self.pos + n]
        self.pos += n
        return b

    def u8(self):
        return self.take(1)[0]

    def u32(self):
        return struct.unpack("<I", self.take(4))[0]

    def u64(self):
        return struct.unpack("<Q", self.take(8))[0]

    def varint(self):
        n = self.u8()
        if n == 0xfd:
            return struct.unpack("<H", self.take(2))[0]
        if n == 0xfe:
            return self.u32()
        if n == 0xff:
            return self.u64()
        return n


def varint(n):
    if n < 0xfd:
        return bytes([n])
    if n <= 0xffff:
        return b"\xfd" + struct.pack("<H", n)
    if n <= 0xffffffff:
        return b"\xfe" + struct.pack("<I", n)
    return b"\xff" + struct.pack("<Q", n)


class Tx:
    """One transaction: inputs (prevout, script, sequence), outputs (value,
    script), witnesses, and its ids in display order."""

    def __init__(self, r):
        start = r.pos
        self.version = r.u32()
        self.segwit = False
        n_in = r.varint()
        if n_in == 0:
            flag = r.u8()
            if flag != 1:
                raise ValueError("bad witness flag")
            self.segwit = True
            n_in = r.varint()
        self.inputs = []
        for _ in range(n_in):
            prevout = r.take(36)
            script = r.take(r.varint())
            seq = r.u32()
            self.inputs.append((prevout, script, seq))
        self.outputs = []
        for _ in range(r.varint()):
            value = r.u64()
            self.outputs.append((value, r.take(r.varint())))
        self.witnesses = []
        if self.segwit:
            for _ in range(n_in):
                self.witnesses.append([r.take(r.varint()) for _ in range(r.varint())])
        self.locktime = r.u32()
        self.raw = r.data[start:r.pos]
        legacy = struct.pack("<I", self.version) + varint(n_in)
        for prevout, script, seq in self.inputs:
            legacy += prevout + varint(len(script)) + script + struct.pack("<I", seq)
        legacy += varint(len(self.outputs))
        for value, script in self.outputs:
            legacy += struct.pack("<Q", value) + varint(len(script)) + script
        legacy += struct.pack("<I", self.locktime)
        self.legacy = legacy
        self.txid = sha256d(legacy)[::-1].hex()
        self.wtxid = sha256d(self.raw)[::-1].hex()


class Block:
    def __init__(self, raw):
        r = Reader(raw)
        self.header = r.take(80)
        self.version, = struct.unpack("<I", self.header[0:4])
        self.prev = self.header[4:36][::-1].hex()
        self.merkle_root = self.header[36:68]
        self.time, self.bits, self.nonce = struct.unpack("<III", self.header[68:80])
        self.hash = sha256d(self.header)[::-1].hex()
        self.txs = [Tx(r) for _ in range(r.varint())]
        self.trailing = len(raw) - r.pos

    @property
    def coinbase(self):
        return self.txs[0]


def merkle_root(leaves):
    """leaves: raw (internal order) 32-byte hashes."""
    level = list(leaves)
    while len(level) > 1:
        if len(level) % 2:
            level.append(level[-1])
        level = [sha256d(level[i] + level[i + 1]) for i in range(0, len(level), 2)]
    return level[0]


def script_height(script):
    """The height pushed at the start of a coinbase script."""
    op = script[0]
    if op == 0:
        return 0
    if 0x51 <= op <= 0x60:
        return op - 0x50
    if 1 <= op <= 5:
        return int.from_bytes(script[1:1 + op], "little")
    raise ValueError("no height push: %s" % script.hex())


def minimal_height_push(h):
    if h == 0:
        return b"\x00"
    if h <= 16:
        return bytes([0x50 + h])
    b = h.to_bytes((h.bit_length() + 7) // 8, "little")
    if b[-1] & 0x80:
        b += b"\x00"
    return bytes([len(b)]) + b


def check_block(block):
    """Structural checks a lenient node may skip: merkle root, no trailing
    bytes, witness commitment when the block has witness data. Returns a
    list of faults (empty when sound)."""
    faults = []
    if block.trailing:
        faults.append("%d trailing bytes" % block.trailing)
    root = merkle_root([bytes.fromhex(t.txid)[::-1] for t in block.txs])
    if root != block.merkle_root:
        faults.append("merkle root mismatch")
    commit = [s for v, s in block.coinbase.outputs if s[:6] == bytes.fromhex("6a24aa21a9ed")]
    if commit:
        leaves = [bytes(32)] + [bytes.fromhex(t.wtxid)[::-1] for t in block.txs[1:]]
        want = sha256d(merkle_root(leaves) + bytes(32))
        if commit[-1][6:38] != want:
            faults.append("witness commitment mismatch")
    elif any(t.segwit for t in block.txs[1:]):
        faults.append("witness data without commitment")
    return faults

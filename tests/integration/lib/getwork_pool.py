"""A getwork server for end-to-end mining tests, on the scripted HTTP
server: hands out headers with an easy share target and checks every
submitted share with its own hashing (hashlib: double SHA-256, or scrypt
with r = p = 1).

    pool = GetworkPool("sha256d", share_bits=20).start()
    ... run houndd -o pool.url ...
    pool.wait_for(lambda: pool.accepted >= 3, 60)

Every share is judged: valid and on a known header -> true; otherwise
false with an "X-Reject-Reason" header. pool.invalid counts shares whose
hash misses the target (a miner fault); pool.unknown counts shares on
headers never handed out. Given userpass ("user:pass"), the pool answers
401 to any request without that Basic pair; pool.credentials() lists the
pairs it was sent.
"""

import base64
import hashlib
import json
import os
import struct
import threading
import time

from scripted_http import ScriptedServer

PADDING = [0x80000000] + [0] * 10 + [0x00000280]


def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def pow_hash(algo, header, scrypt_n=1024):
    if algo == "scrypt":
        return hashlib.scrypt(header, salt=header, n=scrypt_n, r=1, p=1, dklen=32,
                              maxmem=256 * scrypt_n + 65536)
    return sha256d(header)


def header_to_getwork_hex(header):
    """The 80-byte header as getwork "data": every 32-bit word byte-swapped,
    followed by the SHA-256 padding words."""
    words = list(struct.unpack(">20I", header)) + PADDING
    return b"".join(struct.pack("<I", w) for w in words).hex()


def getwork_hex_to_header(data_hex):
    raw = bytes.fromhex(data_hex)
    words = struct.unpack("<32I", raw)
    return b"".join(struct.pack(">I", w) for w in words[:20])


def _basic_pair(header):
    scheme, _, value = header.partition(" ")
    if scheme.lower() != "basic":
        return None
    try:
        return base64.b64decode(value).decode("utf-8", "replace")
    except ValueError:
        return None


class GetworkPool:
    def __init__(self, algo="sha256d", share_bits=None, scrypt_n=1024, reject_reason="low-difficulty",
                 extra_headers=(), userpass=None):
        self.algo = algo
        self.userpass = userpass
        self.scrypt_n = scrypt_n
        if share_bits is None:
            share_bits = 10 if algo == "scrypt" else 20
        # A hash meets the target with probability 2^-share_bits.
        self.target = (1 << (256 - share_bits)) - 1
        self.reject_reason = reject_reason
        self.extra_headers = list(extra_headers)
        self.lock = threading.Lock()
        self.headers = {}          # first 76 bytes of every header handed out
        self.prev_hash = os.urandom(32)
        self.accepted = 0
        self.rejected = 0
        self.invalid = 0
        self.unknown = 0
        self.duplicates = 0
        self.fetches = 0
        self.seen = set()
        self.fail_fetches = 0      # answer this many fetches with HTTP 500
        self.reject_all = False
        self.server = ScriptedServer([self._reply])

    @property
    def url(self):
        return self.server.url

    @property
    def requests(self):
        return self.server.requests

    def start(self):
        self.server.start()
        return self

    def stop(self):
        self.server.stop()

    def new_block(self):
        with self.lock:
            self.prev_hash = os.urandom(32)

    def _new_header(self):
        header = (struct.pack("<I", 0x20000000) + self.prev_hash + os.urandom(32) +
                  struct.pack("<I", int(time.time())) + struct.pack("<I", 0x207fffff) +
                  struct.pack("<I", 0))
        self.headers[header[:76]] = True
        return header

    def credentials(self):
        """The Basic pair of every request, in order (None when it had none)."""
        return [_basic_pair(r["headers"].get("authorization", "")) for r in self.requests]

    def _reply(self, req):
        if self.userpass is not None and _basic_pair(req["headers"].get("authorization", "")) != self.userpass:
            return {"status": 401}
        try:
            call = json.loads(req["body"])
        except ValueError:
            return {"status": 500}
        params = call.get("params") or []
        with self.lock:
            if not params:
                self.fetches += 1
                if self.fail_fetches > 0:
                    self.fail_fetches -= 1
                    return {"status": 500}
                result = {"data": header_to_getwork_hex(self._new_header()),
                          "target": self.target.to_bytes(32, "little").hex()}
                return self._rpc(call, result)
            header = getwork_hex_to_header(params[0])
            ok, reason = self._judge(header)
        r = self._rpc(call, ok)
        if not ok:
            r.setdefault("headers", []).append(["X-Reject-Reason", reason])
        return r

    def _judge(self, header):
        if header[:76] not in self.headers:
            self.unknown += 1
            self.rejected += 1
            return False, "unknown-work"
        if header in self.seen:
            self.duplicates += 1
            self.rejected += 1
            return False, "duplicate"
        self.seen.add(header)
        h = int.from_bytes(pow_hash(self.algo, header, self.scrypt_n), "little")
        if h > self.target:
            self.invalid += 1
            self.rejected += 1
            return False, "high-hash"
        if self.reject_all:
            self.rejected += 1
            return False, self.reject_reason
        self.accepted += 1
        return True, None

    def _rpc(self, call, result):
        r = {"body": json.dumps({"result": result, "error": None, "id": call.get("id")})}
        if self.extra_headers:
            r["headers"] = list(self.extra_headers)
        return r

    def wait_for(self, cond, timeout, proc=None):
        """Polls cond() until true; False after timeout or when proc ended."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            with self.lock:
                if cond():
                    return True
            if proc is not None and proc.poll() is not None:
                return False
            time.sleep(0.1)
        return False

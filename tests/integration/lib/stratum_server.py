"""A scripted Stratum server on 127.0.0.1 (optionally TLS) for what the
real pool cannot be made to do on demand: reconnection requests, version
queries, messages, malformed notifications, lines in pieces, silence,
rejections. It checks every share it receives itself, with Python's own
SHA-256d (hashlib.sha256) and scrypt (hashlib.scrypt). A received line (in
conn.lines, conn.raw) or share (in srv.shares) is recorded only after the
server has answered it, so a test that saw it may close at once.

    srv = StratumServer("sha256d", difficulty=...)      # listening
    srv.url                                             # stratum+tcp://127.0.0.1:PORT
    conn = srv.wait_conn(0)                             # the first connection
    conn.send({...}) / conn.send_raw("text")            # from the test
    srv.wait(lambda: ..., timeout)                      # bounded waits

Each connection answers "mining.subscribe" (extranonce1 from
srv.extranonce1s, one per connection in turn), "mining.authorize" (only
srv.user / srv.password), then sends "mining.set_difficulty" and, unless
srv.send_job_on_auth is false, the current job. Shares are judged and answered
(srv.reject lets a test turn one down with a reason).

The extensions many pools speak: "mining.suggest_difficulty" becomes the
connection's difficulty when srv.honour_suggestion is true (answered true;
otherwise not answered); "mining.extranonce.subscribe" is answered true, or
with an error when srv.extranonce_subscribe is "error".
conn.set_extranonce(xn1, size) sends "mining.set_extranonce"; like a pool
that changes them with its next job, the connection judges a share by the
values in force when its job was sent to it (conn.send_job), and one of a
job it never sent by the values in force now.
"""

import hashlib
import json
import os
import socket
import ssl
import threading
import time

import diag

DIFF1 = 0xFFFF * 2 ** 208


def sha256d(b):
    return hashlib.sha256(hashlib.sha256(b).digest()).digest()


def pow_hash(algo, header):
    if algo == "scrypt":
        return hashlib.scrypt(header, salt=header, n=1024, r=1, p=1, dklen=32)
    return sha256d(header)


def share_target(algo, difficulty):
    """The 256-bit target of a pool difficulty: DIFF1 / d for SHA-256d and
    65536 times that for scrypt."""
    t = DIFF1 / difficulty
    if algo == "scrypt":
        t *= 65536
    return int(t)


class Job:
    def __init__(self, job_id, clean=True, coinb1=None, coinb2=None, branch=None, ntime=None):
        self.job_id = job_id
        self.prevhash = os.urandom(32).hex()
        self.coinb1 = coinb1 or ("01000000010000000000000000000000000000000000000000000000000000000000000000"
                                 "ffffffff20" + os.urandom(4).hex())
        self.coinb2 = coinb2 or ("ffffffff0100f2052a010000001976a91479b000887626b294a914501a4cd226b58b23598388ac"
                                 "00000000")
        self.branch = branch if branch is not None else [os.urandom(32).hex() for _ in range(3)]
        self.version = "20000000"
        self.nbits = "1d00ffff"
        self.ntime = ntime or "%08x" % int(time.time())
        self.clean = clean

    def params(self):
        return [self.job_id, self.prevhash, self.coinb1, self.coinb2, self.branch,
                self.version, self.nbits, self.ntime, self.clean]

    def notify(self):
        return {"id": None, "method": "mining.notify", "params": self.params()}

    def header(self, xn1, xn2, ntime, nonce):
        """The 80-byte header a share describes, built the way pools do:
        prevhash sent with each 4-byte group swapped, version, nbits, ntime
        and nonce as big-endian hex."""
        coinbase = bytes.fromhex(self.coinb1 + xn1 + xn2 + self.coinb2)
        root = sha256d(coinbase)
        for h in self.branch:
            root = sha256d(root + bytes.fromhex(h))
        prev = bytes.fromhex(self.prevhash)
        prev = b"".join(prev[i:i + 4][::-1] for i in range(0, 32, 4))
        return (bytes.fromhex(self.version)[::-1] + prev + root + bytes.fromhex(ntime)[::-1] +
                bytes.fromhex(self.nbits)[::-1] + bytes.fromhex(nonce)[::-1])


class Conn:
    def __init__(self, server, sock, index):
        self.server = server
        self.sock = sock
        self.index = index
        self.lines = []         # every parsed line received, in order
        self.raw = []           # every raw line received
        self.closed = False
        self.extranonce1 = None
        self.xn2_size = server.xn2_size
        self.difficulty = server.difficulty
        self.job_values = {}    # job id -> (extranonce1, xn2_size, difficulty) when sent
        self.lock = threading.Lock()

    def note(self, text):
        self.server.log.add("conn %d %s" % (self.index, text))

    def _sent(self, text, error=None):
        for line in text.split("\n")[:-1] if text.endswith("\n") else text.split("\n"):
            self.note("-> %s" % line)
        if error is not None:
            self.note("send failed: %s" % error)

    def send_raw(self, text):
        with self.lock:
            try:
                self.sock.sendall(text.encode())
                self._sent(text)
            except OSError as e:
                self._sent(text, e)

    def send_pieces(self, text, pieces, pause):
        """Sends text in that many writes with a pause after each; other
        lines (share verdicts) wait, so the pieces stay one line."""
        size = -(-len(text) // pieces)
        with self.lock:
            for i in range(0, len(text), size):
                try:
                    self.sock.sendall(text[i:i + size].encode())
                    self.note("-> (piece) %s" % text[i:i + size])
                except OSError as e:
                    self.note("send failed: %s" % e)
                    return
                time.sleep(pause)

    def send(self, obj):
        self.send_raw(json.dumps(obj) + "\n")

    def send_job(self, job):
        self.job_values[job.job_id] = (self.extranonce1, self.xn2_size, self.difficulty)
        self.send(job.notify())

    def set_extranonce(self, xn1, xn2_size):
        """New values for the jobs sent from now on."""
        self.extranonce1, self.xn2_size = xn1, xn2_size
        self.send({"id": None, "method": "mining.set_extranonce", "params": [xn1, xn2_size]})

    def close(self):
        self.note("closed by the test")
        self.closed = True
        try:
            self.sock.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        self.sock.close()

    def requests(self, method):
        return [m for m in self.lines if isinstance(m, dict) and m.get("method") == method]

    def replies(self):
        return [m for m in self.lines if isinstance(m, dict) and "method" not in m]


class StratumServer:
    def __init__(self, algo, difficulty, tls=None, xn2_size=4, extranonce1s=("f000000f",),
                 user="worker1", password="x", port=0):
        self.algo = algo
        self.difficulty = difficulty
        self.xn2_size = xn2_size
        self.extranonce1s = list(extranonce1s)
        self.user, self.password = user, password
        self.send_job_on_auth = True
        self.answer_subscribe = True
        self.honour_suggestion = True
        self.extranonce_subscribe = "accept"
        self.reject = None      # callable(share) -> reason text or None
        self.before_authorize = None  # callable(conn), run before the verdict is sent
        self.jobs = {}
        self.job = None
        self.conns = []
        self.shares = []        # dicts: conn, job, xn2, ntime, nonce, valid, hash, accepted
        self.cond = threading.Condition()
        # Every connection, line received and line sent, for the
        # diagnostics of a failed script.
        self.log = diag.Record()
        self.listener = socket.socket()
        self.listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        self.listener.bind(("127.0.0.1", port))
        self.listener.listen(8)
        self.port = self.listener.getsockname()[1]
        diag.register("Stratum server %s port %d" % (algo, self.port), self.log.text)
        self.log.add("listening on 127.0.0.1:%d%s" % (self.port, " (TLS)" if tls else ""))
        self.ctx = None
        if tls:
            self.ctx = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.ctx.load_cert_chain(*tls)
        self.set_job(Job("1"))
        threading.Thread(target=self._accept, daemon=True).start()

    @property
    def url(self):
        return "stratum+%s://127.0.0.1:%d" % ("tcps" if self.ctx else "tcp", self.port)

    def set_job(self, job, broadcast=False):
        self.jobs[job.job_id] = job
        self.job = job
        if broadcast:
            for c in self.conns:
                if not c.closed:
                    c.send_job(job)

    def stop_listening(self):
        self.log.add("stops listening")
        # shutdown() wakes the accepting thread; close() alone would leave
        # the socket listening while that thread still waits in accept().
        try:
            self.listener.shutdown(socket.SHUT_RDWR)
        except OSError:
            pass
        try:
            self.listener.close()
        except OSError:
            pass

    def close(self):
        self.stop_listening()
        for c in self.conns:
            if not c.closed:
                c.close()

    def wait(self, pred, timeout):
        deadline = time.monotonic() + timeout
        with self.cond:
            while not pred():
                left = deadline - time.monotonic()
                if left <= 0:
                    return False
                self.cond.wait(min(left, 0.5))
            return True

    def wait_conn(self, index, timeout=30):
        if self.wait(lambda: len(self.conns) > index, timeout):
            return self.conns[index]
        return None

    def _notify_all(self):
        with self.cond:
            self.cond.notify_all()

    def _accept(self):
        while True:
            try:
                sock, peer = self.listener.accept()
            except OSError:
                return
            self.log.add("accepted a connection from %s:%d" % peer)
            if self.ctx:
                try:
                    sock.settimeout(10)
                    sock = self.ctx.wrap_socket(sock, server_side=True)
                    sock.settimeout(None)
                except (OSError, ssl.SSLError) as e:
                    self.log.add("TLS handshake failed: %s" % e)
                    sock.close()
                    continue
            self.log.add("connection %d from %s:%d" % (len(self.conns), peer[0], peer[1]))
            conn = Conn(self, sock, len(self.conns))
            with self.cond:
                self.conns.append(conn)
                self.cond.notify_all()
            threading.Thread(target=self._serve, args=(conn,), daemon=True).start()

    def _serve(self, conn):
        buf = b""
        while True:
            try:
                data = conn.sock.recv(65536)
            except OSError as e:
                conn.note("receive failed: %s" % e)
                data = b""
            if not data:
                conn.note("end of stream")
                conn.closed = True
                self._notify_all()
                return
            buf += data
            while b"\n" in buf:
                line, buf = buf.split(b"\n", 1)
                text = line.decode("utf-8", "replace")
                conn.note("<- %s" % text)
                try:
                    msg = json.loads(text)
                except ValueError:
                    msg = None
                if isinstance(msg, dict):
                    self._handle(conn, msg)
                # A line is shown to the test only once it is answered: a
                # test that waits for the authorization and then drops the
                # connection must not drop it before the verdict is out
                # (the program would see a failed authorization instead).
                with self.cond:
                    conn.raw.append(text)
                    conn.lines.append(msg)
                    self.cond.notify_all()

    def _handle(self, conn, msg):
        method = msg.get("method")
        if method == "mining.subscribe":
            if not self.answer_subscribe:
                return
            conn.extranonce1 = self.extranonce1s[min(conn.index, len(self.extranonce1s) - 1)]
            conn.send({"id": msg.get("id"), "error": None,
                       "result": [[["mining.set_difficulty", "d%d" % conn.index],
                                   ["mining.notify", "sid%d" % conn.index]],
                                  conn.extranonce1, self.xn2_size]})
        elif method == "mining.authorize":
            if self.before_authorize:
                self.before_authorize(conn)
            ok = msg.get("params") == [self.user, self.password]
            conn.send({"id": msg.get("id"), "result": ok, "error": None if ok else [24, "unauthorized", None]})
            if ok:
                conn.send({"id": None, "method": "mining.set_difficulty", "params": [conn.difficulty]})
                if self.send_job_on_auth:
                    conn.send_job(self.job)
        elif method == "mining.submit":
            self._submit(conn, msg)
        elif method == "mining.suggest_difficulty":
            if self.honour_suggestion:
                conn.difficulty = msg["params"][0]
                conn.send({"id": msg.get("id"), "result": True, "error": None})
        elif method == "mining.extranonce.subscribe":
            if self.extranonce_subscribe == "error":
                conn.send({"id": msg.get("id"), "result": False, "error": [20, "Not supported.", None]})
            else:
                conn.send({"id": msg.get("id"), "result": True, "error": None})

    def _submit(self, conn, msg):
        params = msg.get("params") or []
        share = {"conn": conn.index, "params": params, "valid": False, "accepted": False,
                 "time": time.time()}
        try:
            user, job_id, xn2, ntime, nonce = params[:5]
            job = self.jobs[job_id]
            xn1, xn2_size, difficulty = conn.job_values.get(job_id, (conn.extranonce1, conn.xn2_size,
                                                                     conn.difficulty))
            share.update(job=job_id, xn2=xn2, ntime=ntime, nonce=nonce, user=user, xn1=xn1,
                         difficulty=difficulty)
            if len(xn2) != 2 * xn2_size or len(nonce) != 8 or len(ntime) != 8:
                raise ValueError("sizes")
            h = pow_hash(self.algo, job.header(xn1, xn2, ntime, nonce))
            share["hash"] = h[::-1].hex()
            share["valid"] = int.from_bytes(h, "little") <= share_target(self.algo, difficulty)
        except (KeyError, ValueError, TypeError) as e:
            share["problem"] = repr(e)
        reason = None
        if not share["valid"]:
            reason = "invalid share"
        elif self.reject:
            reason = self.reject(share)
        share["accepted"] = reason is None
        # Answered before it is counted, as every line (see _serve).
        conn.send({"id": msg.get("id"), "result": reason is None,
                   "error": None if reason is None else [23, reason, None]})
        with self.cond:
            self.shares.append(share)
            self.cond.notify_all()

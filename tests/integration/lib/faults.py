"""Fault injection between houndd and a real server, and the figures a
fault run reports.

    proxy = FaultProxy(upstream_port, lines=True).start()  # Stratum: line aware
    houndd ... -o stratum+tcp://127.0.0.1:%d % proxy.port
    proxy.set_mode("refuse")        # connections refused (listener closed)
    proxy.set_mode("reset")         # accepted, then reset at once
    proxy.set_mode("stall")         # accepted; nothing is passed either way
    proxy.set_mode("trickle", delay=0.05)  # server bytes one at a time
    proxy.set_mode("cut", after=N)  # reset after N server bytes per connection
    proxy.set_mode("pass")
    proxy.drop_all()                # reset every open connection now
    proxy.inject("garbage\\n")       # write to houndd between server lines
    proxy.set_mode("http_status", status=503)  # answer every request itself
    proxy.set_mode("http_body", body=b"...")    # 200 with this body, then close
    proxy.silence(True)             # hold server->houndd bytes on the open
                                    # connections (kept open); new ones pass
    FaultProxy(port, tls=(key, cert))  # houndd speaks TLS to the proxy

With lines=False the proxy keeps what houndd sent on each connection;
http_submissions() finds the getwork and submitblock shares in it.

With lines=True every line houndd sends is parsed; proxy.submits holds
each "mining.submit" seen as a dict {t, conn, params, forwarded}, and
proxy.verdicts[conn] counts the replies to them passed back on that
connection, so a run can tell shares lost in flight from shares houndd
never sent; proxy.refused_unready counts those refused because they came
before the connection's authorization.

RssSampler(pid) reads VmRSS from /proc/PID/status every few seconds.
Everything listens on 127.0.0.1 only; every thread is a daemon thread and
every socket wait is bounded.
"""

import json
import os
import re
import select
import socket
import ssl
import struct
import subprocess
import threading
import time

import diag


def _rst_close(sock):
    """Closes with a TCP reset instead of an orderly end."""
    try:
        sock.setsockopt(socket.SOL_SOCKET, socket.SO_LINGER, struct.pack("ii", 1, 0))
    except OSError:
        pass
    try:
        sock.close()
    except OSError:
        pass


class _Conn:
    def __init__(self, proxy, cid, client, upstream):
        self.proxy = proxy
        self.id = cid
        self.client = client
        self.upstream = upstream
        self.s2c_bytes = 0
        self.c2s_bytes = 0
        self.c2s_buf = b""
        self.s2c_buf = b""
        self.held = b""
        self.silent = False
        self.c2s_log = []  # HTTP: the unscanned tail of what houndd sent
        self.closed = False
        self.lock = threading.Lock()  # serialises writes to the client

    def send_client(self, data):
        with self.lock:
            if self.closed:
                return False
            try:
                self.client.sendall(data)
                return True
            except OSError:
                return False

    def close(self, rst=True):
        with self.lock:
            if self.closed:
                return
            self.closed = True
        for s in (self.client, self.upstream):
            if s is None:
                continue
            if rst:
                _rst_close(s)
            else:
                try:
                    s.close()
                except OSError:
                    pass


class FaultProxy:
    def __init__(self, upstream_port, upstream_host="127.0.0.1", lines=False, port=0, tls=None):
        self.upstream = (upstream_host, upstream_port)
        self.lines = lines
        self.tls = None
        self.tls_failures = 0
        if tls:
            self.tls = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)
            self.tls.load_cert_chain(tls[1], tls[0])
        self.mode = "pass"
        self.mode_args = {}
        self.conns = []
        self.submits = []
        self.http_shares = []
        self.http_work = {}  # getwork header (nonce excluded) -> times handed out
        self.verdicts = {}
        self.refused_unready = 0  # submits refused as "unauthorized worker"/"not subscribed"
        self.pending_ids = {}
        self.events = []          # (time, text)
        self.lock = threading.Lock()
        self.port = port
        self.listener = None
        self._stop = False
        self._accept_thread = None
        diag.register("fault proxy to %s:%d" % self.upstream, self._diagnostics)

    def _diagnostics(self):
        with self.lock:
            events = list(self.events)
            summary = "port %s, mode %s %s, %d connections, %d submits, %d TLS failures" % (
                self.port, self.mode, self.mode_args, len(self.conns), len(self.submits), self.tls_failures)
        return "\n".join([summary] + ["[%s] %s" % (diag.stamp(t - diag.START), diag.clip(text))
                                      for t, text in events])

    # -- control ---------------------------------------------------------
    def start(self):
        self._listen()
        return self

    def _listen(self):
        s = socket.socket()
        s.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
        for _ in range(100):
            try:
                s.bind(("127.0.0.1", self.port))
                break
            except OSError:
                time.sleep(0.1)  # the old listener's port is still in use
        else:
            raise RuntimeError("cannot bind 127.0.0.1:%d" % self.port)
        s.listen(16)
        self.port = s.getsockname()[1]
        self.listener = s
        self._accept_thread = threading.Thread(target=self._accept_loop, args=(s,), daemon=True)
        self._accept_thread.start()

    def _unlisten(self):
        s, self.listener = self.listener, None
        if s:
            try:
                s.shutdown(socket.SHUT_RDWR)
            except OSError:
                pass
            s.close()
        if self._accept_thread:
            self._accept_thread.join(5)

    def note(self, text):
        with self.lock:
            self.events.append((time.monotonic(), text))

    def set_mode(self, mode, **args):
        """pass, refuse, reset, stall, trickle (delay), cut (after)."""
        self.note("mode " + mode)
        was = self.mode
        self.mode, self.mode_args = mode, args
        if mode == "refuse" and self.listener:
            self._unlisten()
        elif was == "refuse" and mode != "refuse":
            self._listen()

    def silence(self, on):
        """Holds (on) the server's bytes to houndd on the connections open
        now, which stay open, or releases (off) what was held."""
        self.note("silence %s" % on)
        for c in self.open_conns():
            if on:
                c.silent = True
            else:
                c.silent = False
                held, c.held = c.held, b""
                if held:
                    c.send_client(held)

    def open_conns(self):
        with self.lock:
            return [c for c in self.conns if not c.closed]

    def drop_all(self, rst=True):
        self.note("drop")
        for c in self.open_conns():
            c.close(rst)

    def inject(self, data):
        """Writes data to houndd on every open connection, between lines."""
        if isinstance(data, str):
            data = data.encode()
        n = 0
        for c in self.open_conns():
            n += c.send_client(data)
        return n

    def stop(self):
        self._stop = True
        if self.mode != "refuse":
            self._unlisten()
        self.drop_all()

    # -- figures ---------------------------------------------------------
    def connection_count(self):
        with self.lock:
            return len(self.conns)

    def submit_keys(self):
        """(job, extranonce2, ntime, nonce) of every submission seen."""
        with self.lock:
            return [tuple(s["params"][1:5]) for s in self.submits if len(s["params"]) >= 5]

    def duplicates(self):
        keys = self.submit_keys()
        return len(keys) - len(set(keys))

    def submits_since(self, t):
        with self.lock:
            return [s for s in self.submits if s["t"] >= t]

    def http_submissions(self):
        """(time, connection, share text) of every getwork share and
        submitblock request houndd sent: the 256-digit data, or the
        160-digit header."""
        with self.lock:
            return list(self.http_shares)

    def unanswered(self):
        """Submissions passed upstream on a connection that closed before
        its verdict came back: lost in flight, not by houndd."""
        with self.lock:
            by_conn = {}
            for s in self.submits:
                if s["forwarded"]:
                    by_conn[s["conn"]] = by_conn.get(s["conn"], 0) + 1
            return sum(max(0, n - self.verdicts.get(cid, 0)) for cid, n in by_conn.items())

    # -- data path -------------------------------------------------------
    def _accept_loop(self, listener):
        while not self._stop:
            try:
                client, _ = listener.accept()
            except OSError:
                return
            mode = self.mode
            if mode == "reset":
                self.note("reset at accept")
                _rst_close(client)
                continue
            threading.Thread(target=self._serve, args=(client, mode), daemon=True).start()

    def _serve(self, client, mode):
        if self.tls:
            client.settimeout(10)
            try:
                client = self.tls.wrap_socket(client, server_side=True)
            except (OSError, ssl.SSLError) as e:
                with self.lock:
                    self.tls_failures += 1
                self.note("TLS handshake failed: %s" % e)
                _rst_close(client)
                return
            client.settimeout(None)
        if mode in ("http_status", "http_body"):
            self._answer_http(client, mode)
            return
        upstream = None
        if mode != "stall":
            try:
                upstream = socket.create_connection(self.upstream, timeout=10)
                upstream.settimeout(None)
            except OSError:
                self.note("upstream refused")
                _rst_close(client)
                return
        with self.lock:
            c = _Conn(self, len(self.conns), client, upstream)
            self.conns.append(c)
        self._pump(c)

    def _answer_http(self, client, mode):
        """Reads one request and answers it without the server."""
        client.settimeout(10)
        data = b""
        try:
            while b"\r\n\r\n" not in data and len(data) < 1 << 20:
                chunk = client.recv(65536)
                if not chunk:
                    break
                data += chunk
            head, _, body = data.partition(b"\r\n\r\n")
            m = re.search(rb"(?i)content-length:\s*(\d+)", head)
            want = int(m.group(1)) if m else 0
            while len(body) < want:
                chunk = client.recv(65536)
                if not chunk:
                    break
                body += chunk
            with self.lock:
                c = _Conn(self, len(self.conns), client, None)
                c.closed = True
                self.conns.append(c)
            self._scan_http(c, head + b"\r\n\r\n" + body)
            if mode == "http_status":
                status = self.mode_args.get("status", 500)
                reply = b"HTTP/1.1 %d Error\r\nContent-Length: 0\r\nConnection: close\r\n\r\n" % status
            else:
                payload = self.mode_args.get("body", b"")
                reply = b"HTTP/1.1 200 OK\r\nContent-Type: application/json\r\nConnection: close\r\n\r\n"
                client.sendall(reply)
                reply = payload
            client.sendall(reply)
        except OSError:
            pass
        finally:
            try:
                client.close()
            except OSError:
                pass

    def _pump(self, c):
        socks = [c.client] + ([c.upstream] if c.upstream else [])
        try:
            while not c.closed and not self._stop:
                try:
                    r, _, _ = select.select(socks, [], [], 0.5)
                except (OSError, ValueError):
                    break
                for s in r:
                    while True:
                        try:
                            data = s.recv(65536)
                        except ssl.SSLWantReadError:
                            break
                        except OSError:
                            data = b""
                        if not data:
                            c.close(rst=False)
                            return
                        if s is c.client:
                            self._from_client(c, data)
                        else:
                            self._from_server(c, data)
                        # Decrypted bytes can wait inside the TLS layer,
                        # unseen by select().
                        if not (isinstance(s, ssl.SSLSocket) and s.pending()):
                            break
        finally:
            c.close(rst=False)

    def _from_client(self, c, data):
        c.c2s_bytes += len(data)
        if not self.lines:
            self._scan_http(c, data)
        forwarded = c.upstream is not None and self.mode != "stall"
        if self.lines:
            c.c2s_buf += data
            while b"\n" in c.c2s_buf:
                line, c.c2s_buf = c.c2s_buf.split(b"\n", 1)
                self._client_line(c, line, forwarded)
        if forwarded:
            try:
                c.upstream.sendall(data)
            except OSError:
                c.close()

    _SHARE = re.compile(rb'"method": "getwork", "params": \[ "([0-9a-f]{256})" \]'
                        rb'|"method": "submitblock", "params": \["([0-9a-f]{160})')

    def _scan_http(self, c, data):
        c.c2s_log.append(data)
        now = time.monotonic()
        buf = b"".join(c.c2s_log)
        last = 0
        found = []
        for m in self._SHARE.finditer(buf):
            found.append((now, c.id, (m.group(1) or m.group(2)).decode()))
            last = m.end()
        # Keep only a tail that may hold the start of a share text.
        c.c2s_log = [buf[max(last, len(buf) - 512):]]
        if found:
            with self.lock:
                self.http_shares.extend(found)

    _WORK = re.compile(rb'"data":\s*"([0-9a-f]{256})"')

    def _scan_http_work(self, c, data):
        """Counts the getwork headers the server hands out (the first 19
        words: all but the nonce)."""
        c.s2c_buf = c.s2c_buf[-400:] + data
        last = 0
        found = []
        for m in self._WORK.finditer(c.s2c_buf):
            found.append(m.group(1)[:152].decode())
            last = m.end()
        c.s2c_buf = c.s2c_buf[last:]
        if found:
            with self.lock:
                for h in found:
                    self.http_work[h] = self.http_work.get(h, 0) + 1

    def _client_line(self, c, line, forwarded):
        try:
            msg = json.loads(line)
        except ValueError:
            self.note("client sent a non-JSON line on %d: %r" % (c.id, line[:80]))
            return
        if isinstance(msg, dict) and msg.get("method") == "mining.submit":
            with self.lock:
                self.submits.append({"t": time.monotonic(), "conn": c.id,
                                     "params": msg.get("params") or [], "forwarded": forwarded})
                ids = self.pending_ids.setdefault(c.id, [])
                ids.append(msg.get("id"))

    def _from_server(self, c, data):
        mode = self.mode
        if mode == "cut":
            room = self.mode_args.get("after", 0) - c.s2c_bytes
            if room <= 0:
                c.close()
                return
            if len(data) > room:
                c.send_client(data[:room])
                c.s2c_bytes += room
                self.note("cut after %d bytes on %d" % (c.s2c_bytes, c.id))
                c.close()
                return
        if not self.lines:
            self._scan_http_work(c, data)
        if self.lines:
            c.s2c_buf += data
            out = b""
            while b"\n" in c.s2c_buf:
                line, c.s2c_buf = c.s2c_buf.split(b"\n", 1)
                self._server_line(c, line)
                out += line + b"\n"
        else:
            out = data
        if not out:
            return
        c.s2c_bytes += len(out)
        if c.silent:
            c.held += out
            return
        if mode == "trickle":
            delay = self.mode_args.get("delay", 0.01)
            for i in range(len(out)):
                if not c.send_client(out[i:i + 1]):
                    return
                time.sleep(delay)
            return
        if not c.send_client(out):
            c.close()

    def _server_line(self, c, line):
        try:
            msg = json.loads(line)
        except ValueError:
            return
        if isinstance(msg, dict) and "result" in msg and msg.get("id") is not None \
                and "method" not in msg:
            with self.lock:
                ids = self.pending_ids.get(c.id, [])
                if msg.get("id") in ids:
                    ids.remove(msg.get("id"))
                    self.verdicts[c.id] = self.verdicts.get(c.id, 0) + 1
                    # A share retried onto a new connection can arrive before
                    # its authorization; the pool refuses it before judging
                    # it, so it never shows among the pool's shares.
                    err = msg.get("error")
                    if isinstance(err, list) and err and err[0] in (24, 25):
                        self.refused_unready += 1


class RssSampler:
    """VmRSS (kB) of a process every interval seconds, on a daemon thread."""

    def __init__(self, pid, interval=2.0):
        self.pid = pid
        self.interval = interval
        self.samples = []  # (time, kB)
        self._sanitized = None
        self._stop = threading.Event()
        self._thread = threading.Thread(target=self._run, daemon=True)

    def start(self):
        self.sanitized()
        self._thread.start()
        return self

    def read(self):
        try:
            with open("/proc/%d/status" % self.pid) as f:
                for line in f:
                    if line.startswith("VmRSS:"):
                        return int(line.split()[1])
        except OSError:
            return None
        return None

    def _run(self):
        while not self._stop.is_set():
            kb = self.read()
            if kb is not None:
                self.samples.append((time.monotonic(), kb))
            self._stop.wait(self.interval)

    def stop(self):
        self._stop.set()
        self._thread.join(self.interval + 1)

    def summary(self, warmup=0.25):
        """(first kB after the warm-up share of the samples, max, last)."""
        kbs = [kb for _, kb in self.samples]
        if not kbs:
            return (0, 0, 0)
        rest = kbs[int(len(kbs) * warmup):] or kbs
        return (rest[0], max(rest), kbs[-1])

    def sanitized(self):
        """Whether the process runs under a sanitizer, whose quarantine and
        shadow memory make its resident size meaningless as a leak test.
        Read from the executable, known from the moment of exec."""
        if self._sanitized is None:
            try:
                self._sanitized = binary_sanitized(os.readlink("/proc/%d/exe" % self.pid))
            except OSError:
                return False
        return self._sanitized

    def growth_kb(self, warmup=0.25):
        first, _, last = self.summary(warmup)
        return last - first


def make_bad_certificates(directory):
    """Certificates for TLS peers that houndd must refuse, made with
    openssl: returns a dict of name -> (key path, certificate path, CA path
    to give houndd with --cert or None):
      self_signed  a self-signed certificate houndd is not told about
      wrong_name   signed by a CA houndd trusts, for another host name
      expired      signed by that CA, valid only in 2020
      good         signed by that CA for 127.0.0.1 (the control case)"""
    os.makedirs(directory, exist_ok=True)

    def run(*args, **kw):
        subprocess.run(list(args), check=True, capture_output=True, timeout=60, **kw)

    def path(name):
        return os.path.join(directory, name)

    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-keyout", path("ca.key"), "-out", path("ca.crt"), "-subj", "/CN=orehound test CA")
    run("openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "30",
        "-keyout", path("self.key"), "-out", path("self.crt"), "-subj", "/CN=127.0.0.1",
        "-addext", "subjectAltName=IP:127.0.0.1")
    # openssl ca can set any validity window, so an expired certificate
    # needs no clock tricks.
    db = path("ca-db")
    os.makedirs(db, exist_ok=True)
    open(os.path.join(db, "index.txt"), "w").close()
    with open(path("ca.cnf"), "w") as f:
        f.write("[ca]\ndefault_ca=ca\n[ca]\ndir=%s\ndatabase=$dir/index.txt\n"
                "new_certs_dir=$dir\nserial=$dir/serial\ndefault_md=sha256\n"
                "policy=any\ncopy_extensions=copy\nunique_subject=no\n"
                "[any]\ncommonName=supplied\n" % db)
    with open(os.path.join(db, "serial"), "w") as f:
        f.write("1000\n")
    out = {"self_signed": (path("self.key"), path("self.crt"), None)}
    for name, cn, san, window in (
            ("good", "127.0.0.1", "IP:127.0.0.1", ("-days", "30")),
            ("wrong_name", "pool.invalid", "DNS:pool.invalid", ("-days", "30")),
            ("expired", "127.0.0.1", "IP:127.0.0.1",
             ("-startdate", "20200101000000Z", "-enddate", "20200201000000Z"))):
        key, csr, crt = path(name + ".key"), path(name + ".csr"), path(name + ".crt")
        run("openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", key, "-out", csr,
            "-subj", "/CN=" + cn, "-addext", "subjectAltName=" + san)
        run("openssl", "ca", "-batch", "-config", path("ca.cnf"), "-cert", path("ca.crt"),
            "-keyfile", path("ca.key"), "-in", csr, "-out", crt, "-notext", *window)
        out[name] = (key, crt, path("ca.crt"))
    return out


def binary_sanitized(path):
    """Whether an executable is linked with a sanitizer runtime: such a
    build hashes many times slower, so tests pick easier shares for it."""
    try:
        with open(path, "rb") as f:
            data = f.read()
    except OSError:
        return False
    return any(lib in data for lib in (b"libasan.so", b"libtsan.so", b"libubsan.so"))


def vmrss_kb(pid):
    return RssSampler(pid).read()

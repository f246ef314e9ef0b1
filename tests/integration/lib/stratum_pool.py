"""The real Stratum pool of the integration tests: foundation-stratum (set
up by tests/setup/stratum.sh under tests/servers/pool) in front of a
regtest daemon, Debian's litecoind for scrypt or bcoin (lib.bcoin) for
SHA-256d.

Several pools may run at once, each on its own ports, in front of one
daemon or each of its own. A pool listens on 127.0.0.1 unless given
another host address, and can be stopped (its process killed, as a pool
that goes away) and started again on the same ports:

    a = bcoin_pool(node, free_port(), 2.0 ** -11, work, user="wA")
    ... a.stop() ... a.start() ...
    a.shares()          # every share event, across restarts

Every wait is bounded."""

import base64
import json
import os
import queue
import shutil
import socket
import subprocess
import tempfile
import threading
import time
import urllib.request

import diag

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.abspath(os.path.join(HERE, "..", "..", ".."))
POOL_DIR = os.path.join(ROOT, "tests", "servers", "pool")

# A fixed regtest key: its P2PKH address in the two common regtest forms.
LTC_ADDRESS = "mrcNu71ztWjAQA6ww9kHiW3zBWSQidHXTQ"
BCOIN_ADDRESS = "RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr"


def free_port(host="127.0.0.1"):
    family = socket.AF_INET6 if ":" in host else socket.AF_INET
    with socket.socket(family) as s:
        s.bind((host, 0))
        return s.getsockname()[1]


def pool_installed():
    mods = os.path.join(POOL_DIR, "node_modules")
    return (os.path.exists(os.path.join(mods, "foundation-multi-hashing", "build", "Release", "multihashing.node"))
            and os.path.exists(os.path.join(mods, "bignum", "build", "Release", "bignum.node")))


def rpc(port, method, params=None, user="test", password="test", timeout=30, wallet=None):
    req = urllib.request.Request(
        "http://127.0.0.1:%d/%s" % (port, "wallet/" + wallet if wallet else ""),
        data=json.dumps({"jsonrpc": "1.0", "id": 1, "method": method, "params": params or []}).encode(),
        headers={"Content-Type": "application/json",
                 "Authorization": "Basic " + base64.b64encode(("%s:%s" % (user, password)).encode()).decode()})
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            reply = json.loads(r.read())
    except urllib.error.HTTPError as e:
        reply = json.loads(e.read() or b"{}")
    if reply.get("error"):
        raise RuntimeError("%s: %s" % (method, reply["error"]))
    return reply.get("result")


def wait_for(fn, timeout, what):
    deadline = time.monotonic() + timeout
    last = None
    while time.monotonic() < deadline:
        try:
            value = fn()
            if value:
                return value
        except Exception as e:  # not up yet
            last = e
        time.sleep(0.2)
    raise RuntimeError("timed out waiting for %s (%s)" % (what, last))


# Debian's litecoind is a wrapper that writes ~/.litecoin first; the binary
# it runs is started directly.
LITECOIND = next((p for p in ("/usr/lib/litecoin/litecoind", shutil.which("litecoind")) if p and os.path.exists(p)),
                 "litecoind")


class Litecoind:
    """Two litecoind regtest nodes connected to each other (the template
    call refuses to answer without a peer), with one block mined. With
    wallet, the first node has a wallet (RPC on wallet_port())."""

    def __init__(self, wallet=False):
        self.wallet = wallet
        # A port picked free can be taken by another test before a node
        # binds it; that node then never starts and its peer waits alone,
        # so a start without a peer is tried again on new ports.
        for attempt in range(3):
            try:
                self._start()
                break
            except RuntimeError:
                self.stop()
                if attempt == 2:
                    raise
        rpc(self.port, "generatetoaddress", [1, LTC_ADDRESS])

    def _start(self):
        self.dir = tempfile.mkdtemp(prefix="orehound-ltc-")
        self.procs = []
        self.rpc_ports = []
        p2p = [free_port(), free_port()]
        for i in range(2):
            data = os.path.join(self.dir, "n%d" % i)
            os.mkdir(data)
            rpc_port = free_port()
            conf = ["regtest=1", "server=1", "listen=1", "dnsseed=0", "discover=0", "upnp=0",
                    "disablewallet=%d" % (0 if self.wallet and i == 0 else 1),
                    "listenonion=0", "printtoconsole=0", "fallbackfee=0.0002",
                    "rpcuser=test", "rpcpassword=test",
                    "[regtest]",
                    "port=%d" % p2p[i], "bind=127.0.0.1:%d" % p2p[i],
                    "bind=127.0.0.1:%d=onion" % free_port(),
                    "rpcport=%d" % rpc_port, "rpcbind=127.0.0.1", "rpcallowip=127.0.0.1",
                    "connect=127.0.0.1:%d" % p2p[1 - i]]
            with open(os.path.join(data, "litecoin.conf"), "w") as f:
                f.write("\n".join(conf) + "\n")
            self.procs.append(subprocess.Popen([LITECOIND, "-datadir=" + data],
                                               stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL))
            self.rpc_ports.append(rpc_port)
        self.port = self.rpc_ports[0]
        self.logs = ""
        diag.register("litecoind regtest nodes, RPC ports %s" % self.rpc_ports, lambda: self.logs or self._logs())
        wait_for(lambda: rpc(self.port, "getblockcount") is not None, 60, "litecoind")
        wait_for(lambda: rpc(self.port, "getconnectioncount") >= 1, 60, "litecoind peers")

    def daemon(self):
        return {"host": "127.0.0.1", "port": self.port, "username": "test", "password": "test"}

    def height(self):
        return rpc(self.port, "getblockcount")

    def _logs(self, lines=150):
        """The ends of the nodes' debug logs."""
        out = []
        for i in range(len(self.procs)):
            path = os.path.join(self.dir, "n%d" % i, "regtest", "debug.log")
            try:
                with open(path, "rb") as f:
                    tail = f.read().decode("utf-8", "replace").splitlines()[-lines:]
            except OSError as e:
                tail = ["(no log: %s)" % e]
            out.append("node %d (%s):\n%s" % (i, path, "\n".join(tail)))
        return "\n".join(out)

    def stop(self):
        for p in self.procs:
            p.terminate()
        for p in self.procs:
            try:
                p.wait(timeout=30)
            except subprocess.TimeoutExpired:
                p.kill()
        self.logs = self._logs()  # the directory goes next
        shutil.rmtree(self.dir, ignore_errors=True)


def bcoin_daemon(node):
    """The pool's daemon entry for a started lib.bcoin.Bcoin node."""
    return {"host": "127.0.0.1", "port": node.port, "username": "x", "password": node.api_key}


BCOIN_NETWORK = {"pubKeyHash": 0x3c, "scriptHash": 0x26, "bech32": "rb"}
LTC_NETWORK = {"pubKeyHash": 0x6f, "scriptHash": 0x3a, "bech32": "rltc"}


def bcoin_pool(node, port, difficulty, workdir, host="127.0.0.1", user="worker1", password="x"):
    """A SHA-256d pool on HOST:PORT in front of a started lib.bcoin.Bcoin
    node, paying BCOIN_ADDRESS, with the regtest network's easy block
    target."""
    return Pool("sha256d", bcoin_daemon(node), BCOIN_ADDRESS, [{"port": port, "difficulty": difficulty}],
                workdir, user=user, password=password, target="000000000000ffff" + "0" * 48,
                network=BCOIN_NETWORK, host=host)


def make_certificate(directory, cn="127.0.0.1"):
    """A self-signed certificate for 127.0.0.1 in DIR/certificates/;
    returns the certificate's path."""
    cert_dir = os.path.join(directory, "certificates")
    os.makedirs(cert_dir, exist_ok=True)
    key, cert = os.path.join(cert_dir, "server.key"), os.path.join(cert_dir, "server.crt")
    subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-days", "2",
                    "-keyout", key, "-out", cert, "-subj", "/CN=" + cn,
                    "-addext", "subjectAltName=IP:127.0.0.1,DNS:localhost"],
                   check=True, capture_output=True, timeout=60)
    return cert


class Pool:
    """foundation-stratum on host (127.0.0.1 by default) with the ports
    given; events of the runner (JSON lines) are collected by a reader
    thread and kept across stop() and start(). user None authorizes any
    worker with any password. Several pools may share a workdir (each
    writes its own config file there)."""

    START_TIMEOUT = 90      # seconds for the first start: the daemon's first template
    RESTART_TIMEOUT = 30    # seconds for a start again on the same ports

    def __init__(self, algo, daemon, address, ports, workdir, user="worker1", password="x",
                 target=None, mweb=False, network=None, host="127.0.0.1"):
        cfg = {"algo": algo, "daemon": daemon, "address": address, "ports": ports,
               "workdir": workdir, "user": user, "password": password, "mweb": mweb,
               "network": network or {}, "host": host}
        if target:
            cfg["target"] = target
        self.algo = algo
        self.host = host
        self.ports = [p.get("port") for p in ports]
        self.user = user
        self.config_path = os.path.join(workdir, "pool-%s-%s.json" % (host.replace(":", "_"),
                                                                        "-".join(map(str, self.ports))))
        with open(self.config_path, "w") as f:
            json.dump(cfg, f)
        self.proc = None
        self.events = []
        self.starts = []        # index in events where each start's events begin
        self.record = diag.Record()
        diag.register("pool (%s) %s ports %s user %s" % (algo, host, self.ports, user), self.record.text)
        self._q = queue.Queue()
        self._reader = None
        self.start(self.START_TIMEOUT)

    @property
    def port(self):
        return self.ports[0]

    def url(self, scheme="stratum+tcp", port=None):
        """The pool's address, without credentials."""
        host = "[%s]" % self.host if ":" in self.host else self.host
        return "%s://%s:%d" % (scheme, host, port or self.port)

    def start(self, timeout=None):
        """Starts the runner (again) and waits until every port listens and
        the pool has its first job; raises RuntimeError when it does not
        within timeout seconds (a port not free ends the runner at once)."""
        if self.running():
            raise RuntimeError("pool already running")
        timeout = timeout or self.RESTART_TIMEOUT
        self._q = queue.Queue()
        first = len(self.events)
        self.starts.append(first)
        self.record.add("(test) starting the runner")
        self.proc = subprocess.Popen(["node", os.path.join(POOL_DIR, "run_pool.js"), self.config_path],
                                     stdin=subprocess.PIPE, stdout=subprocess.PIPE,
                                     stderr=subprocess.STDOUT, text=True, cwd=POOL_DIR)
        self._reader = threading.Thread(target=self._read, args=(self.proc, self._q), daemon=True)
        self._reader.start()
        if not self.wait_event(lambda e: e.get("event") == "started", timeout, start=first):
            logs = [e.get("text") for e in self.events[first:] if e.get("event") == "log"]
            self.stop()
            raise RuntimeError("pool on %s %s did not start within %s s: %s" % (
                self.host, self.ports, timeout, logs[-5:]))
        return self

    def _read(self, proc, q):
        for line in proc.stdout:
            self.record.add(line)
            try:
                q.put(json.loads(line))
            except ValueError:
                pass
        self.record.add("(end of the runner's output)")
        q.put(None)

    def _drain(self, timeout):
        try:
            e = self._q.get(timeout=timeout)
        except queue.Empty:
            return False
        if e is None:
            self._q.put(None)
            return None
        self.events.append(e)
        return True

    def _drain_now(self):
        while self._drain(0):
            pass

    def wait_event(self, pred, timeout, start=0):
        """The first event from index start on that satisfies pred, or
        None when the time runs out or the runner ended."""
        deadline = time.monotonic() + timeout
        seen = start
        while True:
            for e in self.events[seen:]:
                if pred(e):
                    return e
            seen = max(seen, len(self.events))
            left = deadline - time.monotonic()
            if left <= 0 or self._drain(left) is None:
                for e in self.events[seen:]:
                    if pred(e):
                        return e
                return None

    def shares(self, start=0):
        """The share events (from event index start on) seen so far."""
        self._drain_now()
        return [e for e in self.events[start:] if e.get("event") == "share"]

    def valid_shares(self, start=0):
        return [s for s in self.shares(start) if s["type"] == "valid"]

    def wait_shares(self, count, timeout, start=0, pred=None):
        """Waits until count shares (valid ones unless pred says otherwise)
        from event index start on; returns them, perhaps fewer."""
        pred = pred or (lambda s: s["type"] == "valid")

        def mine():
            return [s for s in self.events[start:] if s.get("event") == "share" and pred(s)]
        self.wait_event(lambda e: len(mine()) >= count, timeout, start=start)
        return mine()

    @staticmethod
    def repeated(shares):
        """Shares submitted more than once (same job, extranonce1,
        extranonce2, ntime and nonce): [(key, count)]."""
        seen = {}
        for s in shares:
            key = (s.get("job"), s.get("extranonce1"), s.get("extranonce2"), s.get("ntime"), s.get("nonce"))
            seen[key] = seen.get(key, 0) + 1
        return [(k, n) for k, n in seen.items() if n > 1]

    def failed_block_submissions(self):
        """Block candidates the daemon refused or failed on: the pool logs
        them and shows no share event for them."""
        self._drain_now()
        return len([e for e in self.events if e.get("event") == "log" and (
            "when submitting block with" in (e.get("text") or "")
            or "rejected a supposedly valid block" in (e.get("text") or ""))])

    def send(self, message):
        """Sends message (a dict) to every connected client."""
        self.proc.stdin.write(json.dumps({"cmd": "send", "json": message}) + "\n")
        self.proc.stdin.flush()

    def move_extranonce(self):
        """Moves every client to another extranonce1 (see run_pool.js)."""
        self.proc.stdin.write(json.dumps({"cmd": "extranonce"}) + "\n")
        self.proc.stdin.flush()

    def running(self):
        return self.proc is not None and self.proc.poll() is None

    def stop(self, kill=True):
        """Ends the runner: killed (a pool that goes away at once, its
        connections reset by the system) or, with kill=False, ended with
        SIGTERM. Its last events are collected first."""
        if self.proc is None:
            return
        if self.proc.poll() is None:
            self.record.add("(test) %s the runner" % ("killing" if kill else "terminating"))
            if kill:
                self.proc.kill()
            else:
                self.proc.terminate()
        try:
            self.proc.wait(timeout=10)
        except subprocess.TimeoutExpired:
            self.proc.kill()
            self.proc.wait(timeout=10)
        if self._reader:
            self._reader.join(timeout=5)
        self._drain_now()
        for stream in (self.proc.stdin, self.proc.stdout):
            try:
                stream.close()
            except OSError:
                pass

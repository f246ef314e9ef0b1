"""Starts and stops a bcoin regtest node for integration tests.

    with Bcoin() as node:             # free port, random API key, waits for RPC
        node.rpc("getblockcount")     # result, or raises RpcError
        houndd(..., "-o", node.url, "-O", node.userpass)

Bcoin.available() says whether the node is installed (tests/setup/bcoin.sh);
tests skip (exit 77) when it is not. The node listens only on 127.0.0.1 and
keeps its chain in memory; its log is kept in node.log_path until stop().
"""

import base64
import json
import os
import secrets
import shutil
import socket
import subprocess
import tempfile
import time
import urllib.error
import urllib.request

import diag

HERE = os.path.dirname(os.path.abspath(__file__))
SERVER_DIR = os.path.normpath(os.path.join(HERE, "..", "..", "servers", "bcoin"))

# A fixed regtest key (bcoin's own address format) that mined coins go to.
DEFAULT_ADDRESS = "RLNcgZpJgK6Uh3zXgkm2z7As5nJJVt6HXr"
DEFAULT_SCRIPT = "76a91479b000887626b294a914501a4cd226b58b23598388ac"


class RpcError(Exception):
    def __init__(self, error):
        super().__init__(error)
        self.error = error


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


class Bcoin:
    def __init__(self, coinbase_address=DEFAULT_ADDRESS):
        self.coinbase_address = coinbase_address
        self.port = None
        self.api_key = secrets.token_hex(16)
        self.datadir = None
        self.proc = None
        self.log_path = None
        self._log = None

    @staticmethod
    def available():
        return (shutil.which("node") is not None and
                os.path.isdir(os.path.join(SERVER_DIR, "node_modules", "bcoin")))

    @property
    def url(self):
        return "http://127.0.0.1:%d/" % self.port

    @property
    def userpass(self):
        # bcoin takes any user name; the password is the API key.
        return "x:" + self.api_key

    def start(self, timeout=60):
        self.datadir = tempfile.mkdtemp(prefix="bcoin-")
        self.log_path = os.path.join(self.datadir, "node.log")
        self.final_log = None
        diag.register("bcoin node", lambda: self.final_log or self.tail_log(150))
        for _ in range(5):
            self.port = free_port()
            self._log = open(self.log_path, "ab")
            self.proc = subprocess.Popen(
                [os.path.join(SERVER_DIR, "start.sh"), self.datadir, str(self.port),
                 self.api_key, self.coinbase_address],
                stdout=self._log, stderr=subprocess.STDOUT, stdin=subprocess.DEVNULL)
            if self._wait_ready(timeout):
                return self
            self._end_process()
        raise RuntimeError("bcoin did not answer RPC; log: %s" % self.tail_log())

    def _wait_ready(self, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if self.proc.poll() is not None:
                return False  # e.g. the port was taken meanwhile
            try:
                self.rpc("getblockcount", timeout=2)
                return True
            except (OSError, RpcError, ValueError):
                time.sleep(0.2)
        return False

    def rpc(self, method, params=None, timeout=30):
        body = json.dumps({"method": method, "params": params or [], "id": 1}).encode()
        req = urllib.request.Request(self.url, data=body, method="POST")
        req.add_header("Content-Type", "application/json")
        req.add_header("Authorization",
                       "Basic " + base64.b64encode(self.userpass.encode()).decode())
        try:
            with urllib.request.urlopen(req, timeout=timeout) as resp:
                reply = json.loads(resp.read())
        except urllib.error.HTTPError as e:
            reply = json.loads(e.read() or b"null")
            if not isinstance(reply, dict):
                raise
        if reply.get("error"):
            raise RpcError(reply["error"])
        return reply.get("result")

    def tail_log(self, lines=30):
        try:
            with open(self.log_path, "rb") as f:
                return b"\n".join(f.read().splitlines()[-lines:]).decode("utf-8", "replace")
        except OSError:
            return ""

    def _end_process(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc = None
        if self._log:
            self._log.close()
            self._log = None

    def stop(self):
        self._end_process()
        if self.datadir:
            self.final_log = "port %s\n%s" % (self.port, self.tail_log(150))  # the directory goes next
            shutil.rmtree(self.datadir, ignore_errors=True)
            self.datadir = None

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()

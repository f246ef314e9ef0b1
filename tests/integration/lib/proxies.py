"""Real proxies for integration tests: tinyproxy (HTTP) and microsocks
(SOCKS5), each on a free port of 127.0.0.1, run in the foreground and ended
by stop(). Both connect onward from 127.0.0.2, so a server on 127.0.0.1 can
tell proxied requests (peer 127.0.0.2) from direct ones.

    with Tinyproxy(auth=("u", "p")) as proxy: ... proxy.port ...

available() says whether the program is installed; tests skip without it.
"""

import os
import shutil
import socket
import subprocess
import tempfile
import time

OUTGOING = "127.0.0.2"


def free_port():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def _wait_listening(port, proc, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        if proc.poll() is not None:
            return False
        try:
            with socket.create_connection(("127.0.0.1", port), timeout=1):
                return True
        except OSError:
            time.sleep(0.05)
    return False


def listening(port):
    """Whether something listens on 127.0.0.1:port, read from /proc/net/tcp
    without connecting (a test connection would show in a proxy's log)."""
    want = "0100007F:%04X" % port
    try:
        with open("/proc/net/tcp") as f:
            return any(fields[1] == want and fields[3] == "0A"
                       for fields in (line.split() for line in f.readlines()[1:]))
    except OSError:
        return False


def start_listening(argv_for_port, timeout=20):
    """Starts a server program on a free port of 127.0.0.1 and waits until
    it listens; a program that ends first (the port was taken meanwhile)
    is started again on another port. argv_for_port(port) returns
    (argv, Popen keyword arguments). Returns (port, process)."""
    for _ in range(5):
        port = free_port()
        argv, kwargs = argv_for_port(port)
        proc = subprocess.Popen(argv, **kwargs)
        deadline = time.monotonic() + timeout
        while proc.poll() is None and time.monotonic() < deadline:
            if listening(port):
                return port, proc
            time.sleep(0.05)
        if proc.poll() is None:
            proc.kill()
        proc.wait(10)
    raise RuntimeError("%s did not start listening" % argv[0])


class _Proxy:
    program = None

    def __init__(self, auth=None):
        self.auth = auth
        self.port = None
        self.proc = None
        self.dir = None

    @classmethod
    def available(cls):
        return shutil.which(cls.program) is not None

    def _argv(self):
        raise NotImplementedError

    def start(self):
        self.dir = tempfile.mkdtemp(prefix=self.program + "-")
        for _ in range(5):
            self.port = free_port()
            self.proc = subprocess.Popen(self._argv(), stdin=subprocess.DEVNULL,
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            if _wait_listening(self.port, self.proc):
                return self
            self._end()
        raise RuntimeError("%s did not start" % self.program)

    def _end(self):
        if self.proc and self.proc.poll() is None:
            self.proc.terminate()
            try:
                self.proc.wait(10)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(10)
        self.proc = None

    def stop(self):
        self._end()
        if self.dir:
            shutil.rmtree(self.dir, ignore_errors=True)

    def __enter__(self):
        return self.start()

    def __exit__(self, *exc):
        self.stop()


class Tinyproxy(_Proxy):
    program = "tinyproxy"

    def _argv(self):
        conf = os.path.join(self.dir, "tinyproxy.conf")
        lines = ["Port %d" % self.port, "Listen 127.0.0.1", "Bind " + OUTGOING,
                 "Allow 127.0.0.1", "Timeout 60", "MaxClients 20", "LogLevel Critical"]
        if self.auth:
            lines.append("BasicAuth %s %s" % self.auth)
        with open(conf, "w") as f:
            f.write("\n".join(lines) + "\n")
        return ["tinyproxy", "-d", "-c", conf]


class Microsocks(_Proxy):
    program = "microsocks"

    def _argv(self):
        argv = ["microsocks", "-i", "127.0.0.1", "-p", str(self.port), "-b", OUTGOING]
        if self.auth:
            argv += ["-u", self.auth[0], "-P", self.auth[1]]
        return argv

"""houndd under a service manager, with the test in the manager's place: a
datagram socket of the test is NOTIFY_SOCKET, and standard error is a file
of the test named by JOURNAL_STREAM, as systemd names the journal's stream.

- Against a port where nothing listens (-r 1): houndd reports that it
  waits for work from pool 1, naming its URL without the credentials,
  never READY=1, and STOPPING=1 last when it gives up. Its WATCHDOG_PID is
  another process's, so it sends no WATCHDOG=1. Every line on standard
  error starts with its priority, "<3>" for the errors.
- Mining from a bcoin node over getwork, on an abstract socket ("@name"):
  READY=1 once the first work is hashed, with a STATUS= that names the
  pool and the rate; WATCHDOG=1 at half of WATCHDOG_USEC. JOURNAL_STREAM
  names another file: the lines are unchanged.

The bcoin part is skipped where bcoin is not installed; the script then
ends with 77 unless a check failed."""
import os
import queue
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import threading
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from bcoin import Bcoin  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402
from stratum_pool import free_port  # noqa: E402

HOUNDD = houndd_path()
STAMP = r"\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "
checks = Checks()
skipped = []


class Manager:
    """The service manager's end of NOTIFY_SOCKET: collects every datagram
    houndd sends, as a dict of its KEY=value lines."""

    def __init__(self, name):
        self.name = name
        self.sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
        self.sock.bind("\0" + name[1:] if name.startswith("@") else name)
        self.sock.settimeout(0.5)
        self.messages = []
        self._q = queue.Queue()
        self._done = False
        self._thread = threading.Thread(target=self._read, daemon=True)
        self._thread.start()

    def _read(self):
        while not self._done:
            try:
                data = self.sock.recv(65536).decode()
            except socket.timeout:
                continue
            except OSError:
                return
            self._q.put(dict(line.split("=", 1) for line in data.split("\n")))

    def wait(self, pred, timeout=30):
        """The first message (so far or later) for which pred holds, or None."""
        for m in self.messages:
            if pred(m):
                return m
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            try:
                m = self._q.get(timeout=max(0.0, deadline - time.monotonic()))
            except queue.Empty:
                break
            self.messages.append(m)
            if pred(m):
                return m
        return None

    def count(self, key, n, timeout=30):
        """How many messages carry key, once n did (or the time ran out)."""
        seen = [0]

        def counted(m):
            seen[0] += key in m
            return seen[0] >= n
        self.wait(counted, timeout)
        return seen[0]

    def collect(self):
        """Every message that came, once the sender is gone."""
        self.wait(lambda m: False, timeout=0.5)
        return self.messages

    def close(self):
        self._done = True
        self._thread.join(timeout=5)
        self.sock.close()


def stream_id(f):
    st = os.fstat(f.fileno())
    return "%d:%d" % (st.st_dev, st.st_ino)


def giving_up(tmp):
    port = free_port()
    manager = Manager(os.path.join(tmp, "notify"))
    err_path = os.path.join(tmp, "stderr")
    with open(err_path, "w") as err:
        env = dict(os.environ, NOTIFY_SOCKET=manager.name, JOURNAL_STREAM=stream_id(err),
                   WATCHDOG_USEC="200000", WATCHDOG_PID="1")
        url = "http://worker:secret@127.0.0.1:%d/" % port
        p = subprocess.Popen([HOUNDD, "-a", "sha256d", "-t", "1", "-r", "1", "-R", "1", "-o", url],
                             stdout=subprocess.DEVNULL, stderr=err, env=env)
        try:
            p.wait(timeout=30)
        except subprocess.TimeoutExpired:
            p.kill()
            p.wait()
            checks.expect(False, "houndd gives up on a dead port with -r 1")
    messages = manager.collect()
    manager.close()
    with open(err_path) as f:
        log = f.read()

    want = "waiting for work from pool 1 (http://127.0.0.1:%d/)" % port
    checks.expect(messages and messages[0].get("STATUS") == want, "the first status names the pool",
                  "%r\n  want STATUS=%r" % (messages[:3], want))
    checks.expect(not any("READY" in m for m in messages), "no READY=1 without work", repr(messages))
    checks.expect(messages and messages[-1].get("STOPPING") == "1", "STOPPING=1 last", repr(messages[-3:]))
    checks.expect(not any("WATCHDOG" in m for m in messages), "no watchdog meant for another process",
                  repr(messages))
    checks.expect("secret" not in repr(messages), "no credentials in the status", repr(messages))

    lines = log.splitlines()
    unmarked = [line for line in lines if not re.match(r"<[0-7]>" + STAMP, line)]
    checks.expect(lines and not unmarked, "every line starts with its priority", "\n".join(unmarked[:5]))
    failed = [line for line in lines if "json_rpc_call failed" in line]
    checks.expect(failed and all(line.startswith("<3>") for line in failed), "errors are marked <3>",
                  "\n".join(failed))
    checks.expect(re.search(r"^<6>" + STAMP + r"1 miner threads started", log, re.M),
                  "info lines are marked <6>", log[:1000])


def mining(tmp):
    if not Bcoin.available():
        print("SKIP part: bcoin is not installed (tests/setup/bcoin.sh)")
        skipped.append("bcoin")
        return
    manager = Manager("@houndd-test-%d" % os.getpid())
    with Bcoin() as node, open(os.path.join(tmp, "other"), "w") as other:
        env = dict(os.environ, NOTIFY_SOCKET=manager.name, JOURNAL_STREAM=stream_id(other),
                   WATCHDOG_USEC="400000")
        env.pop("WATCHDOG_PID", None)
        run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-o", node.url, "-O", node.userpass,
                       "-R", "1"], env=env)
        ready = manager.wait(lambda m: "READY" in m, timeout=60)
        pings = manager.count("WATCHDOG", 3, timeout=20)
        first = run.wait_line("miner threads started", timeout=5)
        run.stop()
    manager.close()

    want = re.compile(r"mining on pool 1 \(%s\) at \d+\.\d\d [kMG]?hash/s, accepted \d+, rejected \d+$"
                      % re.escape(node.url))
    checks.expect(ready and ready.get("READY") == "1" and want.match(ready.get("STATUS", "")),
                  "READY=1 with a status naming the pool and the rate", repr(ready or manager.messages[-3:]))
    checks.expect(pings >= 3, "WATCHDOG=1 keeps coming", "%d pings" % pings)
    checks.expect(first and re.match(STAMP, first), "another stream's JOURNAL_STREAM leaves lines unchanged",
                  repr(first))


tmp = tempfile.mkdtemp(prefix="houndd-service-")
try:
    giving_up(tmp)
    mining(tmp)
finally:
    shutil.rmtree(tmp, ignore_errors=True)
if skipped and not checks.failures:
    print("SKIP: %s" % ", ".join(skipped))
    sys.exit(77)
checks.finish()

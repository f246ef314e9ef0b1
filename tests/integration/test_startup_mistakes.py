"""Mistakes on the command line that houndd catches before it contacts any
server: each ends the start with status 1 and a message that names the
problem (and the fix where there is one), while a listening socket that
every case points at counts no connection. A last run that does connect
shows that the socket would have counted one."""
import os
import socket
import sys
import tempfile
import threading

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import TRY_HELP, Checks, houndd_path, run  # noqa: E402

HOUNDD = houndd_path()
P = HOUNDD
checks = Checks()
tmp = tempfile.mkdtemp(prefix="houndd-mistakes-")


class CountingListener:
    """A socket on 127.0.0.1 that accepts and counts every connection."""

    def __init__(self):
        self.sock = socket.socket()
        self.sock.bind(("127.0.0.1", 0))
        self.sock.listen(16)
        self.port = self.sock.getsockname()[1]
        self.count = 0
        self.seen = threading.Event()
        threading.Thread(target=self._accept, daemon=True).start()

    def _accept(self):
        while True:
            try:
                conn, _ = self.sock.accept()
            except OSError:
                return
            self.count += 1
            self.seen.set()
            conn.close()


listener = CountingListener()
HOST = "127.0.0.1:%d" % listener.port
URL = "http://" + HOST
not_pem = os.path.join(tmp, "not.pem")
with open(not_pem, "w") as f:
    f.write("just text\n")
missing = os.path.join(tmp, "missing.pem")
KNOWN_PROXIES = "http://, https://, socks4://, socks4a://, socks5://, socks5h://"

# (arguments, the whole standard error)
cases = [
    (["-o", URL, "--cert", missing],
     "%s: --cert file '%s' cannot be opened: No such file or directory\n" % (P, missing)),
    (["-o", URL, "--cert", tmp], "%s: --cert file '%s' cannot be read: Is a directory\n" % (P, tmp)),
    (["-o", "https://" + HOST, "--cert", not_pem],
     "%s: --cert file '%s' holds no PEM certificate (no \"-----BEGIN CERTIFICATE-----\" line)\n" % (P, not_pem)),
    (["-o", URL, "-x", "sock5://u:secret@" + HOST],
     "%s: unknown proxy scheme -- 'sock5://u:x@%s' (houndd knows %s)\n%s" % (P, HOST, KNOWN_PROXIES, TRY_HELP)),
    (["-o", "stratum+tcp:/" + HOST],
     "%s: malformed URL -- 'stratum+tcp:/%s' (write stratum+tcp://HOST:PORT)\n%s" % (P, HOST, TRY_HELP)),
    (["-o", "stratum+tcp://127.0.0.1"],
     "%s: malformed URL -- 'stratum+tcp://127.0.0.1' (write stratum+tcp://HOST:PORT)\n%s" % (P, TRY_HELP)),
    (["-o", "stratum+ssl://" + HOST],
     "%s: unknown protocol -- 'stratum+ssl://%s'\n%s: use stratum+tcps://\n%s" % (P, HOST, P, TRY_HELP)),
    (["-o", URL, "--no-gbt", "--no-getwork"],
     "%s: --no-gbt and --no-getwork leave nothing to ask of %s\n%s" % (P, URL, TRY_HELP)),
    (["-o", URL, "-t", "0"], "%s: -t (--threads) must be a number from 1 to 9999 -- '0'\n%s" % (P, TRY_HELP)),
    (["-o", URL, "-s", "0"], "%s: -s (--scantime) must be a number from 1 to 9999 -- '0'\n%s" % (P, TRY_HELP)),
    (["-o", URL, "-R", "0"], "%s: -R (--retry-pause) must be a number from 1 to 9999 -- '0'\n%s" % (P, TRY_HELP)),
    (["-o", URL, "-r", "-5"], "%s: -r (--retries) must be a number from -1 to 9999 -- '-5'\n%s" % (P, TRY_HELP)),
    (["-o", URL, "--summary-interval", "100000"],
     "%s: --summary-interval must be a number from 0 to 99999 -- '100000'\n%s" % (P, TRY_HELP)),
]
if os.geteuid() != 0:  # root reads a file whatever its mode
    unreadable = os.path.join(tmp, "unreadable.pem")
    with open(unreadable, "w") as f:
        f.write("-----BEGIN CERTIFICATE-----\n")
    os.chmod(unreadable, 0)
    cases.append((["-o", URL, "--cert", unreadable],
                  "%s: --cert file '%s' cannot be opened: Permission denied\n" % (P, unreadable)))

for args, message in cases:
    # A generous bound: a case that tried the server would retry for ever.
    status, out, err = run(HOUNDD, ["-t", "1"] + args, timeout=20)
    checks.equal((status, out, err), (1, "", message), "start-up mistake %s" % args)
checks.equal(listener.count, 0, "no case contacted the server")

# The socket counts what it should: a run that does try the server.
status, _, err = run(HOUNDD, ["-t", "1", "-o", URL, "-r", "0", "--no-longpoll"], timeout=30)
checks.expect(listener.seen.wait(10) and listener.count >= 1, "a run that starts connects to the socket",
              "count %d, status %d\n%s" % (listener.count, status, err[-2000:]))
checks.finish()

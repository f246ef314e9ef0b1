"""With -S houndd writes records to the system log, not to standard error.

A real AF_UNIX datagram socket stands in for the system-log daemon. houndd
runs in a private mount namespace (unshare -m) with a fresh /dev whose
/dev/log is a bind mount of that socket, so the host's /dev/log is never
touched. Skipped (77) where no mount namespace can be made."""
import os
import re
import shutil
import socket
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, houndd_path  # noqa: E402

HOUNDD = houndd_path()
checks = Checks()

if not shutil.which("unshare"):
    print("SKIP: unshare not found")
    sys.exit(77)
probe = subprocess.run(["unshare", "-m", "mount", "-t", "tmpfs", "tmpfs", "/mnt"],
                       capture_output=True)
if probe.returncode != 0:
    print("SKIP: cannot make a private mount namespace: %s" % probe.stderr.decode().strip())
    sys.exit(77)

tmp = tempfile.mkdtemp(prefix="houndd-syslog-")
sock_path = os.path.join(tmp, "log")
sock = socket.socket(socket.AF_UNIX, socket.SOCK_DGRAM)
sock.bind(sock_path)
sock.settimeout(20)

script = ('mount -t tmpfs tmpfs /dev && : > /dev/log && mount --bind "$1" /dev/log '
          '&& shift && exec "$@"')
argv = ["unshare", "-m", "sh", "-c", script, "sh", sock_path,
        HOUNDD, "-S", "--benchmark", "-a", "sha256d", "-t", "2", "-q"]
err_path = os.path.join(tmp, "stderr")
with open(err_path, "w") as err_file:
    proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL, stderr=err_file)

records = []
try:
    deadline = time.monotonic() + 20
    while time.monotonic() < deadline:
        try:
            data = sock.recv(65536).decode()
        except socket.timeout:
            break
        records.append(data)
        if "miner threads started" in data:
            break
finally:
    if proc.poll() is None:
        proc.kill()
    proc.wait(timeout=10)

started = [r for r in records if "miner threads started" in r]
if checks.expect(started, "start-up record arrives", repr(records)):
    rec = started[0]
    # The houndd process is the one unshare and sh replaced themselves with.
    want = "orehound[%d]: 2 miner threads started, using 'sha256d' algorithm." % proc.pid
    checks.expect(rec.startswith("<14>"), "info record of facility user", rec)
    checks.expect(rec.endswith(want), "ident, pid and message", "%r\n  want suffix %r" % (rec, want))
    checks.expect(not re.search(r"\[\d{4}-\d\d-\d\d ", rec) and "\n" not in rec,
                  "no time stamp of our own and no newline", rec)
with open(err_path) as f:
    err = f.read()
checks.equal(err, "", "nothing on standard error with -S")
checks.finish()

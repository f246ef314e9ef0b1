"""A running houndd: the masked process arguments, the default signal
actions in the foreground, SIGPIPE ignored in either mode, and background
mode (-B) with its signal handling and its endpoint's socket. Uses offline
benchmark runs, which mine until stopped; skipped (77) while such a run
still ends at once."""
import ctypes
import os
import re
import signal
import socket
import subprocess
import sys
import tempfile
import time
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
from scripted_http import TLS_DIR, ScriptedServer, rpc_reply  # noqa: E402

HOUNDD = houndd_path()
BENCH = [HOUNDD, "--benchmark", "-a", "sha256d", "-t", "1", "-q"]
STARTED = "miner threads started"
checks = Checks()
tmp = tempfile.mkdtemp(prefix="houndd-proc-")

# A benchmark run must keep running after its start line.
probe = Running(BENCH)
started = probe.wait_line(STARTED)
ended = probe.wait_line("workio thread dead", timeout=2)
probe.stop()
if started is None or ended is not None:
    print("SKIP: a benchmark run does not keep running yet:\n" + "".join(probe.lines))
    sys.exit(77)

# Passwords vanish from the process arguments, in place.
args = ["-o", "stratum+tcp://user:secret@127.0.0.1:1", "-O", "acct:hunter2",
        "-p", "pw-3", "-x", "socks5h://pu:proxypw@127.0.0.1:1", "-u", "visible"]
r = Running(BENCH + args)
if checks.expect(r.wait_line(STARTED), "masked run starts", "".join(r.lines)):
    with open("/proc/%d/cmdline" % r.proc.pid, "rb") as f:
        cmdline = f.read()
    for secret in (b"secret", b"hunter2", b"pw-3", b"proxypw"):
        checks.expect(secret not in cmdline, "%s hidden" % secret.decode(), repr(cmdline))
    words = [w.decode() for w in cmdline.split(b"\0") if w]
    checks.equal(words[-10:], ["-o", "stratum+tcp://user:x@127.0.0.1:1", "-O", "acct:x",
                               "-p", "x", "-x", "socks5h://pu:x@127.0.0.1:1", "-u", "visible"],
                 "masked arguments")
    # Masking overwrites; the argument area keeps its size.
    checks.equal(len(cmdline), sum(len(a) + 1 for a in BENCH + args), "argument area size")
r.stop()

# The process lives as long as the work I/O thread: when it gives up (one
# retry, a port where nothing listens), main logs its last line and returns
# 1, a failure that a service manager and a script can tell from success.
with socket.socket() as s:
    s.bind(("127.0.0.1", 0))
    closed_port = s.getsockname()[1]
r = Running([HOUNDD, "-o", "http://127.0.0.1:%d" % closed_port, "-r", "1", "-R", "1", "-t", "1",
             "-q", "-a", "sha256d", "--no-longpoll"])
checks.expect(r.wait_line("workio thread dead, exiting."), "work I/O thread gives up",
              "".join(r.lines))
status = r.exit_status()
r.stop()
checks.equal(status, 1, "exit status 1 after the work I/O thread gave up")

# A Stratum URL is served by the Stratum thread, --no-stratum or not (that
# option only refuses switching to a server's announced Stratum URL).
for extra in ([], ["--no-stratum"]):
    with socket.socket() as listener:
        listener.bind(("127.0.0.1", 0))
        listener.listen(1)
        listener.settimeout(20)
        port = listener.getsockname()[1]
        r = Running([HOUNDD, "-o", "stratum+tcp://127.0.0.1:%d" % port, "-t", "1", "-q",
                     "-a", "sha256d", "-r", "0"] + extra)
        first = b""
        try:
            conn, _ = listener.accept()
            conn.settimeout(20)
            while b"\n" not in first:
                piece = conn.recv(4096)
                if not piece:
                    break
                first += piece
            conn.close()
        except socket.timeout:
            pass
        r.stop()
        checks.expect(b"mining.subscribe" in first, "Stratum URL connects with %s" % extra,
                      repr(first) + "".join(r.lines))



def sigpipe_ignored(pid):
    """SIGPIPE's bit in the process's ignored-signal mask."""
    with open("/proc/%d/status" % pid) as f:
        status = f.read()
    for line in status.splitlines():
        if line.startswith("SigIgn:"):
            return (int(line.split()[1], 16) >> (signal.SIGPIPE - 1)) & 1 == 1, line
    return False, status


# libcurl runs with signals off and leaves SIGPIPE to the program: a write
# to a connection the peer closed must fail, not end houndd. (subprocess
# starts houndd with the default action, whatever Python's own is.)
r = Running(BENCH)
if checks.expect(r.wait_line(STARTED), "SIGPIPE run starts", "".join(r.lines)):
    ignored, detail = sigpipe_ignored(r.proc.pid)
    checks.expect(ignored, "SIGPIPE ignored in the foreground", detail)
r.stop()

# In the foreground the three signals keep their default actions.
for sig in (signal.SIGINT, signal.SIGTERM, signal.SIGHUP):
    r = Running(BENCH)
    if checks.expect(r.wait_line(STARTED), "foreground run starts", "".join(r.lines)):
        r.proc.send_signal(sig)
        try:
            status = r.proc.wait(timeout=10)
        except Exception:
            status = None
        r.stop()
        checks.equal(status, -sig, "foreground %s is the default action" % sig.name)
        checks.expect(not any("received" in line for line in r.lines),
                      "no log line for foreground %s" % sig.name, "".join(r.lines))
    else:
        r.stop()

# Background mode. The test process becomes a subreaper, so the detached
# child is re-parented to it and its exit status can be collected.
PR_SET_CHILD_SUBREAPER = 36
libc = ctypes.CDLL(None, use_errno=True)
if libc.prctl(PR_SET_CHILD_SUBREAPER, 1, 0, 0, 0) != 0:
    print("SKIP: cannot become a subreaper")
    sys.exit(77)


def find_child(marker, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        for pid in filter(str.isdigit, os.listdir("/proc")):
            try:
                with open("/proc/%s/cmdline" % pid, "rb") as f:
                    if marker.encode() not in f.read():
                        continue
                with open("/proc/%s/stat" % pid) as f:
                    ppid = int(f.read().rsplit(")", 1)[1].split()[1])
            except OSError:
                continue
            if ppid == os.getpid():
                return int(pid)
        time.sleep(0.05)
    return None


def wait_in_file(path, needle, count=1, timeout=20):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        with open(path) as f:
            text = f.read()
        if text.count(needle) >= count:
            return text
        time.sleep(0.05)
    with open(path) as f:
        return None if f.read().count(needle) < count else True


def exit_status(pid, timeout=10):
    deadline = time.monotonic() + timeout
    while time.monotonic() < deadline:
        done, status = os.waitpid(pid, os.WNOHANG)
        if done:
            return os.waitstatus_to_exitcode(status)
        time.sleep(0.05)
    os.kill(pid, signal.SIGKILL)
    os.waitpid(pid, 0)
    return None


for final in (signal.SIGTERM, signal.SIGINT):
    marker = "bg-%d-%s" % (os.getpid(), final.name)
    log = os.path.join(tmp, marker + ".log")
    with open(log, "w") as err:
        proc = subprocess.Popen(BENCH + ["-B", "-u", marker], stdout=subprocess.DEVNULL,
                                stderr=err, cwd=tmp)
    try:
        checks.equal(proc.wait(timeout=10), 0, "parent of -B exits with 0")
    except subprocess.TimeoutExpired:
        proc.kill()
        checks.expect(False, "parent of -B exits at once")
    child = find_child(marker)
    if not checks.expect(child, "detached child is running"):
        continue
    checks.expect(wait_in_file(log, STARTED), "child logs its start", open(log).read())
    checks.equal(os.getsid(child), child, "child leads its own session")
    checks.equal(os.readlink("/proc/%d/cwd" % child), "/", "child works in /")
    ignored, detail = sigpipe_ignored(child)
    checks.expect(ignored, "SIGPIPE ignored in the background", detail)

    # SIGHUP only logs; the second line shows the process outlived the first.
    os.kill(child, signal.SIGHUP)
    checks.expect(wait_in_file(log, "] SIGHUP received\n"), "SIGHUP logged", open(log).read())
    os.kill(child, signal.SIGHUP)
    checks.expect(wait_in_file(log, "] SIGHUP received\n", count=2), "second SIGHUP logged",
                  open(log).read())
    checks.equal(os.waitpid(child, os.WNOHANG), (0, 0), "child alive after SIGHUP")

    os.kill(child, final)
    want = "] %s received, exiting\n" % final.name
    checks.expect(wait_in_file(log, want), "%s logged" % final.name, open(log).read())
    checks.equal(exit_status(child), 0, "exit status 0 after %s" % final.name)

# The endpoint's socket is opened before -B detaches: an address that is
# taken is the command's own failure, and no child is left running; a free
# one is served by the child.
with socket.socket() as taken:
    taken.bind(("127.0.0.1", 0))
    taken.listen()
    port = taken.getsockname()[1]
    marker = "bg-api-taken-%d" % os.getpid()
    p = subprocess.run(BENCH + ["-B", "-u", marker, "--api-bind", "127.0.0.1:%d" % port],
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, text=True, timeout=10, cwd=tmp)
    checks.expect(p.returncode == 1 and "API: cannot listen on 127.0.0.1:%d" % port in p.stderr,
                  "-B with an address that is taken fails with status 1", repr((p.returncode, p.stderr)))
    stray = find_child(marker, timeout=1)
    checks.expect(stray is None, "no detached child is left running")
    if stray:
        os.kill(stray, signal.SIGKILL)
        os.waitpid(stray, 0)
marker = "bg-api-%d" % os.getpid()
log = os.path.join(tmp, marker + ".log")
with open(log, "w") as err:
    proc = subprocess.Popen(BENCH + ["-B", "-u", marker, "--api-bind", "127.0.0.1:0"],
                            stdout=subprocess.DEVNULL, stderr=err, cwd=tmp)
checks.equal(proc.wait(timeout=10), 0, "-B with a free API address exits with 0")
child = find_child(marker)
wait_in_file(log, "API listening on 127.0.0.1:")
m = re.search(r"API listening on 127\.0\.0\.1:(\d+)", open(log).read())
if checks.expect(child and m, "the detached child serves the API", open(log).read()):
    try:
        with urllib.request.urlopen("http://127.0.0.1:%s/metrics" % m.group(1), timeout=10) as r:
            status = r.status
    except OSError as e:
        status = e
    checks.equal(status, 200, "the detached child answers /metrics")
if child:
    os.kill(child, signal.SIGTERM)
    exit_status(child)

# A relative --cert still names the same file after the child moved to
# "/": the TLS handshake is verified against it and the request arrives.
marker = "bg-cert-%d" % os.getpid()
srv = ScriptedServer([rpc_reply(error={"code": -1, "message": "no work here"})], tls=True).start()
with open(os.path.join(tmp, marker + ".log"), "w") as err:
    proc = subprocess.Popen([HOUNDD, "-B", "-o", srv.url, "--cert", "server.pem", "-t", "1", "-q",
                             "-a", "sha256d", "--no-longpoll", "-u", marker],
                            stdout=subprocess.DEVNULL, stderr=err, cwd=TLS_DIR)
proc.wait(timeout=10)
child = find_child(marker)
deadline = time.monotonic() + 20
while not srv.requests and time.monotonic() < deadline:
    time.sleep(0.05)
checks.expect(srv.requests, "relative --cert works after -B",
              open(os.path.join(tmp, marker + ".log")).read())
if child:
    os.kill(child, signal.SIGTERM)
    exit_status(child)
srv.stop()

checks.finish()

"""Several hosts on one machine: network namespaces joined by a bridge.

    with netns.Network(hosts=3) as net:
        net.enter_hub()                   # this process's sockets and children: in the hub
        net.hub, net.hub_addr             # "oh-hub-1a2b3c", "10.213.0.1"
        h = net.hosts[0]                  # h.name "oh-h1-4242-1a2b", h.addr "10.213.0.11"
        Running(net.argv(h, [houndd, ...]))

The hub namespace holds a bridge with the hub's address; every host
namespace has one end of a veth pair (eth0) with its own address on the
same /24, the other end on the hub's bridge. Each namespace has lo up and
no default route, so nothing outside the test can be reached from it, and
the addresses exist only inside these namespaces. Names end in the
process id and a random suffix, so runs side by side do not meet, and a
later run removes what a run killed outright left behind.

Everything made is removed at the end (with the processes still running
inside), also when the script fails or is ended by SIGTERM or SIGINT.
Creating namespaces needs root: available() says whether it works here."""

import atexit
import ctypes
import os
import re
import secrets
import shutil
import signal
import subprocess
import sys

import diag

CLONE_NEWNET = 0x40000000
SUBNET = "10.213.0"     # /24, inside the namespaces only
HUB_HOST = 1            # the hub's address: SUBNET.1
FIRST_HOST = 11         # hosts: SUBNET.11, .12, ...

_libc = ctypes.CDLL(None, use_errno=True)


def _ip(*args, check=True):
    p = subprocess.run(["ip"] + list(args), capture_output=True, text=True, timeout=30)
    if check and p.returncode != 0:
        raise RuntimeError("ip %s: %s" % (" ".join(args), (p.stderr or p.stdout).strip()))
    return p


def _setns(path):
    fd = os.open(path, os.O_RDONLY)
    try:
        if _libc.setns(fd, CLONE_NEWNET) != 0:
            err = ctypes.get_errno()
            raise OSError(err, os.strerror(err), path)
    finally:
        os.close(fd)


def available():
    """(True, "") when namespaces can be made and joined here, else
    (False, why)."""
    if os.geteuid() != 0:
        return False, "network namespaces need root"
    if not shutil.which("ip"):
        return False, "ip (iproute2) is not installed"
    name = "oh-probe-" + secrets.token_hex(3)
    p = _ip("netns", "add", name, check=False)
    if p.returncode != 0:
        return False, "cannot create a network namespace: %s" % p.stderr.strip()
    try:
        p = _ip("-n", name, "link", "add", "probe0", "type", "veth", "peer", "name", "probe1", check=False)
        if p.returncode != 0:
            return False, "cannot create a veth pair: %s" % p.stderr.strip()
    finally:
        _ip("netns", "del", name, check=False)
    return True, ""


# The namespaces a Network makes: their names carry the creating process's
# id, so that those of a run killed outright (SIGKILL leaves no time to
# clean up) can be told from those of runs still going.
_OURS = re.compile(r"^oh-(?:hub|h\d+)-(\d+)-[0-9a-f]+$")


def sweep_orphans(record=None):
    """Removes the namespaces of earlier runs whose process is gone, with
    anything still running in them."""
    listing = _ip("netns", "list", check=False).stdout
    for name in (line.split()[0] for line in listing.splitlines() if line.strip()):
        m = _OURS.match(name)
        if not m:
            continue
        try:
            os.kill(int(m.group(1)), 0)
            continue  # its run is still going
        except ProcessLookupError:
            pass
        except PermissionError:
            continue
        for pid in _ip("netns", "pids", name, check=False).stdout.split():
            try:
                os.kill(int(pid), signal.SIGKILL)
            except (ProcessLookupError, ValueError):
                pass
        _ip("netns", "del", name, check=False)
        if record:
            record.add("removed %s, left by an ended run" % name)


class Host:
    def __init__(self, index, name, addr):
        self.index = index      # 1-based
        self.name = name
        self.addr = addr

    def __repr__(self):
        return "%s (%s)" % (self.name, self.addr)


class Network:
    def __init__(self, hosts):
        self.suffix = "%d-%s" % (os.getpid(), secrets.token_hex(2))
        self.hub = "oh-hub-" + self.suffix
        self.hub_addr = "%s.%d" % (SUBNET, HUB_HOST)
        self.hosts = [Host(i + 1, "oh-h%d-%s" % (i + 1, self.suffix), "%s.%d" % (SUBNET, FIRST_HOST + i))
                      for i in range(hosts)]
        self._made = []         # namespaces created, in order
        self._home = None       # fd of this process's own namespace while in the hub
        self._record = diag.record("network namespaces")
        self._previous = {}

    # -- setting up

    def __enter__(self):
        atexit.register(self.remove)
        for sig in (signal.SIGTERM, signal.SIGINT):
            self._previous[sig] = signal.signal(sig, self._on_signal)
        try:
            sweep_orphans(self._record)
            self._build()
        except BaseException:
            self.remove()
            raise
        return self

    def __exit__(self, *exc):
        self.remove()

    def _on_signal(self, sig, frame):
        # Unwinds through the finally blocks, which stop the servers and
        # remove the namespaces.
        self._record.add("signal %d: ending the script" % sig)
        raise SystemExit(128 + sig)

    def _add(self, name):
        _ip("netns", "add", name)
        self._made.append(name)
        _ip("-n", name, "link", "set", "lo", "up")

    def _build(self):
        self._add(self.hub)
        _ip("-n", self.hub, "link", "add", "br0", "type", "bridge")
        _ip("-n", self.hub, "addr", "add", "%s/24" % self.hub_addr, "dev", "br0")
        _ip("-n", self.hub, "link", "set", "br0", "up")
        for h in self.hosts:
            self._add(h.name)
            port = "h%d" % h.index
            _ip("-n", self.hub, "link", "add", port, "type", "veth", "peer", "name", "eth0", "netns", h.name)
            _ip("-n", self.hub, "link", "set", port, "master", "br0", "up")
            _ip("-n", h.name, "addr", "add", "%s/24" % h.addr, "dev", "eth0")
            _ip("-n", h.name, "link", "set", "eth0", "up")
        for name in self._made:
            self._record.add("%s:\n%s%s" % (name, _ip("-n", name, "-br", "addr").stdout,
                                             _ip("-n", name, "route").stdout))

    # -- using it

    def argv(self, host, argv):
        """argv run inside the host's namespace (a Host or a name)."""
        name = host.name if isinstance(host, Host) else host
        return ["ip", "netns", "exec", name] + list(argv)

    def enter_hub(self):
        """Moves this thread (the main one: call it before starting any
        thread) into the hub: the sockets it opens and the processes and
        threads it starts from then on are there."""
        if self._home is None:
            self._home = os.open("/proc/self/ns/net", os.O_RDONLY)
        _setns("/run/netns/" + self.hub)
        self._record.add("the test process entered %s" % self.hub)

    def leave_hub(self):
        if self._home is not None:
            if _libc.setns(self._home, CLONE_NEWNET) != 0:
                self._record.add("could not return to the first namespace: errno %d" % ctypes.get_errno())
            os.close(self._home)
            self._home = None

    # -- tearing down

    def remove(self):
        """Ends the processes left in the namespaces and removes them.
        Idempotent."""
        self.leave_hub()
        for sig, handler in self._previous.items():
            signal.signal(sig, handler)
        self._previous = {}
        while self._made:
            name = self._made.pop()
            pids = [int(p) for p in _ip("netns", "pids", name, check=False).stdout.split()
                    if p.isdigit() and int(p) != os.getpid()]
            for pid in pids:
                try:
                    os.kill(pid, signal.SIGKILL)
                    self._record.add("killed process %d left in %s" % (pid, name))
                except ProcessLookupError:
                    pass
            p = _ip("netns", "del", name, check=False)
            self._record.add("removed %s%s" % (name, "" if p.returncode == 0 else ": " + p.stderr.strip()))
            if p.returncode != 0:
                sys.stderr.write("could not remove network namespace %s: %s\n" % (name, p.stderr.strip()))

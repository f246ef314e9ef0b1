"""houndd mining on a real pool: foundation-stratum (tests/setup/stratum.sh)
in front of Debian's litecoind for scrypt and bcoin for SHA-256d, over a
plain TCP port and a TLS port at once. The pool checks every share with
its own code; the blocks found reach the daemon, whose chain grows.

The pool is made to believe in a network target harder than regtest's so
that blocks are found now and then rather than with every second hash."""
import os
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import Checks, Running, houndd_path  # noqa: E402
import stratum_pool as sp  # noqa: E402
from bcoin import Bcoin  # noqa: E402
from faults import binary_sanitized  # noqa: E402

HOUNDD = houndd_path()
check = Checks()

if not sp.pool_installed():
    print("SKIP: the pool server is not installed (tests/setup/stratum.sh)")
    sys.exit(77)
have_ltc = shutil.which("litecoind") is not None
have_bcoin = Bcoin.available()
if not have_ltc and not have_bcoin:
    print("SKIP: neither litecoind nor bcoin is installed")
    sys.exit(77)


def target_for(p):
    """The 64-digit target met by one hash in 1/p."""
    return "%064x" % int(2 ** 256 * p)


def mine(name, algo, daemon, address, network, share_diff, block_p, mweb=False, height=None):
    work = tempfile.mkdtemp(prefix="orehound-pool-")
    cert = sp.make_certificate(work)
    tcp, tls = sp.free_port(), sp.free_port()
    pool = sp.Pool(algo, daemon, address, [{"port": tcp, "difficulty": share_diff},
                                          {"port": tls, "tls": True, "difficulty": share_diff}],
                   work, user="worker1", password="x", target=target_for(block_p), mweb=mweb,
                   network=network)
    start = height()
    runs = [Running([HOUNDD, "-a", algo, "-t", "1", "-q", "-o", "stratum+tcp://worker1:x@127.0.0.1:%d" % tcp]),
            Running([HOUNDD, "-a", algo, "-t", "1", "-q", "-o", "stratum+tcps://127.0.0.1:%d" % tls,
                     "-O", "worker1:x", "--cert", cert])]
    try:
        def valid_on(port):
            return [s for s in pool.shares() if s["type"] == "valid" and s.get("port") == port]
        for port, what in ((tcp, "TCP"), (tls, "TLS")):
            pool.wait_event(lambda e: len([s for s in pool.shares() if s["type"] == "valid"
                                           and s.get("port") == port]) >= 3 or False, 90)
            check.expect(len(valid_on(port)) >= 3, "%s: the pool accepts shares over %s" % (name, what),
                         "shares: %r" % pool.shares()[-5:])
        check.expect(pool.wait_event(lambda e: e.get("event") == "share" and e.get("block"), 90),
                     "%s: a block is found and accepted by the daemon" % name)
        invalid = [s for s in pool.shares() if s["type"] == "invalid"]
        check.equal(invalid, [], "%s: no share fails the pool's checks" % name)
        check.expect(height() > start, "%s: the daemon's chain grew (%d -> %d)" % (name, start, height()))
        for r in runs:
            check.expect(r.wait_line("(yay!!!)", 20), "%s: houndd accounts accepted verdicts" % name)
        shares = pool.shares()
        print("%s: %d valid shares (TCP %d, TLS %d), %d stale, %d blocks, height %d -> %d" % (
            name, len([s for s in shares if s["type"] == "valid"]), len(valid_on(tcp)), len(valid_on(tls)),
            len([s for s in shares if s["type"] == "stale"]), len([s for s in shares if s["block"]]),
            start, height()))
    finally:
        for r in runs:
            r.stop()
        pool.stop()
        shutil.rmtree(work, ignore_errors=True)


if have_ltc:
    ltc = sp.Litecoind()
    try:
        # About one share in 500 scrypt hashes and a block in 20000 (in
        # 2000 for a sanitized houndd, whose scrypt is many times slower).
        mine("scrypt/litecoind", "scrypt", ltc.daemon(), sp.LTC_ADDRESS, sp.LTC_NETWORK,
             share_diff=500 / 65536, block_p=1 / (2000 if binary_sanitized(HOUNDD) else 20000),
             mweb=True, height=ltc.height)
    finally:
        ltc.stop()
else:
    print("SKIP part: litecoind not installed")

if have_bcoin:
    with Bcoin() as node:
        # About one share in 2^21 SHA-256d hashes and a block in 2^27 (in
        # 2^24 for a sanitized houndd: at its few M/s, one in 2^27 left a
        # 90-second wait without a block about once in thirty runs).
        mine("sha256d/bcoin", "sha256d", sp.bcoin_daemon(node), sp.BCOIN_ADDRESS, sp.BCOIN_NETWORK,
             share_diff=2.0 ** -11, block_p=2.0 ** -(24 if binary_sanitized(HOUNDD) else 27),
             height=lambda: node.rpc("getblockcount"))
else:
    print("SKIP part: bcoin not installed")

check.finish()

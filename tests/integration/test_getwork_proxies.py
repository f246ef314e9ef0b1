"""A getwork session through real proxies: tinyproxy for HTTP (with and
without the scheme prefix, with proxy authentication) and microsocks for
SOCKS5 (socks5:// and socks5h://). The getwork server checks that requests
arrive from the proxies' outgoing address and judges every share."""
import base64
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from getwork_pool import GetworkPool  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402
from proxies import OUTGOING, Microsocks, Tinyproxy  # noqa: E402

HOUNDD = houndd_path()
checks = Checks()

if not (Tinyproxy.available() and Microsocks.available()):
    print("SKIP: tinyproxy or microsocks is not installed (tests/setup/getwork.apt)")
    sys.exit(77)

# Mining needs the miner threads: a benchmark run reports hash rates.
probe = Running([HOUNDD, "--benchmark", "-a", "sha256d", "-t", "1"])
hashing = probe.wait_line("khash/s", timeout=20)
probe.stop()
if hashing is None:
    print("SKIP: houndd does not mine yet")
    sys.exit(77)


def session(proxy_arg, *extra):
    """Mines through the proxy until two shares are accepted; returns
    (pool, log)."""
    pool = GetworkPool("sha256d").start()
    run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-o", pool.url,
                   "-O", "user:pass", "-R", "1", "-x", proxy_arg] + list(extra))
    mined = pool.wait_for(lambda: pool.accepted >= 2, 90, run.proc)
    run.wait_line("accepted: 2/2", timeout=10)
    run.stop()
    run.wait_line("\0", timeout=1)
    pool.stop()
    log = "".join(run.lines)
    checks.expect(mined, "%s: two shares accepted" % proxy_arg, log[-2000:])
    checks.expect(pool.requests and all(r["peer"] == OUTGOING for r in pool.requests),
                  "%s: every request came through the proxy" % proxy_arg,
                  str(sorted({r["peer"] for r in pool.requests})))
    checks.equal(pool.invalid, 0, "%s: no invalid share" % proxy_arg)
    return pool, log


with Tinyproxy() as http_proxy:
    for arg in ("127.0.0.1:%d" % http_proxy.port, "http://127.0.0.1:%d" % http_proxy.port):
        session(arg)

with Tinyproxy(auth=("puser", "pr0xypw")) as http_proxy:
    pool, log = session("http://puser:pr0xypw@127.0.0.1:%d" % http_proxy.port, "-P")
    checks.expect("Proxy-Authorization: Basic <hidden>" in log, "-P masks the proxy authorization")
    checks.expect("pr0xypw" not in log and base64.b64encode(b"puser:pr0xypw").decode() not in log,
                  "no trace of the proxy password")
    checks.expect(all("proxy-authorization" not in r["headers"] for r in pool.requests),
                  "the proxy credentials stop at the proxy")

with Microsocks() as socks:
    for scheme in ("socks5", "socks5h"):
        session("%s://127.0.0.1:%d" % (scheme, socks.port))

with Microsocks(auth=("suser", "s0ckspw")) as socks:
    session("socks5://suser:s0ckspw@127.0.0.1:%d" % socks.port)

checks.finish()

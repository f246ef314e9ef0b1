"""The files of examples/ as a user runs them: each configuration is loaded
with -c, in a copy whose server settings (URL, credentials, CA file,
proxy) point at the test servers, since another -o would add a pool
rather than replace the file's; further options only adapt it (later
options win over the file): getwork and solo mining
against a bcoin regtest node, solo mining against a litecoind regtest
pair, Stratum over TLS through microsocks against
foundation-stratum, and the offline benchmark on its own. Every example is
also parsed alone, its keys are checked against houndd's option names (a
misspelt key would be ignored without a word), and the systemd unit is
checked with systemd-analyze where that is installed.

Parts whose server program is missing are skipped; the script then ends
with 77 unless a check failed."""
import json
import os
import re
import shlex
import shutil
import subprocess
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import blocks  # noqa: E402
import stratum_pool as sp  # noqa: E402
from bcoin import Bcoin  # noqa: E402
from houndd import Checks, Running, houndd_path, run  # noqa: E402
from proxies import OUTGOING, Microsocks  # noqa: E402

HOUNDD = houndd_path()
HERE = os.path.dirname(os.path.abspath(__file__))
EXAMPLES = os.path.normpath(os.path.join(HERE, "..", "..", "examples"))
CONFIGS = ["getwork.json", "solo.json", "litecoin-core.json", "stratum-tls-socks.json", "benchmark.json"]
ACCEPTED = re.compile(r"accepted: \d+/\d+ .*\(yay!!!\)")

checks = Checks()
skipped = []


def example(name):
    return os.path.join(EXAMPLES, name)


def load(name):
    with open(example(name)) as f:
        return json.load(f)


POOL_KEYS = ("url", "user", "pass", "userpass", "cert", "proxy")


def pointed(name, tmp, **server):
    """A copy of example name in tmp with its server settings replaced by
    server (keys as in the file; None leaves one out)."""
    cfg = {k: v for k, v in load(name).items() if k not in POOL_KEYS}
    cfg.update({k: v for k, v in server.items() if v is not None})
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        json.dump(cfg, f)
    return path


def skip(part, why):
    print("SKIP part: %s: %s" % (part, why))
    skipped.append(part)


def parse_alone():
    """Every example is valid JSON whose keys are all option names, and
    houndd accepts it on its own (--version after -c exits once the file
    has been applied, before any server is contacted)."""
    status, usage, _ = run(HOUNDD, ["--help"])
    names = set(re.findall(r"--([a-z][a-z-]*)", usage))
    checks.expect(status == 0 and "config" in names, "option names from --help", usage)
    on_disk = sorted(f for f in os.listdir(EXAMPLES) if f.endswith(".json"))
    checks.equal(on_disk, sorted(CONFIGS), "every example configuration is one this test runs")
    for name in CONFIGS:
        try:
            keys = set(load(name))
        except ValueError as e:
            checks.expect(False, "%s is valid JSON" % name, str(e))
            continue
        checks.equal(sorted(keys - names), [], "%s: keys that are no option name" % name)
        status, out, err = run(HOUNDD, ["-c", example(name), "--version"])
        checks.expect(status == 0 and out.startswith("orehound ") and err == "",
                      "%s: accepted by houndd alone" % name,
                      "status %d\n  stderr %r" % (status, err))


def unit_file():
    """The unit's ExecStart is a command line houndd accepts (with a
    configuration in the credentials directory); systemd-analyze finds
    nothing wrong with the unit and rates its sandbox at most 2.0."""
    with open(example("houndd.service")) as f:
        text = f.read()
    exec_lines = re.findall(r"^ExecStart=(.*)$", text, re.M)
    if not checks.equal(len(exec_lines), 1, "one ExecStart line"):
        return
    argv = shlex.split(exec_lines[0])
    checks.expect(not {"-B", "--background"} & set(argv), "no -B under systemd", exec_lines[0])
    checks.expect(re.search(r"^Type=notify$", text, re.M), "Type=notify")
    tmp = tempfile.mkdtemp(prefix="houndd-unit-")
    try:
        creds = os.path.join(tmp, "credentials")
        os.mkdir(creds)
        shutil.copy(example("stratum-tls-socks.json"), os.path.join(creds, "houndd.json"))
        args = [a.replace("%d", creds) for a in argv[1:]]
        status, out, err = run(HOUNDD, args + ["--version"])
        checks.expect(status == 0 and err == "", "the unit's command line is accepted",
                      "%r: status %d, %r" % (args, status, err))

        analyze = shutil.which("systemd-analyze")
        if not analyze:
            # A note only: the servers are what the skip status is about.
            print("SKIP part: systemd-analyze is not installed")
            return
        # verify insists that the program exists: the tested one stands in.
        unit = os.path.join(tmp, "houndd.service")
        with open(unit, "w") as f:
            f.write(text.replace(argv[0], HOUNDD, 1))
        p = subprocess.run([analyze, "verify", "--man=no", unit], capture_output=True, text=True, timeout=60)
        # Unknown keys and bad values are only warned about.
        checks.expect(p.returncode == 0 and p.stdout + p.stderr == "", "systemd-analyze verify is silent",
                      p.stdout + p.stderr)
        p = subprocess.run([analyze, "security", "--offline=yes", "--threshold=20", unit],
                           capture_output=True, text=True, timeout=60)
        level = re.search(r"Overall exposure level for \S+: (\S+ \S+)", p.stdout)
        print("sandbox exposure: %s" % (level.group(1) if level else "?"))
        checks.expect(p.returncode == 0 and level, "sandbox exposure at most 2.0",
                      (p.stdout + p.stderr)[-3000:])
    finally:
        shutil.rmtree(tmp, ignore_errors=True)


def benchmark():
    """benchmark.json alone: the threads it names start and hash rates
    are reported, a total included."""
    cfg = load("benchmark.json")
    threads = int(cfg.get("threads", os.sysconf("SC_NPROCESSORS_CONF")))
    algo = cfg.get("algo", "scrypt").split(":")[0]
    r = Running([HOUNDD, "-c", example("benchmark.json")])
    try:
        start = r.wait_line("miner threads started", timeout=20)
        checks.expect(start and "%d miner threads started, using '%s' algorithm." % (threads, algo) in start,
                      "benchmark: start line", repr(start))
        total = r.wait_line("Total: ", timeout=60)
        # A thread's own rate line may come just after the total.
        for i in range(threads):
            r.wait_line("thread %d: " % i, timeout=30)
    finally:
        r.stop()
    print("benchmark.json: %s" % (total or "no total").strip())
    checks.expect(total and total.rstrip().endswith("khash/s"), "benchmark: a total hash rate",
                  "".join(r.lines[-10:]))
    rates = {int(m.group(1)) for m in (re.search(r"thread (\d+): \d+ hashes, \S+ khash/s", l)
                                       for l in r.lines) if m}
    checks.equal(rates, set(range(threads)), "benchmark: every thread reports its rate")


def bcoin_cases():
    """getwork.json and solo.json against one bcoin regtest node; bcoin's
    proof of work is SHA-256d, so that is the one override besides the
    node's URL, its credentials and (solo) a regtest payout address."""
    payout = "rb1q0xcqpzrky6eff2g52qdye53xkk9jxkvr26ynlg"
    payout_script = "001479b000887626b294a914501a4cd226b58b235983"
    tmp = tempfile.mkdtemp(prefix="houndd-examples-")
    with Bcoin() as node:
        to_node = dict(url=node.url, userpass=node.userpass)
        adapt = ["-a", "sha256d", "-t", "1"]

        start = node.rpc("getblockcount")
        r = Running([HOUNDD, "-c", pointed("getwork.json", tmp, **to_node)] + adapt)
        try:
            got = r.wait_count(ACCEPTED, 1, timeout=60)
        finally:
            r.stop()
        print("getwork.json: %s" % (got or "no share accepted").strip())
        checks.expect(got, "getwork.json: a share is accepted", "".join(r.lines[-10:]) + node.tail_log(10))
        checks.expect(node.rpc("getblockcount") > start, "getwork.json: the node's chain grew")

        start = node.rpc("getblockcount")
        sig = load("solo.json").get("coinbase-sig", "")
        r = Running([HOUNDD, "-c", pointed("solo.json", tmp, **to_node)] + adapt + ["--coinbase-addr", payout])
        try:
            got = r.wait_count(ACCEPTED, 1, timeout=60)
        finally:
            r.stop()
        print("solo.json: %s" % (got or "no block accepted").strip())
        checks.expect(got, "solo.json: a block is accepted", "".join(r.lines[-10:]) + node.tail_log(10))
        if checks.expect(node.rpc("getblockcount") > start, "solo.json: the node's chain grew"):
            raw = node.rpc("getblock", [node.rpc("getblockhash", [start + 1]), False])
            cb = blocks.Block(bytes.fromhex(raw)).coinbase
            checks.equal(cb.outputs[0][1].hex(), payout_script, "solo.json: the block pays the address given last")
            checks.expect(sig.encode() in cb.inputs[0][1], "solo.json: the file's coinbase text is in the block",
                          cb.inputs[0][1].hex())
    shutil.rmtree(tmp, ignore_errors=True)


def litecoind_case():
    """litecoin-core.json against a litecoind regtest pair, as it stands
    but for the node's port and credentials and a regtest payout address:
    a block is accepted and pays that address."""
    if not os.path.exists(sp.LITECOIND):
        return skip("litecoin-core", "litecoind is not installed")
    tmp = tempfile.mkdtemp(prefix="houndd-examples-")
    ltc = sp.Litecoind()
    try:
        start = ltc.height()
        conf = pointed("litecoin-core.json", tmp, url="http://127.0.0.1:%d/" % ltc.port, userpass="test:test")
        r = Running([HOUNDD, "-c", conf, "-t", "1", "--coinbase-addr", sp.LTC_ADDRESS])
        try:
            got = r.wait_count(ACCEPTED, 1, timeout=60)
        finally:
            r.stop()
        print("litecoin-core.json: %s" % (got or "no block accepted").strip())
        checks.expect(got, "litecoin-core.json: a block is accepted", "".join(r.lines[-10:]))
        if checks.expect(ltc.height() > start, "litecoin-core.json: the node's chain grew"):
            block = sp.rpc(ltc.port, "getblock", [sp.rpc(ltc.port, "getblockhash", [start + 1]), 2])
            want = sp.rpc(ltc.port, "validateaddress", [sp.LTC_ADDRESS])["scriptPubKey"]
            checks.equal(block["tx"][0]["vout"][0]["scriptPubKey"]["hex"], want,
                         "litecoin-core.json: the block pays the address given last")
    finally:
        ltc.stop()
        shutil.rmtree(tmp, ignore_errors=True)


def stratum_case():
    """stratum-tls-socks.json against foundation-stratum's TLS port with a
    test certificate, through microsocks: shares are accepted, and the
    pool sees its client arrive from the proxy's outgoing address."""
    if not sp.pool_installed():
        return skip("stratum", "the pool server is not installed (tests/setup/stratum.sh)")
    if not Microsocks.available():
        return skip("stratum", "microsocks is not installed")
    algo = load("stratum-tls-socks.json").get("algo", "scrypt")
    if algo.startswith("scrypt") and shutil.which("litecoind"):
        ltc = sp.Litecoind()
        try:
            stratum_mine("scrypt", [], ltc.daemon(), sp.LTC_ADDRESS, sp.LTC_NETWORK, 500 / 65536, True)
        finally:
            ltc.stop()
    elif Bcoin.available():
        with Bcoin() as node:
            stratum_mine("sha256d", ["-a", "sha256d"], sp.bcoin_daemon(node), sp.BCOIN_ADDRESS,
                         sp.BCOIN_NETWORK, 2.0 ** -11, False)
    else:
        skip("stratum", "neither litecoind nor bcoin is installed")


def stratum_mine(algo, algo_args, daemon, address, network, share_diff, mweb):
    work = tempfile.mkdtemp(prefix="houndd-example-pool-")
    pool = None
    try:
        cert = sp.make_certificate(work)
        port = sp.free_port()
        # A network target far above the shares': blocks stay rare.
        pool = sp.Pool(algo, daemon, address,
                       [{"port": port, "tls": True, "difficulty": share_diff}], work,
                       user="worker1", password="x", target="%064x" % (2 ** 216), mweb=mweb, network=network)
        with Microsocks() as socks:
            conf = pointed("stratum-tls-socks.json", work, url="stratum+tcps://127.0.0.1:%d" % port,
                           userpass="worker1:x", cert=cert, proxy="socks5h://127.0.0.1:%d" % socks.port)
            r = Running([HOUNDD, "-c", conf, "-t", "1"] + algo_args)
            try:
                def valid():
                    return [s for s in pool.shares() if s["type"] == "valid"]
                pool.wait_event(lambda e: len(valid()) >= 2, 90)
                yay = r.wait_count(ACCEPTED, 2, timeout=20)
            finally:
                r.stop()
        print("stratum-tls-socks.json (%s): %d valid shares, clients from %r" % (
            algo, len(valid()), [e.get("peer") for e in pool.events if e.get("event") == "client"]))
        checks.expect(len(valid()) >= 2, "stratum-tls-socks.json: the pool accepts shares",
                      "shares %r\n  %s" % (pool.shares()[-3:], "".join(r.lines[-10:])))
        checks.expect(yay, "stratum-tls-socks.json: houndd logs accepted shares", "".join(r.lines[-10:]))
        checks.equal([s for s in pool.shares() if s["type"] == "invalid"], [],
                     "stratum-tls-socks.json: no invalid share")
        peers = [e.get("peer") for e in pool.events if e.get("event") == "client" and e.get("state") == "connected"]
        checks.expect(peers and all(str(p).endswith(OUTGOING) for p in peers),
                      "stratum-tls-socks.json: the pool's client is the proxy", repr(peers))
    finally:
        if pool:
            pool.stop()
        shutil.rmtree(work, ignore_errors=True)


parse_alone()
unit_file()
benchmark()
if Bcoin.available():
    bcoin_cases()
else:
    skip("getwork, solo", "bcoin is not installed (tests/setup/bcoin.sh)")
litecoind_case()
stratum_case()

if skipped and not checks.failures:
    print("SKIP: parts skipped: %s" % ", ".join(skipped))
    sys.exit(77)
checks.finish()

"""A small fleet on one machine, set up as docs/fleet.md describes: three
hosts, each in its own network namespace running one houndd with a pool
list (pool A, then backup pool B) and the monitoring endpoint, and a hub
namespace holding a bcoin regtest node, the two real pools in front of it
(foundation-stratum) and Debian's Prometheus scraping the three hosts with
the bearer token, with the example rules of examples/fleet loaded. No
namespace has a default route: nothing outside them is contacted.

The run: every host mines on A; A goes away (its process killed) and every
host moves to B and goes on mining there; A comes back and every host
returns to it after its recheck interval; both go away and every host's
hash rate falls to 0, in Prometheus too. What Prometheus's query API says
is held against the pools' own records and the hosts' own /summary.
Hosts 1 and 2 get the pools on the command line (-o A -o B), host 3 from
examples/fleet/pool.json with the test's addresses put in.

The example files are checked first: the configuration is accepted by
houndd, the unit's command line too and systemd-analyze finds nothing
wrong with the unit, promtool accepts the scrape configuration and the
rules, and its rule test finds each example alert firing for the one
machine it is about.

Skipped (77) without root or network namespaces, or when prometheus,
bcoin or the pool server is missing."""
import json
import os
import re
import secrets
import shlex
import shutil
import subprocess
import sys
import tempfile
import time
import urllib.error
import urllib.request

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
import diag  # noqa: E402
import netns  # noqa: E402
import prometheus  # noqa: E402
import stratum_pool as sp  # noqa: E402
from bcoin import Bcoin  # noqa: E402
from faults import binary_sanitized  # noqa: E402
from houndd import Checks, Running, houndd_path, run  # noqa: E402

HOUNDD = houndd_path()
HERE = os.path.dirname(os.path.abspath(__file__))
FLEET = os.path.normpath(os.path.join(HERE, "..", "..", "examples", "fleet"))
HOSTS = 3
API_PORT = 9101
POOL_PORTS = (3333, 3334)
# A few shares a second from each host; a sanitized houndd hashes many
# times slower.
SHARE_DIFF = 2.0 ** (-14 if binary_sanitized(HOUNDD) else -10)
SWITCH_WAIT = 60        # bound on each move between pools (retries, recheck)
SHARES_WAIT = 40        # bound on the shares expected from a host
IDLE_WAIT = 30          # bound on a host's rate falling to 0 once its pools are gone
SCRAPES_WAIT = 5        # a scrape or two (1 s apart) and a rule evaluation, with room
# /summary and Prometheus's last sample are up to a scrape apart, and the
# rates move in between.
RATE_TOLERANCE = 0.25

check = Checks()
summaries = diag.record("the hosts' /summary replies")


def fleet_file(name):
    return os.path.join(FLEET, name)


def load_example():
    with open(fleet_file("pool.json")) as f:
        return json.load(f)


# -- the example files

def check_examples(work):
    status, usage, _ = run(HOUNDD, ["--help"])
    names = set(re.findall(r"--([a-z][a-z-]*)", usage))
    try:
        cfg = load_example()
    except ValueError as e:
        check.expect(False, "pool.json is valid JSON", str(e))
        return
    check.equal(sorted(set(cfg) - names - {"pools"}), [], "pool.json: keys that are no option name")
    pools = cfg.get("pools", [])
    check.equal(len(pools), 2, "pool.json: a primary and a backup pool")
    check.equal(sorted({k for p in pools for k in p} - {"url", "user", "pass", "userpass", "cert", "proxy"}),
                [], "pool.json: pool keys")
    status, out, err = run(HOUNDD, ["-c", fleet_file("pool.json"), "--version"])
    check.expect(status == 0 and out.startswith("orehound ") and err == "", "pool.json is accepted by houndd",
                 "status %d, stderr %r" % (status, err))

    with open(fleet_file("houndd@.service")) as f:
        unit = f.read()
    exec_lines = re.findall(r"^ExecStart=(.*)$", unit, re.M)
    if check.equal(len(exec_lines), 1, "houndd@.service: one ExecStart line"):
        argv = shlex.split(exec_lines[0])
        check.expect(re.search(r"^LoadCredential=houndd\.json:/etc/orehound/%i\.json$", unit, re.M),
                     "houndd@.service: the instance name picks the configuration")
        creds = os.path.join(work, "credentials")
        os.mkdir(creds)
        shutil.copy(fleet_file("pool.json"), os.path.join(creds, "houndd.json"))
        args = [a.replace("%d", creds) for a in argv[1:]]
        status, out, err = run(HOUNDD, args + ["--version"])
        check.expect(status == 0 and err == "", "houndd@.service: its command line is accepted",
                     "%r: status %d, %r" % (args, status, err))
        analyze = shutil.which("systemd-analyze")
        if analyze:
            units = os.path.join(work, "units")
            os.mkdir(units)
            with open(os.path.join(units, "houndd@.service"), "w") as f:
                f.write(unit.replace(argv[0], HOUNDD, 1))
            instance = os.path.join(units, "houndd@pool.service")
            p = subprocess.run([analyze, "verify", "--man=no", instance], capture_output=True, text=True,
                               timeout=60)
            check.expect(p.returncode == 0 and p.stdout + p.stderr == "",
                         "houndd@.service: systemd-analyze verify is silent", p.stdout + p.stderr)
            p = subprocess.run([analyze, "security", "--offline=yes", "--threshold=20", instance],
                               capture_output=True, text=True, timeout=60)
            check.expect(p.returncode == 0, "houndd@.service: sandbox exposure at most 2.0",
                         (p.stdout + p.stderr)[-2000:])
        else:
            print("SKIP part: systemd-analyze is not installed")

    promtool = shutil.which("promtool")
    if promtool:
        for argv in (["check", "config", "--syntax-only", fleet_file("prometheus.yml")],
                     ["check", "rules", fleet_file("houndd.rules.yml")],
                     ["test", "rules", rules_test(work)]):
            p = subprocess.run([promtool] + argv, capture_output=True, text=True, timeout=60)
            check.expect(p.returncode == 0, "promtool %s %s" % (argv[1], os.path.basename(argv[-1])),
                         p.stdout + p.stderr)
    else:
        print("SKIP part: promtool is not installed")


def rules_test(work):
    """A promtool rule test of the example alerts, each about one machine
    of three: a works (a share in a thousand rejected), b has every share
    rejected, c hashes no more and its last accepted share ages. The
    fleet's reject ratio stays near 1 %: only b's own ratio is high."""
    def series(name, instance, values, **labels):
        labels.update(job="houndd", instance=instance)
        return {"series": "%s{%s}" % (name, ",".join('%s="%s"' % kv for kv in sorted(labels.items()))),
                "values": values}

    def shares(instance, accepted, rejected):
        return [series("houndd_shares_total", instance, "0+%dx40" % n, pool="1", url="stratum+tcp://p:3333",
                       result=result) for result, n in (("accepted", accepted), ("rejected", rejected))]

    inputs = (shares("a:9101", 1000, 1) + shares("b:9101", 0, 10) + shares("c:9101", 1, 0) + [
        series("houndd_hashes_total", "a:9101", "0+60000000000x40"),
        series("houndd_hashes_total", "b:9101", "0+60000000000x40"),
        series("houndd_hashes_total", "c:9101", "5000x40"),
        series("houndd_last_accepted_share_age_seconds", "a:9101", "5x40"),
        series("houndd_last_accepted_share_age_seconds", "c:9101", "0+60x40")] +
        [series("houndd_uptime_seconds", i, "0+60x40") for i in ("a:9101", "b:9101", "c:9101")])

    def alert(instance, summary):
        return {"exp_labels": {"job": "houndd", "instance": instance},
                "exp_annotations": {"summary": summary % instance}}

    test = {
        "rule_files": [fleet_file("houndd.rules.yml")],
        "evaluation_interval": "1m",
        "tests": [{"interval": "1m", "input_series": inputs, "alert_rule_test": [
            {"eval_time": "30m", "alertname": "HounddRejects",
             "exp_alerts": [alert("b:9101", "more than 5%% of the shares of %s are rejected")]},
            {"eval_time": "30m", "alertname": "HounddNoAcceptedShare",
             "exp_alerts": [alert(i, "houndd on %s has had no share accepted for 10 minutes")
                            for i in ("b:9101", "c:9101")]},
            {"eval_time": "30m", "alertname": "HounddNotHashing",
             "exp_alerts": [alert("c:9101", "houndd on %s has not hashed for 10 minutes")]},
        ]}],
    }
    path = os.path.join(work, "houndd.rules.test.yml")
    with open(path, "w") as f:
        json.dump(test, f, indent=1)
    return path


def why_skip():
    ok, why = netns.available()
    if not ok:
        return why
    if not prometheus.available():
        return "prometheus is not installed (tests/setup/fleet.apt)"
    if not Bcoin.available():
        return "bcoin is not installed (tests/setup/bcoin.sh)"
    if not sp.pool_installed():
        return "the pool server is not installed (tests/setup/stratum.sh)"
    return None


# -- the fleet

def api_get(host, path, token):
    req = urllib.request.Request("http://%s:%d%s" % (host.addr, API_PORT, path))
    if token:
        req.add_header("Authorization", "Bearer " + token)
    with urllib.request.urlopen(req, timeout=5) as r:
        return r.read().decode()


def summary(host, token):
    text = api_get(host, "/summary", token)
    summaries.add("%s: %s" % (host.addr, text))
    return json.loads(text)


def start_host(net, host, urls, token, work):
    user = "host%d" % host.index
    if host.index < HOSTS:
        args = ["-a", "sha256d", "-t", "1", "-u", user, "-p", "x",
                "-o", urls[0], "-o", urls[1], "-r", "1", "-R", "1", "--failover-recheck", "5",
                "--api-bind", "%s:%d" % (host.addr, API_PORT), "--api-token", token]
    else:
        # The example configuration, pointed at the test's pools.
        cfg = load_example()
        for pool, url in zip(cfg["pools"], urls):
            pool.update({"url": url, "user": user, "pass": "x"})
        cfg.update({"retries": "1", "retry-pause": "1", "failover-recheck": "5",
                    "api-bind": "%s:%d" % (host.addr, API_PORT), "api-token": token})
        path = os.path.join(work, "%s.json" % user)
        with open(path, "w") as f:
            json.dump(cfg, f)
        args = ["-c", path, "-t", "1"]
    return Running(net.argv(host, [HOUNDD] + args))


def all_hosts(net, holds=lambda v: v == 1):
    """A wait_for predicate: the result has a series of every host, and
    only of them, whose value holds (is 1 by default)."""
    want = {"%s:%d" % (h.addr, API_PORT) for h in net.hosts}
    return lambda result: (len(result) == len(want) and
                           {m.get("instance") for m, v in result if holds(v)} == want)


def ended(runs):
    """A wait_for give_up: a houndd has ended, there is no point waiting."""
    return lambda: not all(r.alive() for r in runs)


def wait_switch(prom, net, runs, token, pool, what):
    result, ok = prom.wait_for('houndd_pool_active{pool="%d"}' % pool, all_hosts(net), SWITCH_WAIT,
                               give_up=ended(runs))
    if not check.expect(ok, "%s: houndd_pool_active{pool=\"%d\"} is 1 for every host" % (what, pool),
                        repr(result)):
        for h in net.hosts:     # what each host says of itself, for the diagnostics
            try:
                summary(h, token)
            except (OSError, ValueError) as e:
                summaries.add("%s: %s" % (h.addr, e))
    return ok


def wait_shares(pool, net, start, what):
    for h in net.hosts:
        worker = "host%d" % h.index
        got = pool.wait_shares(2, SHARES_WAIT, start=start,
                               pred=lambda s, w=worker: s["type"] == "valid" and s.get("worker") == worker)
        check.expect(len(got) >= 2, "%s: the pool accepts shares of %s" % (what, worker),
                     "%d valid shares" % len(got))


def check_switch_line(runs, frm, to, urls, what):
    line = "Switching from pool %d (%s) to pool %d (%s)" % (frm, urls[frm - 1], to, urls[to - 1])
    for i, r in enumerate(runs):
        check.expect(r.wait_line(line, 10), "%s: host%d logs %r" % (what, i + 1, line))


def check_hashrate(prom, net, token):
    """Prometheus's fleet total, queried directly and as recorded by the
    example rules, lies between the sums of the hosts' own figures read
    just before and after, give or take what a rate moves in a scrape
    interval: each is the rate of a miner's last scan, and a scan ends
    with every share found."""
    per_host = prom.by("houndd_hashrate_hashes_per_second", "instance")
    check.equal(sorted(per_host), sorted("%s:%d" % (h.addr, API_PORT) for h in net.hosts),
                "one houndd_hashrate_hashes_per_second series per host")
    exprs = ("sum(houndd_hashrate_hashes_per_second)", 'job:houndd_hashrate_hashes_per_second:sum{job="houndd"}')
    seen = []
    for attempt in range(1, 21):
        before = sum(summary(h, token)["hashrate"] for h in net.hosts)
        got = [prom.scalar(e) for e in exprs]
        after = sum(summary(h, token)["hashrate"] for h in net.hosts)
        low, high = min(before, after) * (1 - RATE_TOLERANCE), max(before, after) * (1 + RATE_TOLERANCE)
        seen.append((before, got, after))
        if low > 0 and all(g is not None and low <= g <= high for g in got):
            print("hash rate: hosts %.0f..%.0f, Prometheus %s (attempt %d)" % (
                before, after, ", ".join("%.0f" % g for g in got), attempt))
            return
        time.sleep(1)
    check.expect(False, "the fleet's hash rate in Prometheus matches the hosts' /summary",
                 "(sum before, [query, recorded], sum after): %r" % seen)


def check_idle(prom, net, token):
    deadline = time.monotonic() + IDLE_WAIT
    rates = {}
    while time.monotonic() < deadline:
        rates = {h.addr: summary(h, token)["hashrate"] for h in net.hosts}
        if not any(rates.values()):
            break
        time.sleep(0.5)
    if not check.equal(rates, {h.addr: 0 for h in net.hosts}, "with no pool, every host's /summary has no hash rate"):
        return
    result, ok = prom.wait_for("houndd_hashrate_hashes_per_second", all_hosts(net, lambda v: v == 0), SCRAPES_WAIT)
    check.expect(ok, "Prometheus shows a hash rate of 0 for every host", repr(result))
    result, ok = prom.wait_for('job:houndd_hashrate_hashes_per_second:sum{job="houndd"}',
                               lambda r: [v for _, v in r] == [0.0], SCRAPES_WAIT)
    check.expect(ok, "the example rule records a fleet hash rate of 0", repr(result))


def fleet(net, node, work, token):
    token_file = os.path.join(work, "houndd.token")
    with open(token_file, "w") as f:
        f.write(token + "\n")
    pools, runs, prom = [], [], None
    try:
        for port in POOL_PORTS:
            pools.append(sp.bcoin_pool(node, port, SHARE_DIFF, work, host=net.hub_addr, user=None))
        pool_a, pool_b = pools
        urls = [p.url() for p in pools]
        prom = prometheus.Prometheus(work, net.hub_addr, [{
            "job_name": "houndd",
            "authorization": {"type": "Bearer", "credentials_file": token_file},
            "static_configs": [{"targets": ["%s:%d" % (h.addr, API_PORT) for h in net.hosts]}],
        }], rule_files=[fleet_file("houndd.rules.yml")])
        runs = [start_host(net, h, urls, token, work) for h in net.hosts]

        # Every host on A.
        result, ok = prom.wait_for('up{job="houndd"}', all_hosts(net), 30, give_up=ended(runs))
        check.expect(ok, "Prometheus scrapes every host", repr(result))
        if not ok or not wait_switch(prom, net, runs, token, 1, "start"):
            return
        wait_shares(pool_a, net, 0, "on A")
        with_token = api_get(net.hosts[0], "/summary", token)
        try:
            api_get(net.hosts[0], "/summary", None)
            refused = None
        except urllib.error.HTTPError as e:
            refused = e.code
        check.expect(with_token and refused == 401, "the API answers 401 to a request without the token",
                     "status %r" % refused)
        switches = prom.by("houndd_pool_switches_total", "instance")

        # A goes away: every host moves to B and mines there.
        mark_b = len(pool_b.events)
        pool_a.stop()
        if not wait_switch(prom, net, runs, token, 2, "A stopped"):
            return
        wait_shares(pool_b, net, mark_b, "on B")
        check_switch_line(runs, 1, 2, urls, "A stopped")
        result, ok = prom.wait_for('url:houndd_pool_active:count', lambda r: [(m.get("url"), v) for m, v in r]
                                   == [(urls[1], float(HOSTS))], 10)
        check.expect(ok, "the example rule counts every host on B", repr(result))
        result, ok = prom.wait_for('houndd_shares_total{pool="2",result="accepted"}',
                                   all_hosts(net, lambda v: v > 0), 10)
        check.expect(ok, "Prometheus sees accepted shares on B from every host", repr(result))

        # A is back: every host returns to it after its recheck interval.
        mark_a = len(pool_a.events)
        pool_a.start()
        if not wait_switch(prom, net, runs, token, 1, "A back"):
            return
        wait_shares(pool_a, net, mark_a, "back on A")
        check_switch_line(runs, 2, 1, urls, "A back")

        # What Prometheus keeps of it all.
        now = prom.by("houndd_pool_switches_total", "instance")
        for inst in sorted(now):
            check.expect(now[inst] >= switches.get(inst, 0) + 2,
                         "%s: houndd_pool_switches_total rose by both switches" % inst,
                         "before %r, now %r" % (switches.get(inst), now[inst]))
        check.equal(len(now), HOSTS, "houndd_pool_switches_total of every host")
        result = prom.query('max_over_time(houndd_pool_active{pool="2"}[10m]) == 1 '
                            'and on(instance) houndd_pool_active{pool="2"} == 0')
        check.expect(all_hosts(net)(result), "Prometheus's history shows every host on B and now off it",
                     repr(result))
        check.equal(prom.scalar('count(up{job="houndd"} == 1)'), float(HOSTS), 'count(up{job="houndd"} == 1)')
        for h in net.hosts:
            s = summary(h, token)
            check.equal([(p["pool"], p["active"]) for p in s["pools"]], [(1, True), (2, False)],
                        "%s: /summary has pool 1 active" % h.addr)
        check_hashrate(prom, net, token)

        # Both pools go away: no host has anything to hash, and within a
        # scrape or two of a host saying so itself Prometheus shows it.
        for p in pools:
            p.stop()
        check_idle(prom, net, token)
        for i, r in enumerate(runs):
            check.expect(r.alive(), "host%d: houndd still runs" % (i + 1))
    finally:
        for r in runs:
            r.stop()
        if prom:
            prom.stop()
        for p in pools:
            p.stop()


def main():
    work = tempfile.mkdtemp(prefix="orehound-fleet-")
    try:
        check_examples(work)
        why = why_skip()
        if why:
            if not check.failures:
                print("SKIP: " + why)
                sys.exit(77)
            check.finish()
        token = secrets.token_hex(16)
        started = time.monotonic()
        with netns.Network(HOSTS) as net:
            net.enter_hub()
            with Bcoin() as node:
                fleet(net, node, work, token)
        print("fleet run: %.1f s" % (time.monotonic() - started))
    finally:
        shutil.rmtree(work, ignore_errors=True)
    check.finish()


main()

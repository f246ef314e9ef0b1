"""The command line of houndd: usage and version texts, option errors with
their exact messages and exit status, numeric ranges, and JSON
configuration files (their errors and their position on the line)."""
import json
import os
import re
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from houndd import TRY_HELP, Checks, Running, houndd_path, run  # noqa: E402

USAGE = """\
Usage: houndd [OPTIONS]
Options:
  -a, --algo=ALGO       specify the algorithm to use
                          scrypt    scrypt(1024, 1, 1) (default)
                          scrypt:N  scrypt(N, 1, 1)
                          sha256d   SHA-256d
  -o, --url=URL         URL of mining server
  -O, --userpass=U:P    username:password pair for mining server
  -u, --user=USERNAME   username for mining server
  -p, --pass=PASSWORD   password for mining server
      --cert=FILE       certificate for mining server using SSL
  -x, --proxy=[PROTOCOL://]HOST[:PORT]  connect through a proxy
  -t, --threads=N       number of miner threads (default: number of processors)
  -r, --retries=N       number of times to retry if a network call fails
                          (default: retry indefinitely)
  -R, --retry-pause=N   time to pause between retries, in seconds (default: 30)
  -T, --timeout=N       timeout for long polling, in seconds (default: none)
  -s, --scantime=N      upper bound on time spent scanning current work when
                          long polling is unavailable, in seconds (default: 5)
      --coinbase-addr=ADDR  payout address for solo mining
      --coinbase-sig=TEXT  data to insert in the coinbase when possible
      --no-longpoll     disable long polling support
      --no-getwork      disable getwork support
      --no-gbt          disable getblocktemplate support
      --no-stratum      disable X-Stratum support
      --no-redirect     ignore requests to change the URL of the mining server
  -q, --quiet           disable per-thread hashmeter output
  -D, --debug           enable debug output
  -P, --protocol-dump   verbose dump of protocol-level activities
  -S, --syslog          use system log for output messages
  -B, --background      run the miner in the background
      --benchmark       run in offline benchmark mode
  -c, --config=FILE     load a JSON-format configuration file
  -V, --version         display version information and exit
  -h, --help            display this help text and exit
      --failover-recheck=N  with several pools, seconds between tries of the
                          pools above the active one (default: 300)
      --api-bind=[HOST:]PORT  serve read-only monitoring (/metrics, /summary)
                          on PORT (HOST default: 127.0.0.1)
      --api-token=TOKEN     require "Authorization: Bearer TOKEN" on the API
      --summary-interval=S  seconds between summary lines (default: 600, 0: none)
      --suggest-diff=D  ask Stratum pools for share difficulty D on every
                          connection
"""

VERSION_RE = re.compile(
    r"orehound 2\.5\.1\n built on (Jan|Feb|Mar|Apr|May|Jun|Jul|Aug|Sep|Oct|Nov|Dec) "
    r"[ 123]\d \d{4}\n features:\nlibcurl/\S+( .*)?\n\Z")

BENCH = ["--benchmark", "-a", "sha256d", "-q"]
STARTED = "miner threads started"

HOUNDD = houndd_path()
checks = Checks()
tmp = tempfile.mkdtemp(prefix="houndd-cli-")


def started_threads(args):
    """Runs a benchmark start and returns (threads, algorithm) from its
    start line, or the failure output."""
    r = Running([HOUNDD] + args)
    line = r.wait_line(STARTED)
    r.stop()
    if line is None:
        return "no start line: " + "".join(r.lines)
    m = re.search(r"\] (\d+) miner threads started, using '(\w+)' algorithm\.$", line)
    return (int(m.group(1)), m.group(2)) if m else line


def write_config(name, content):
    path = os.path.join(tmp, name)
    with open(path, "w") as f:
        f.write(content if isinstance(content, str) else json.dumps(content))
    return path


# Usage and version, from the command line and from a configuration file.
help_file = write_config("help.json", {"help": True, "threads": "0"})
for args in (["--help"], ["-h"], ["-t", "2", "-h", "-t", "0"], ["-c", help_file]):
    status, out, err = run(HOUNDD, args)
    checks.equal((status, out, err), (0, USAGE, ""), "usage for %s" % args)
checks.equal(USAGE.count("\n"), 43, "the expected usage text has 43 lines")

version_file = write_config("version.json", {"version": True})
for args in (["-V"], ["--version"], ["-c", version_file]):
    status, out, err = run(HOUNDD, args)
    checks.expect(status == 0 and err == "" and VERSION_RE.match(out),
                  "version text for %s" % args, repr((status, out, err)))

# Start-up errors: each writes its message, the try-help line, exit 1.
P = HOUNDD
errors = [
    (["--benchmark", "stray"], "%s: unsupported non-option argument -- 'stray'\n" % P),
    (["-o", "h:1", "a", "b"], "%s: unsupported non-option argument -- 'a'\n" % P),
    ([], "%s: no URL supplied\n" % P),
    (["-t", "2"], "%s: no URL supplied\n" % P),
    (["-a", "scrypt:1000", "--benchmark"], "%s: unknown algorithm -- 'scrypt:1000'\n" % P),
    (["-a", "Scrypt"], "%s: unknown algorithm -- 'Scrypt'\n" % P),
    (["-o", "ftp://h:21"], "%s: unknown protocol -- 'ftp://h:21'\n" % P),
    (["--url=/tmp/sock"], "%s: invalid URL -- '/tmp/sock'\n" % P),
    (["-o", ""], "%s: invalid URL -- ''\n" % P),
    (["-O", "nopair"], "%s: invalid username:password pair -- 'nopair'\n" % P),
    (["--coinbase-addr", "xyz"], "%s: invalid address -- 'xyz'\n" % P),
    (["--coinbase-sig", "s" * 101], "%s: coinbase signature too long\n" % P),
    (["-o", "h:1", "-o", "gopher://h:2"], "%s: unknown protocol -- 'gopher://h:2'\n" % P),
    (["--api-bind", "65536", "--benchmark"], "%s: invalid API address -- '65536'\n" % P),
    (["--api-bind=::1:80", "--benchmark"], "%s: invalid API address -- '::1:80'\n" % P),
    (["--api-token", "", "--benchmark"], "%s: invalid API token: empty\n" % P),
    (["--api-token= secret", "--benchmark"], "%s: invalid API token: white space at its start or end\n" % P),
    (["--suggest-diff=0", "--benchmark"], "%s: invalid difficulty -- '0'\n" % P),
    (["--suggest-diff", "nan", "--benchmark"], "%s: invalid difficulty -- 'nan'\n" % P),
]
# A number out of range names the option and its range.
RANGES = {"-t": ("-t (--threads)", 1, 9999), "-r": ("-r (--retries)", -1, 9999),
          "-R": ("-R (--retry-pause)", 1, 9999), "-s": ("-s (--scantime)", 1, 9999),
          "-T": ("-T (--timeout)", 1, 99999), "--failover-recheck": ("--failover-recheck", 1, 99999),
          "--summary-interval": ("--summary-interval", 0, 99999)}
for opt, bad in (("-t", "0"), ("-t", "10000"), ("-t", "many"), ("--threads", "-1"),
                 ("-r", "-2"), ("-r", "10000"), ("-R", "0"), ("--retry-pause", "10000"),
                 ("-s", "0"), ("--scantime", "10000"), ("-T", "0"), ("-T", "100000"),
                 ("-t", "4294967297"), ("--failover-recheck", "0"),
                 ("--failover-recheck", "100000"), ("--summary-interval", "-1")):
    long_of = {"--threads": "-t", "--retry-pause": "-R", "--scantime": "-s"}
    name, lo, hi = RANGES[long_of.get(opt, opt)]
    errors.append(([opt, bad, "--benchmark"], "%s: %s must be a number from %d to %d -- '%s'\n" % (P, name, lo, hi, bad)))
for args, message in errors:
    status, out, err = run(HOUNDD, args)
    checks.equal((status, out, err), (1, "", message + TRY_HELP), "error for %s" % args)

# The option parser's own diagnostics, then the try-help line.
for args in (["--bogus"], ["-Z"], ["-t"], ["--url"], ["--benchmark=1"]):
    status, out, err = run(HOUNDD, args)
    checks.expect(status == 1 and out == "" and err.startswith(P + ": ")
                  and err.endswith("\n" + TRY_HELP) and err.count("\n") == 2,
                  "parser diagnostic for %s" % args, repr((status, err)))

# Accepted edge values start the miner.
for args, want in (
        (["-t", "1"], (1, "sha256d")),
        (["-t", " +3x"], (3, "sha256d")),
        (["-t", "2", "-r", "-1", "-R", "9999", "-s", "9999", "-T", "99999"], (2, "sha256d")),
        (["-t", "1", "-r", "0", "-R", "1", "-s", "1", "-T", "1"], (1, "sha256d")),
        (["-t", "1", "--coinbase-sig", "s" * 100], (1, "sha256d")),
        (["-t", "1", "-a", "scrypt:2"], (1, "scrypt")),
        (["-t", "1", "-o", "stratum+tcp://u:p@127.0.0.1:1", "--no-stratum"], (1, "sha256d")),
        (["-t", "1", "-o", "127.0.0.1:1", "-u", "a", "-o", "stratum+tcps://127.0.0.1:2", "-u", "b",
          "--failover-recheck", "1", "--api-bind", "[::1]:0", "--api-token", "t"], (1, "sha256d")),
):
    checks.equal(started_threads(BENCH + args), want, "start with %s" % args)

# Configuration files.
def config_error(content, message, name="conf.json", extra=()):
    path = write_config(name, content)
    status, out, err = run(HOUNDD, ["--benchmark"] + list(extra) + ["-c", path])
    want = message.replace("FILE", path)
    return checks.equal((status, out, err), (1, "", want), "config %r" % (content,))


config_error({"threads": 4.5}, "%s: invalid argument for option 'threads'\n" % P)
config_error({"user": 7}, "%s: invalid argument for option 'user'\n" % P)
config_error({"debug": "yes"}, "%s: invalid argument for option 'debug'\n" % P)
config_error({"url": None}, "%s: invalid argument for option 'url'\n" % P)
config_error({"config": "other.json"}, "%s: FILE: option 'config' not allowed here\n" % P)
config_error({"api-token": ""}, "%s: invalid API token: empty\n%s" % (P, TRY_HELP))
config_error({"api-token": "secret\n"}, "%s: invalid API token: a control character\n%s" % (P, TRY_HELP))
config_error({"threads": 0}, "%s: -t (--threads) must be a number from 1 to 9999 -- '0'\n%s" % (P, TRY_HELP))
config_error({"algo": "scrypt:3"}, "%s: unknown algorithm -- 'scrypt:3'\n%s" % (P, TRY_HELP))
config_error({"pools": {"url": "h:1"}}, "%s: FILE: 'pools' is not a JSON array\n" % P)
config_error({"pools": [{"url": "h:1"}, ["h:2"]]}, "%s: FILE: pool 2 is not a JSON object\n" % P)
config_error({"pools": [{"user": "u"}]}, "%s: FILE: pool 1 has no 'url'\n" % P)
config_error({"pools": [{"url": "h:1", "proxy": 1080}]},
             "%s: FILE: invalid argument for 'proxy' of pool 1\n" % P)
# The table order decides, not the file order: algo comes before url.
config_error('{"url": "ftp://x", "algo": "nope"}',
             "%s: unknown algorithm -- 'nope'\n%s" % (P, TRY_HELP))

missing = os.path.join(tmp, "missing.json")
status, out, err = run(HOUNDD, ["--benchmark", "-c", missing])
checks.expect(status == 1 and out == "" and err.startswith(P + ": ") and missing in err
              and not re.search(re.escape(missing) + r":\d+:", err)
              and TRY_HELP not in err and err.count("\n") == 1,
              "missing configuration file gives the short form", repr(err))

bad = write_config("syntax.json", '{\n  "threads": "2",\n  oops\n}\n')
status, out, err = run(HOUNDD, ["--benchmark", "-c", bad])
checks.expect(status == 1 and re.fullmatch(re.escape("%s: %s:3: " % (P, bad)) + r".+\n", err),
              "syntax error gives file name and line", repr(err))

arr = write_config("array.json", '["threads", "2"]')
status, out, err = run(HOUNDD, ["--benchmark", "-c", arr])
checks.expect(status == 1 and err.startswith(P + ": ") and err.count("\n") == 1
              and TRY_HELP not in err, "top-level array is refused", repr(err))

# Numbers as JSON integers or strings, false as a flag left off; a key
# that is no option is a warning naming the file and the key.
conf = write_config("good.json", {"threads": 2, "algo": "sha256d", "benchmark": True, "debug": False,
                                  "quiet": True, "no-such-key": 17, "userpass": "u:p", "scantime": "3"})
r = Running([HOUNDD, "-c", conf])
line = r.wait_line(STARTED)
r.stop()
checks.expect(line is not None and any(re.search(r"\] %s: unknown key 'no-such-key' ignored\n$" % re.escape(conf), l)
                                       for l in r.lines), "unknown key warned of, mining goes on", "".join(r.lines))
checks.expect(not any("DEBUG" in l for l in r.lines), '"debug": false is no -D', "".join(r.lines))
checks.equal(started_threads(["-t", "5", "-c", conf]), (2, "sha256d"),
             "file overrides options before it")
checks.equal(started_threads(["-c", conf, "-t", "5"]), (5, "sha256d"),
             "options after the file override it")
checks.equal(started_threads(["-c", conf, "-a", "scrypt:4"]), (2, "scrypt"),
             "algorithm after the file")

checks.finish()

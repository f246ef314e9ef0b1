"""Helpers for driving the real houndd binary from integration tests."""
import argparse
import json
import os
import queue
import re
import subprocess
import sys
import threading
import time
import urllib.error
import urllib.request

import diag

TRY_HELP = "Try `houndd --help' for more information.\n"

# With OREHOUND_TEST_SCRAPE=1 in the environment, every houndd that
# Running starts to mine from a pool also serves its monitoring API on a
# free port of 127.0.0.1, read once a second until it ends: the sanitized
# builds see the API's thread alongside the miners' and the pools'.
SCRAPE_ENV = "OREHOUND_TEST_SCRAPE"
SCRAPE_PATHS = ("/metrics", "/summary")
API_LINE = re.compile(r"API listening on \[?([0-9A-Za-z.:%-]+?)\]?:(\d+)\b")


def _option_given(argv, names):
    return any(a == n or a.startswith(n + "=") or (not n.startswith("--") and a.startswith(n) and len(a) > len(n))
               for a in argv for n in names)


def _config_files(args):
    files = []
    for i, a in enumerate(args):
        if a in ("-c", "--config") and i + 1 < len(args):
            files.append(args[i + 1])
        elif a.startswith("--config="):
            files.append(a[len("--config="):])
        elif a.startswith("-c") and len(a) > 2:
            files.append(a[2:])
    return files


def _config_sets_api(path):
    """Whether a configuration file sets an API of its own (or cannot be
    read here, in which case it is left as it is)."""
    try:
        with open(path) as f:
            data = json.load(f)
    except (OSError, ValueError):
        return True
    return not isinstance(data, dict) or any(str(k).startswith("api") for k in data)


def scrape_argv(argv):
    """argv with an API on a free port added when OREHOUND_TEST_SCRAPE=1
    and argv runs houndd itself (not through a wrapper such as another
    network namespace, whose 127.0.0.1 is not ours) to mine from a pool,
    setting no API of its own on the command line nor in a configuration
    file; else argv unchanged. Benchmark runs are left alone: tests read
    their exact argument area (the masking of passwords)."""
    if os.environ.get(SCRAPE_ENV) != "1" or len(argv) < 2:
        return argv, False
    if not os.path.basename(str(argv[0])).startswith("houndd"):
        return argv, False
    args = [str(a) for a in argv[1:]]
    if (_option_given(args, ("--api-bind", "--api-token", "--help", "--version", "--benchmark"))
            or "-h" in args or "-V" in args):
        return argv, False
    configs = _config_files(args)
    if any(_config_sets_api(c) for c in configs):
        return argv, False
    if not (configs or _option_given(args, ("-o", "--url"))):
        return argv, False
    return list(argv) + ["--api-bind=127.0.0.1:0"], True


def houndd_path():
    parser = argparse.ArgumentParser()
    parser.add_argument("--houndd", required=True)
    args, _ = parser.parse_known_args()
    return os.path.abspath(args.houndd)


def run(houndd, args, timeout=30, cwd=None):
    """Runs houndd to completion; returns (status, stdout, stderr)."""
    argv = [houndd] + list(args)
    rec = diag.record("houndd run " + _shown(argv))
    rec.add("started")
    try:
        p = subprocess.run(argv, capture_output=True, text=True, timeout=timeout, cwd=cwd)
    except subprocess.TimeoutExpired as e:
        rec.add("still running after %s s: killed" % timeout)
        for name, data in (("stdout", e.stdout), ("stderr", e.stderr)):
            if data:
                data = data.decode("utf-8", "replace") if isinstance(data, bytes) else data
                rec.lines.append("%s:\n%s" % (name, data))
        raise
    rec.add("exit status %d" % p.returncode)
    rec.lines.append("stdout:\n" + p.stdout)
    rec.lines.append("stderr:\n" + p.stderr)
    return p.returncode, p.stdout, p.stderr


def _shown(argv):
    return " ".join([os.path.basename(argv[0])] + [str(a) for a in argv[1:]])


class Running:
    """A houndd process whose standard-error lines are collected by a
    reader thread, so a test can wait for a line with a bound. Every line
    is also kept, with the time it came, for the diagnostics of a failed
    script (lib.diag)."""

    def __init__(self, argv, **kwargs):
        self._record = diag.Record()
        self._killed = False
        argv, self._scrape = scrape_argv(argv)
        diag.register("houndd " + _shown(argv), self._diagnostics)
        self.api_address = None     # (host, port) from its "API listening on" line
        self._api_seen = threading.Event()
        self._scraper = None
        self.scrapes = 0            # scrapes answered (OREHOUND_TEST_SCRAPE=1)
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, **kwargs)
        self._record.add("started, pid %d" % self.proc.pid)
        self.lines = []
        self._q = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self._record.add(line)
            if self.api_address is None:
                m = API_LINE.search(line)
                if m:
                    self.api_address = (m.group(1), int(m.group(2)))
                    self._api_seen.set()
                    if self._scrape:
                        self._scraper = threading.Thread(target=self._scrape_loop, daemon=True)
                        self._scraper.start()
            self._q.put(line)
        self._record.add("end of its standard error")
        self._q.put(None)

    def api_url(self, path="", timeout=20):
        """http://HOST:PORT + path of the API it serves, once its "API
        listening on" line came; None when it did not within timeout."""
        if not self._api_seen.wait(timeout):
            return None
        host, port = self.api_address
        return "http://%s:%d%s" % ("[%s]" % host if ":" in host else host, port, path)

    def _scrape_loop(self):
        base = self.api_url(timeout=0)
        errors, last_error = 0, None
        while self.proc.poll() is None:
            for path in SCRAPE_PATHS:
                try:
                    with urllib.request.urlopen(base + path, timeout=3) as r:
                        r.read()
                    self.scrapes += 1
                except Exception as e:  # a failing or ending process: what matters is that it lives
                    errors += 1
                    last_error = e
            time.sleep(1)
        self._record.add("(test) API scraped: %d answers, %d errors%s" % (
            self.scrapes, errors, ", last %r" % (last_error,) if last_error else ""))

    def _diagnostics(self):
        status = self.proc.poll()
        if status is None:
            end = "still running"
        elif self._killed:
            end = "killed by the test (status %d)" % status
        else:
            end = "ended by itself, exit status %d" % status
        return "%s\n%s" % (end, self._record.text())

    def wait_line(self, needle, timeout=20):
        """Returns the first line (seen so far or later) containing needle,
        or None when the process ended or the time ran out first."""
        for line in self.lines:
            if needle in line:
                return line
        deadline = time.monotonic() + timeout
        while True:
            left = deadline - time.monotonic()
            if left <= 0:
                return self._missed(needle, timeout, "time ran out")
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                return self._missed(needle, timeout, "time ran out")
            if line is None:
                self._q.put(None)
                return self._missed(needle, timeout, "its standard error ended")
            self.lines.append(line)
            if needle in line:
                return line

    def _missed(self, what, timeout, why):
        # "\0" never comes: waiting for it is how a test collects lines.
        if what != "\0":
            self._record.add("(test) no line with %r within %s s: %s" % (what, timeout, why))
        return None

    def wait_count(self, pattern, count, timeout=20):
        """Returns the count-th line matching the compiled regex pattern
        (seen so far or later), or None when the process ended or the time
        ran out first."""
        found = [line for line in self.lines if pattern.search(line)]
        deadline = time.monotonic() + timeout
        what = "%d lines matching %r" % (count, pattern.pattern)
        while len(found) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return self._missed(what, timeout, "time ran out, %d seen" % len(found))
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                return self._missed(what, timeout, "time ran out, %d seen" % len(found))
            if line is None:
                self._q.put(None)
                return self._missed(what, timeout, "its standard error ended, %d seen" % len(found))
            self.lines.append(line)
            if pattern.search(line):
                found.append(line)
        return found[count - 1]

    def drain(self):
        """Collects the lines that have arrived so far without waiting."""
        while True:
            try:
                line = self._q.get_nowait()
            except queue.Empty:
                return self.lines
            if line is None:
                self._q.put(None)
                return self.lines
            self.lines.append(line)

    def alive(self):
        return self.proc.poll() is None

    def exit_status(self, timeout=10):
        """The status once the program ends by itself, or None when it
        is still running after timeout seconds."""
        try:
            return self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            return None

    def stop(self, timeout=10):
        if self.alive():
            self._killed = True
            self._record.add("stopped by the test (SIGKILL)")
            self.proc.kill()
        try:
            self.proc.wait(timeout=timeout)
        except subprocess.TimeoutExpired:
            pass
        self._reader.join(timeout=timeout)
        if self._scraper:
            self._scraper.join(timeout=timeout)
            # Shown with ctest -V: the endpoint was really read meanwhile.
            print("(scrape) %s: the API answered %d requests" % (os.path.basename(str(self.proc.args[0])),
                                                                  self.scrapes))
        return self.proc.returncode


class Checks:
    """Collects failures so one run reports every broken case."""

    def __init__(self):
        self.failures = 0

    def expect(self, cond, what, detail=""):
        if cond:
            return True
        self.failures += 1
        text = "FAIL: %s (at %.3f s)%s" % (what, diag.now(), ("\n  " + detail) if detail else "")
        diag.check_failed(text)
        print(text)
        sys.stdout.flush()
        return False

    def equal(self, got, want, what):
        return self.expect(got == want, what, "got  %r\n  want %r" % (got, want))

    def finish(self):
        if self.failures:
            print("%d check(s) failed" % self.failures)
            diag.failed()
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)


def fetch(url, token=None, timeout=5):
    """GET url: (status, headers, body text); (None, {}, reason) when no
    answer came."""
    req = urllib.request.Request(url)
    if token is not None:
        req.add_header("Authorization", "Bearer " + token)
    try:
        with urllib.request.urlopen(req, timeout=timeout) as r:
            return r.status, dict(r.headers), r.read().decode("utf-8", "replace")
    except urllib.error.HTTPError as e:
        return e.code, dict(e.headers), (e.read() or b"").decode("utf-8", "replace")
    except (OSError, ValueError) as e:
        return None, {}, str(e)


_SAMPLE = re.compile(r'^([A-Za-z_:][A-Za-z0-9_:]*)(?:\{(.*)\})?\s+(\S+)(?:\s+\d+)?$')
_LABEL = re.compile(r'([A-Za-z_][A-Za-z0-9_]*)="((?:[^"\\]|\\.)*)"')


def parse_metrics(text):
    """The samples of a Prometheus text exposition: [(name, {label:
    value}, float)]; comment lines are left out."""
    samples = []
    for line in text.splitlines():
        line = line.strip()
        if not line or line.startswith("#"):
            continue
        m = _SAMPLE.match(line)
        if not m:
            continue
        labels = {k: v.replace('\\"', '"').replace("\\n", "\n").replace("\\\\", "\\")
                  for k, v in _LABEL.findall(m.group(2) or "")}
        try:
            samples.append((m.group(1), labels, float(m.group(3))))
        except ValueError:
            pass
    return samples


def metric(samples, name, **labels):
    """The value of the first sample named name whose labels include
    labels, or None."""
    for n, l, v in samples:
        if n == name and all(l.get(k) == str(want) for k, want in labels.items()):
            return v
    return None


def wait_metrics(run, pred, timeout=15, token=None):
    """Scrapes run's /metrics until pred(samples) holds; returns the last
    samples (None when no answer came) and whether pred held."""
    url = run.api_url("/metrics", timeout=timeout)
    deadline = time.monotonic() + timeout
    samples = None
    while url:
        status, _, body = fetch(url, token=token, timeout=3)
        if status == 200:
            samples = parse_metrics(body)
            if pred(samples):
                return samples, True
        if time.monotonic() >= deadline or not run.alive():
            break
        time.sleep(0.5)
    return samples, False

"""Debian's Prometheus server, started by a test with a generated
configuration and its data in a temporary directory.

    prom = Prometheus(workdir, "10.213.0.1", scrape_configs=[{
        "job_name": "houndd", "static_configs": [{"targets": ["10.213.0.11:9101"]}]}],
        rule_files=[path])
    prom.query('count(up{job="houndd"} == 1)')   # [(labels, value)]
    prom.wait_for(expr, lambda result: ..., timeout=30)
    prom.stop()

The configuration is written as JSON (which Prometheus reads as YAML),
with the scrape and rule evaluation intervals given (1 s by default).
What the server logged and the state of its targets when it stopped are
kept for the diagnostics of a failed script (lib.diag)."""

import json
import os
import shutil
import subprocess
import threading
import time
import urllib.error
import urllib.parse
import urllib.request

import diag

BINARY = "prometheus"


def available():
    return shutil.which(BINARY) is not None


class PrometheusError(Exception):
    pass


class Prometheus:
    def __init__(self, workdir, host, scrape_configs, port=9090, interval="1s", rule_files=()):
        self.host = host
        self.port = port
        self.url = "http://%s:%d" % (host, port)
        self.config_path = os.path.join(workdir, "prometheus.yml")
        self.config = {
            "global": {"scrape_interval": interval, "scrape_timeout": interval,
                       "evaluation_interval": interval},
            "rule_files": [os.path.abspath(r) for r in rule_files],
            "scrape_configs": scrape_configs,
        }
        with open(self.config_path, "w") as f:
            json.dump(self.config, f, indent=2)
        data = os.path.join(workdir, "prometheus-data")
        os.makedirs(data, exist_ok=True)
        self.record = diag.Record()
        self.final_targets = None
        diag.register("prometheus on %s:%d" % (host, port), self._diagnostics)
        argv = [BINARY, "--config.file=" + self.config_path, "--storage.tsdb.path=" + data,
                "--web.listen-address=%s:%d" % (host, port), "--log.level=info"]
        self.record.lines.append("config %s:\n%s" % (self.config_path, json.dumps(self.config, indent=2)))
        self.proc = subprocess.Popen(argv, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True)
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()
        deadline = time.monotonic() + 60
        while True:
            if self.proc.poll() is not None:
                self._reader.join(timeout=5)
                raise PrometheusError("prometheus ended with status %d:\n%s" % (
                    self.proc.returncode, self.record.text()[-3000:]))
            try:
                with urllib.request.urlopen(self.url + "/-/ready", timeout=2) as r:
                    if r.status == 200:
                        break
            except (OSError, urllib.error.URLError):
                pass
            if time.monotonic() > deadline:
                self.stop()
                raise PrometheusError("prometheus not ready within 60 s")
            time.sleep(0.2)

    def _read(self):
        for line in self.proc.stderr:
            self.record.add(line)
        self.record.add("(end of its standard error)")

    def _get(self, path, params=None, timeout=10):
        url = self.url + path + ("?" + urllib.parse.urlencode(params) if params else "")
        try:
            with urllib.request.urlopen(url, timeout=timeout) as r:
                reply = json.loads(r.read())
        except urllib.error.HTTPError as e:
            reply = json.loads(e.read() or b"{}")
        if reply.get("status") != "success":
            raise PrometheusError("%s %s: %s" % (path, params, reply.get("error") or reply))
        return reply["data"]

    def query(self, expr):
        """An instant query: [(labels, value)] for a vector, [({}, value)]
        for a scalar."""
        data = self._get("/api/v1/query", {"query": expr})
        if data["resultType"] == "vector":
            return [(r["metric"], float(r["value"][1])) for r in data["result"]]
        if data["resultType"] == "scalar":
            return [({}, float(data["result"][1]))]
        raise PrometheusError("%s: result of type %s" % (expr, data["resultType"]))

    def by(self, expr, label):
        """query(expr) as {value of label: value}."""
        return {m.get(label): v for m, v in self.query(expr)}

    def scalar(self, expr):
        """The value of a one-element result, or None when it is empty."""
        result = self.query(expr)
        if len(result) > 1:
            raise PrometheusError("%s: %d series, one expected" % (expr, len(result)))
        return result[0][1] if result else None

    def wait_for(self, expr, pred, timeout, give_up=None):
        """Queries expr every 0.5 s until pred(result) holds, for at most
        timeout seconds, or until give_up() is true (say, what is scraped
        has ended); returns the last result and whether pred held."""
        deadline = time.monotonic() + timeout
        while True:
            try:
                result = self.query(expr)
            except (PrometheusError, OSError) as e:
                result = e
            ok = not isinstance(result, Exception) and pred(result)
            if ok or time.monotonic() > deadline or (give_up and give_up()):
                self.record.add("(test) %s -> %r%s" % (expr, result, "" if ok else
                                                       ": not what was waited for within %s s" % timeout))
                return result, ok
            time.sleep(0.5)

    def targets(self):
        """The scrape targets: [(job, instance, health, last error)]."""
        data = self._get("/api/v1/targets")
        return [(t["labels"].get("job"), t["labels"].get("instance"), t["health"], t.get("lastError", ""))
                for t in data["activeTargets"]]

    def _targets_text(self):
        try:
            return "\n".join("%s %s: %s %s" % t for t in self.targets())
        except (PrometheusError, OSError, ValueError) as e:
            return "(targets unavailable: %s)" % e

    def _diagnostics(self):
        targets = self.final_targets if self.final_targets is not None else self._targets_text()
        return "targets:\n%s\nlog:\n%s" % (targets, self.record.text())

    def stop(self):
        if self.proc.poll() is None:
            self.final_targets = self._targets_text()
            self.proc.terminate()
            try:
                self.proc.wait(timeout=20)
            except subprocess.TimeoutExpired:
                self.proc.kill()
                self.proc.wait(timeout=10)
        self._reader.join(timeout=5)

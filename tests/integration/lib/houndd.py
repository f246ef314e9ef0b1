"""Helpers for driving the real houndd binary from integration tests."""
import argparse
import os
import queue
import subprocess
import sys
import threading
import time

import diag

TRY_HELP = "Try `houndd --help' for more information.\n"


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
        diag.register("houndd " + _shown(argv), self._diagnostics)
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
            self._q.put(line)
        self._record.add("end of its standard error")
        self._q.put(None)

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

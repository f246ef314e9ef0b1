"""Helpers for driving the real houndd binary from integration tests."""
import argparse
import os
import queue
import subprocess
import sys
import threading
import time

TRY_HELP = "Try `houndd --help' for more information.\n"


def houndd_path():
    parser = argparse.ArgumentParser()
    parser.add_argument("--houndd", required=True)
    args, _ = parser.parse_known_args()
    return os.path.abspath(args.houndd)


def run(houndd, args, timeout=30, cwd=None):
    """Runs houndd to completion; returns (status, stdout, stderr)."""
    p = subprocess.run([houndd] + list(args), capture_output=True, text=True,
                       timeout=timeout, cwd=cwd)
    return p.returncode, p.stdout, p.stderr


class Running:
    """A houndd process whose standard-error lines are collected by a
    reader thread, so a test can wait for a line with a bound."""

    def __init__(self, argv, **kwargs):
        self.proc = subprocess.Popen(argv, stdout=subprocess.DEVNULL,
                                     stderr=subprocess.PIPE, text=True, **kwargs)
        self.lines = []
        self._q = queue.Queue()
        self._reader = threading.Thread(target=self._read, daemon=True)
        self._reader.start()

    def _read(self):
        for line in self.proc.stderr:
            self._q.put(line)
        self._q.put(None)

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
                return None
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self._q.put(None)
                return None
            self.lines.append(line)
            if needle in line:
                return line

    def wait_count(self, pattern, count, timeout=20):
        """Returns the count-th line matching the compiled regex pattern
        (seen so far or later), or None when the process ended or the time
        ran out first."""
        found = [line for line in self.lines if pattern.search(line)]
        deadline = time.monotonic() + timeout
        while len(found) < count:
            left = deadline - time.monotonic()
            if left <= 0:
                return None
            try:
                line = self._q.get(timeout=left)
            except queue.Empty:
                return None
            if line is None:
                self._q.put(None)
                return None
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
        print("FAIL: %s%s" % (what, ("\n  " + detail) if detail else ""))
        return False

    def equal(self, got, want, what):
        return self.expect(got == want, what, "got  %r\n  want %r" % (got, want))

    def finish(self):
        if self.failures:
            print("%d check(s) failed" % self.failures)
            sys.exit(1)
        print("all checks passed")
        sys.exit(0)

"""What a failing integration script leaves behind.

Every houndd run (lib.houndd) and every server of lib/ registers a source
here: a name and a function that returns its record as text (houndd's
standard error with the time each line came, the lines a server received
and sent, a daemon's log). A passing script prints nothing of it. When a
script fails (a failed check reported by Checks.finish, or an exception
that ends it), every record is printed at exit, so that ctest
--output-on-failure and Testing/Temporary/LastTest.log keep it, bounded in
size; the whole text also goes to a file named in the output (directory
$OREHOUND_TEST_LOGS, else the temporary directory).

Times are seconds since the script started, the same clock as the
"(at N s)" of each FAIL line, so the records can be read side by side.
"""

import atexit
import os
import sys
import tempfile
import threading
import time

START = time.monotonic()    # time.monotonic() when the script started
_lock = threading.Lock()
_sources = []           # [name, fn]
_names = {}
_state = {"failed": False, "dumped": False}
_checks = []            # the failed checks, as printed

# Bounds of what is printed (the file has everything): ctest keeps about
# 300 kB of a failed test's output.
PRINT_TOTAL = 200_000
PRINT_HEAD = 40         # lines of each record printed from its start...
PRINT_TAIL = 160        # ...and from its end
LINE_LIMIT = 600        # characters of one logged line


def now():
    """Seconds since the script started."""
    return time.monotonic() - START


def stamp(t=None):
    return "%8.3f" % (now() if t is None else t)


def clip(text, limit=LINE_LIMIT):
    """One line of text for a record: no newline, at most limit characters."""
    text = text.rstrip("\r\n")
    if len(text) > limit:
        text = text[:limit] + "...(%d characters)" % len(text)
    return text


class Record:
    """A time-stamped list of lines; append() is safe from any thread."""

    def __init__(self):
        self.lines = []

    def add(self, text):
        self.lines.append("[%s] %s" % (stamp(), clip(text)))

    def text(self):
        return "\n".join(list(self.lines))


def register(name, fn):
    """Adds a source: fn() returns its text when the script failed. Returns
    the unique name given (a number is added to repeated names)."""
    with _lock:
        n = _names.get(name, 0) + 1
        _names[name] = n
        unique = name if n == 1 else "%s #%d" % (name, n)
        _sources.append([unique, fn])
    return unique


def record(name):
    """A new Record registered under name."""
    r = Record()
    register(name, r.text)
    return r


def failed():
    """Marks the script as failed: the records are printed at exit."""
    _state["failed"] = True


def check_failed(text):
    """Keeps a failed check's text (what was expected, what was seen) for
    the head of the file."""
    _checks.append(text)


def _collect():
    parts = []
    for name, fn in list(_sources):
        try:
            text = fn()
        except Exception as e:  # a broken source must not hide the others
            text = "(record unavailable: %r)" % (e,)
        parts.append((name, text or "(empty)"))
    return parts


def _shorten(text):
    lines = text.split("\n")
    if len(lines) <= PRINT_HEAD + PRINT_TAIL:
        return text
    return "\n".join(lines[:PRINT_HEAD] + ["... (%d lines left out, see the file) ..." %
                                           (len(lines) - PRINT_HEAD - PRINT_TAIL)] + lines[-PRINT_TAIL:])


def dump(out=None):
    """Prints every record (bounded) and writes them whole to a file."""
    if _state["dumped"]:
        return
    _state["dumped"] = True
    out = out or sys.stdout
    parts = _collect()
    script = os.path.splitext(os.path.basename(sys.argv[0] or "script"))[0]
    whole = "".join("==== %s ====\n%s\n" % (name, text)
                    for name, text in [("failed checks", "\n".join(_checks))] + parts)
    path = None
    try:
        directory = os.environ.get("OREHOUND_TEST_LOGS") or tempfile.gettempdir()
        os.makedirs(directory, exist_ok=True)
        fd, path = tempfile.mkstemp(prefix="orehound-%s-" % script, suffix=".log", dir=directory)
        with os.fdopen(fd, "w") as f:
            f.write(whole)
    except OSError as e:
        path = "(not written: %s)" % e
    out.write("\n==== diagnostics of the failed run (%d records, whole text in %s) ====\n" %
              (len(parts), path))
    left = PRINT_TOTAL
    for name, text in parts:
        block = "---- %s ----\n%s\n" % (name, _shorten(text))
        if len(block) > left:
            out.write("---- %s ---- (left out: output bound reached, see the file)\n" % name)
            continue
        left -= len(block)
        out.write(block)
    out.write("==== end of diagnostics ====\n")
    out.flush()


def _at_exit():
    if _state["failed"]:
        dump()


_previous_hook = sys.excepthook


def _excepthook(kind, value, tb):
    if not issubclass(kind, (SystemExit, KeyboardInterrupt)):
        failed()
    _previous_hook(kind, value, tb)


sys.excepthook = _excepthook
atexit.register(_at_exit)

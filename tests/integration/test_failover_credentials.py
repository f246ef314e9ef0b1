"""A default pair (-O before the first -o, or a top-level "userpass" in the
configuration file) and a getwork backup with a user and password of its
own: the primary is down, houndd moves to the backup, and the backup, which
admits only its own pair, sees only that pair and takes the shares. The
backup is the scripted getwork server (it logs the credentials it is sent)."""
import json
import os
import re
import shutil
import sys
import tempfile

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from getwork_pool import GetworkPool  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402
from stratum_pool import free_port  # noqa: E402

HOUNDD = houndd_path()
check = Checks()
WAIT = 30


def failover(what, args, dead, pool):
    run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-r", "0", "-R", "1"] + args)
    try:
        switch = re.compile(r"Switching from pool 1 \(http://127\.0\.0\.1:%d/?\) to pool 2" % dead)
        check.expect(run.wait_count(switch, 1, WAIT), "%s: houndd moves to the backup" % what,
                     "".join(run.drain()[-20:]))
        mined = pool.wait_for(lambda: pool.accepted >= 1, WAIT, run.proc)
        check.expect(mined, "%s: the backup takes shares" % what, "".join(run.drain()[-20:]))
        check.equal(sorted(set(pool.credentials())), ["bu:bp"], "%s: the backup sees its own pair only" % what)
    finally:
        run.stop()


def main():
    work = tempfile.mkdtemp(prefix="orehound-credentials-")
    try:
        dead = free_port()  # nothing listens there
        primary = "http://127.0.0.1:%d/" % dead
        pool = GetworkPool("sha256d", userpass="bu:bp").start()
        try:
            failover("command line", ["-O", "du:dp", "-o", primary, "-o", pool.url, "-u", "bu", "-p", "bp"],
                     dead, pool)
        finally:
            pool.stop()

        pool = GetworkPool("sha256d", userpass="bu:bp").start()
        path = os.path.join(work, "pools.json")
        with open(path, "w") as f:
            json.dump({"userpass": "du:dp", "pools": [{"url": primary},
                                                      {"url": pool.url, "user": "bu", "pass": "bp"}]}, f)
        try:
            failover("configuration file", ["-c", path], dead, pool)
        finally:
            pool.stop()
    finally:
        shutil.rmtree(work, ignore_errors=True)


main()
check.finish()

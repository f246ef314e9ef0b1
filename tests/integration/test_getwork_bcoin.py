"""houndd --no-gbt -a sha256d mines real regtest blocks over getwork
against a bcoin node: the node's block count rises, the accepted lines
follow, and the new blocks are the node's best chain."""
import os
import sys

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "lib"))
from bcoin import Bcoin  # noqa: E402
from houndd import Checks, Running, houndd_path  # noqa: E402

HOUNDD = houndd_path()
checks = Checks()

if not Bcoin.available():
    print("SKIP: bcoin is not installed (tests/setup/bcoin.sh)")
    sys.exit(77)

# Mining needs the miner threads: a benchmark run reports hash rates.
probe = Running([HOUNDD, "--benchmark", "-a", "sha256d", "-t", "1"])
hashing = probe.wait_line("khash/s", timeout=20)
probe.stop()
if hashing is None:
    print("SKIP: houndd does not mine yet")
    sys.exit(77)

with Bcoin() as node:
    start_height = node.rpc("getblockcount")
    run = Running([HOUNDD, "-a", "sha256d", "--no-gbt", "-t", "1", "-o", node.url,
                   "-O", node.userpass, "-R", "1", "-D"])
    yay = run.wait_line("(yay!!!)", timeout=90)
    height = start_height
    for _ in range(300):  # bounded: about a minute
        height = node.rpc("getblockcount")
        if height >= start_height + 3 or not run.alive():
            break
        run.wait_line("\0", timeout=0.2)
    best = node.rpc("getblock", [node.rpc("getbestblockhash"), True, False])
    run.stop()
    run.wait_line("\0", timeout=1)
    log = "".join(run.lines)

checks.expect(yay is not None, "an accepted share is logged", log[-3000:] + "\nnode:\n" + node.tail_log())
checks.expect(height >= start_height + 3, "the node's block count rises by three",
              "from %d to %d" % (start_height, height))
checks.expect(best and best.get("height", 0) >= start_height + 3, "the mined blocks are the best chain")
checks.expect("getblocktemplate" not in log, "--no-gbt never asks for a template")
checks.expect("json_rpc_call failed" not in log, "no failed call", log[-2000:])
checks.finish()

"""The map of the sources (docs/map.md) against the tree.

Every file of the layer folders, every unit test file and every
integration test must be named in the map, and every path the map names
in backticks must exist (relative to the source root, or to the folder
its table is about). The map is for a newcomer: a file it leaves out, or one it
names that is gone, is a map that lies.

Exit status 0 when the map and the tree agree, 1 with the differences."""
import argparse
import os
import re
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
ROOT = os.path.normpath(os.path.join(HERE, "..", ".."))
LAYERS = ["util", "hash", "work", "net", "source", "mining", "api", "app"]


def tree_files():
    """The files the map must name, relative to the root."""
    want = []
    for layer in LAYERS:
        for name in sorted(os.listdir(os.path.join(ROOT, layer))):
            if name.endswith((".h", ".cpp", ".cmake")):
                want.append(f"{layer}/{name}")
    for layer in LAYERS:
        d = os.path.join(ROOT, "tests", "unit", layer)
        if os.path.isdir(d):
            want += [f"tests/unit/{layer}/{n}" for n in sorted(os.listdir(d)) if n.startswith("test_")]
    want += [f"tests/integration/{n}" for n in sorted(os.listdir(os.path.join(ROOT, "tests", "integration")))
             if n.startswith("test_") and n.endswith(".py")]
    return want


def named(text):
    """Each path the map names, as written, and as it reads from the root."""
    out = {}
    for word in re.findall(r"`([^`\s]+)`", text):
        if "/" not in word and not re.search(r"\.(h|cpp|py|cmake|md|txt|sh|supp|1)$", word):
            continue
        if word.startswith(("http", "-")) or "<" in word or "*" in word:
            continue
        for base in ("", "tests/", "tests/unit/", "tests/integration/", "tests/shape/", "tests/unit/support/",
                     "cmake/", "scripts/", "man/", "fuzz/", "docs/"):
            if os.path.exists(os.path.join(ROOT, base + word)):
                out[word] = base + word.rstrip("/")
                break
        else:
            out[word] = None
    return out


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--houndd", help="unused: the map is checked against the sources")
    ap.add_argument("--map", default=os.path.join(ROOT, "docs", "map.md"))
    args = ap.parse_args()
    with open(args.map, encoding="utf-8") as f:
        text = f.read()
    paths = named(text)
    problems = [f"the map names `{w}`, which is not in the tree" for w, p in paths.items() if p is None]
    found = {p for p in paths.values() if p}
    problems += [f"{f} is not in the map" for f in tree_files() if f not in found]
    if problems:
        print(f"{args.map} and the tree disagree:")
        for p in problems:
            print(f"  {p}")
        return 1
    print(f"the map names every file of the tree ({len(found)} paths)")
    return 0


if __name__ == "__main__":
    sys.exit(main())

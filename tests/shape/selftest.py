#!/usr/bin/env python3
"""check_shape.py against a small tree of layer folders: clean, it finds
nothing; with one planted fault per check, it finds exactly that fault and
nothing in comments or string literals."""
import os
import sys
import tempfile

sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
import check_shape  # noqa: E402

DEPS = {"util": "", "hash": "ore_util", "work": "ore_hash", "net": "ore_util",
        "source": "ore_work ore_net", "mining": "ore_source", "api": "ore_util", "app": "ore_mining ore_api"}

CLEAN = {
    "util/log.h": '#pragma once\n// exit(1) in a comment, abort() too\nextern "C" int f();\n'
                  'extern const int kTable[2];\ninline const char *s = "exit(1); abort();";\n',
    "hash/sha.h": '#pragma once\n#include "util/log.h"\nint hash_one();  // std::exit(2) said in a comment\n',
    "work/work.h": '#pragma once\n#include "hash/sha.h"\n#include <string>\n',
    "source/port.h": '#pragma once\n#include "work/work.h"\n'
                     'class Port {\npublic:\n    virtual ~Port() = default;\n'
                     '    virtual void put(int) = 0;\n    [[nodiscard]] virtual bool ok() const = 0;\n'
                     '    Port &operator=(const Port &) = delete;\n};\n'
                     'class Impl final : public Port {\npublic:\n    void put(int) override {}\n'
                     '    bool ok() const override { return true; }\n    void extra() {}\n};\n',
    "mining/miner.cpp": '#include "source/port.h"\nvoid run() { on_exit_cleanup(); std::thread t; t.join(); }\n',
    "app/main.cpp": '#include "mining/miner.h"\nint main() { std::exit(0); }\n',
}

FAULTS = [
    # (check, file, text, what the finding names)
    ("folders", "work/up.h", '#include "source/port.h"\n', "work/ includes source/port.h"),
    ("folders", "work/rel.h", '#include "../source/port.h"\n', "relative or absolute path"),
    ("extern", "hash/count.h", "extern int counter;\n", "mutable extern"),
    ("extern", "util/table.h", "extern std::vector<int> table;\n", "mutable extern"),
    ("exit", "mining/stop.cpp", "void f() { exit(1); }\n", "exit() below app/"),
    ("exit", "net/stop.cpp", "void f() { std::abort(); }\n", "abort() below app/"),
    ("ports", "source/default.h", "class Sink {\npublic:\n    virtual ~Sink() = default;\n"
     "    virtual void a() = 0;\n    virtual void b(int) {}\n};\n", "interface Sink"),
    ("ports", "mining/helper.h", "struct Up {\n    virtual int a() const = 0;\n"
     "    void b() { a(); }\n};\n", "interface Up"),
]


def write_tree(root, files, deps=DEPS):
    for layer, d in deps.items():
        os.makedirs(os.path.join(root, layer), exist_ok=True)
        with open(os.path.join(root, layer, "CMakeLists.txt"), "w") as f:
            f.write(f"# DEPS in a comment: ore_app\norehound_layer({layer} SOURCES ${{sources}}"
                    + (f" DEPS {d}" if d else "") + " LIBS Threads::Threads)\n")
    for rel, text in files.items():
        with open(os.path.join(root, rel), "w") as f:
            f.write(text)


def run(check, root):
    return {"folders": check_shape.check_folders, "extern": check_shape.check_extern,
            "exit": check_shape.check_exit, "ports": check_shape.check_ports}[check](root)


def main():
    failures = []
    checks = ["folders", "extern", "exit", "ports"]
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, CLEAN)
        for c in checks:
            if run(c, root):
                failures.append(f"clean tree, {c}: {run(c, root)}")
    for check, rel, text, what in FAULTS:
        with tempfile.TemporaryDirectory() as root:
            write_tree(root, {**CLEAN, rel: text})
            for c in checks:
                found = run(c, root)
                # An upward include also closes a cycle: folders may say both.
                named = [f for f in found if what in f and rel in f]
                if c == check and not (len(named) == 1 and (c == "folders" or len(found) == 1)):
                    failures.append(f"{rel}: {check} should find '{what}' once, found {found}")
                elif c != check and found:
                    failures.append(f"{rel}: {c} should find nothing, found {found}")
    # A cycle of DEPS, and one of includes that the DEPS allow.
    with tempfile.TemporaryDirectory() as root:
        write_tree(root, CLEAN, {**DEPS, "util": "ore_hash"})
        found = run("folders", root)
        if not any(f.startswith("DEPS cycle: ") and "util" in f and "hash" in f for f in found):
            failures.append(f"DEPS cycle not found: {found}")
        write_tree(root, {**CLEAN, "util/up.h": '#include "hash/sha.h"\n'}, {**DEPS, "util": "ore_hash"})
        found = run("folders", root)
        if not any(f.startswith("include cycle between folders: ") for f in found):
            failures.append(f"include cycle not found: {found}")
    for f in failures:
        print(f)
    return 1 if failures else 0


if __name__ == "__main__":
    sys.exit(main())

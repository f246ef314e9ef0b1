#!/usr/bin/env python3
"""The shape of the code base, checked on its sources.

  includes  every layer's include set (as CMake compiles it) reaches the
            headers of that layer and of the layers it links, and none of
            another (the build refuses an upward include)
  folders   the layer folders' includes follow their DEPS, and neither the
            DEPS nor the includes form a cycle
  extern    no mutable extern: an extern object is const
  exit      nothing below app/ ends the process (exit, _Exit, quick_exit,
            abort): a failure goes up to main
  ports     an interface (a class with a pure virtual function) has no
            default method: every function it declares is pure, its
            destructor aside

Usage: check_shape.py --root SRC CHECK [--includes-dir DIR --cxx CXX]
Exits 0 when the check holds, 1 with each finding on its own line.
"""
import argparse
import os
import re
import subprocess
import sys
import tempfile

LAYERS = ["util", "hash", "work", "net", "source", "mining", "api", "app"]


def strip_code(text):
    """The text with comments, string and character literals blanked
    (newlines kept, so that line numbers stay)."""
    out = []
    i, n = 0, len(text)
    while i < n:
        c = text[i]
        if text.startswith("//", i):
            j = text.find("\n", i)
            i = n if j < 0 else j
        elif text.startswith("/*", i):
            j = text.find("*/", i + 2)
            j = n if j < 0 else j + 2
            out.append(re.sub(r"[^\n]", " ", text[i:j]))
            i = j
        elif c == "R" and text.startswith('R"', i) and (i == 0 or not (text[i - 1].isalnum() or text[i - 1] == "_")):
            m = re.match(r'R"([^(\s]*)\(', text[i:])
            if not m:
                out.append(c)
                i += 1
                continue
            end = text.find(")" + m.group(1) + '"', i)
            j = n if end < 0 else end + len(m.group(1)) + 2
            out.append('""' + re.sub(r"[^\n]", "", text[i:j]))
            i = j
        elif c in "\"'":
            j = i + 1
            while j < n and text[j] != c and text[j] != "\n":
                j += 2 if text[j] == "\\" else 1
            out.append(c + c)
            i = j + 1
        else:
            out.append(c)
            i += 1
    return "".join(out)


def layer_files(root):
    """(layer, path relative to root) of every C++ file of the product."""
    for layer in LAYERS:
        for dirpath, _, names in os.walk(os.path.join(root, layer)):
            for name in sorted(names):
                if name.endswith((".h", ".cpp")):
                    yield layer, os.path.relpath(os.path.join(dirpath, name), root)


def read(root, rel):
    with open(os.path.join(root, rel), encoding="utf-8") as f:
        return f.read()


def layer_deps(root):
    """Each layer's DEPS as its CMakeLists.txt gives them to orehound_layer."""
    deps = {}
    for layer in LAYERS:
        text = strip_cmake_comments(read(root, os.path.join(layer, "CMakeLists.txt")))
        m = re.search(r"orehound_layer\(\s*" + layer + r"\b(.*?)\)", text, re.S)
        if not m:
            raise SystemExit(f"{layer}/CMakeLists.txt: no orehound_layer({layer} ...)")
        words = m.group(1).split()
        found, take = [], False
        for w in words:
            if w in ("SOURCES", "LIBS"):
                take = False
            elif w == "DEPS":
                take = True
            elif take:
                found.append(w.removeprefix("ore_"))
        deps[layer] = found
    return deps


def strip_cmake_comments(text):
    return re.sub(r"#[^\n]*", "", text)


def closure(deps, layer):
    seen, todo = set(), list(deps[layer])
    while todo:
        d = todo.pop()
        if d not in seen:
            seen.add(d)
            todo.extend(deps.get(d, []))
    return seen


def cycle_in(graph):
    """One cycle of graph (a list of nodes, first repeated last), or None."""
    state = {}

    def visit(node, path):
        state[node] = "open"
        for nxt in sorted(graph.get(node, ())):
            if state.get(nxt) == "open":
                return path[path.index(nxt):] + [nxt]
            if nxt not in state:
                found = visit(nxt, path + [nxt])
                if found:
                    return found
        state[node] = "done"
        return None

    for node in sorted(graph):
        if node not in state:
            found = visit(node, [node])
            if found:
                return found
    return None


INCLUDE = re.compile(r'^\s*#\s*include\s*"([^"]+)"', re.M)


def check_folders(root):
    deps = layer_deps(root)
    findings = []
    cyc = cycle_in({k: set(v) for k, v in deps.items()})
    if cyc:
        findings.append("DEPS cycle: " + " -> ".join(cyc))
    uses = {layer: set() for layer in LAYERS}
    for layer, rel in layer_files(root):
        for lineno, line in enumerate(read(root, rel).splitlines(), 1):
            m = INCLUDE.match(line)
            if not m:
                continue
            path = m.group(1)
            if path.startswith("..") or path.startswith("/"):
                findings.append(f"{rel}:{lineno}: include by a relative or absolute path: {path}")
                continue
            top = path.split("/")[0]
            if "/" not in path or top not in LAYERS:
                continue
            if top != layer:
                uses[layer].add(top)
                if top not in closure(deps, layer):
                    findings.append(f"{rel}:{lineno}: {layer}/ includes {path}, but {layer} links only "
                                    f"{sorted(closure(deps, layer)) or 'nothing'}")
    cyc = cycle_in(uses)
    if cyc:
        findings.append("include cycle between folders: " + " -> ".join(cyc))
    return findings


def check_includes(root, includes_dir, cxx):
    """Preprocesses one include of a header of every layer with every
    layer's include directories, as CMake wrote them at generation."""
    deps = layer_deps(root)
    findings = []
    probe_header = {}
    for layer in LAYERS:
        headers = sorted(f for f in os.listdir(os.path.join(root, layer)) if f.endswith(".h"))
        if not headers:
            raise SystemExit(f"{layer}/ has no header")
        probe_header[layer] = f"{layer}/{headers[0]}"
    with tempfile.TemporaryDirectory() as tmp:
        for layer in LAYERS:
            listing = os.path.join(includes_dir, layer + ".includes")
            with open(listing, encoding="utf-8") as f:
                dirs = [d for d in f.read().splitlines() if d]
            allowed = closure(deps, layer) | {layer}
            for other in LAYERS:
                header = probe_header[other]
                src = os.path.join(tmp, f"{layer}_{other}.cpp")
                with open(src, "w", encoding="utf-8") as f:
                    f.write(f'#include "{header}"\n')
                cmd = [cxx, "-std=c++20", "-E", "-o", os.devnull, src] + ["-I" + d for d in dirs]
                r = subprocess.run(cmd, capture_output=True, text=True)
                if other in allowed and r.returncode != 0:
                    findings.append(f"{layer}/ cannot include {header}, a layer it links:\n{r.stderr}")
                elif other not in allowed:
                    if r.returncode == 0:
                        findings.append(f"{layer}/ can include {header}, which it does not link")
                    elif f"{header}: No such file or directory" not in r.stderr:
                        findings.append(f"{layer}/ including {header} failed otherwise than by not "
                                        f"finding it:\n{r.stderr}")
    return findings


def code_lines(root):
    for layer, rel in layer_files(root):
        for lineno, line in enumerate(strip_code(read(root, rel)).splitlines(), 1):
            yield layer, rel, lineno, line


def check_extern(root):
    findings = []
    for _, rel, lineno, line in code_lines(root):
        for m in re.finditer(r"\bextern\b(.*)", line):
            rest = m.group(1).strip()
            if rest.startswith('""'):  # extern "C": a linkage, not an object
                continue
            if re.match(r"(const|constexpr)\b", rest) or re.match(r"[\w:<>, ]*\bconst\b", rest):
                continue
            findings.append(f"{rel}:{lineno}: mutable extern: {line.strip()}")
    return findings


def check_exit(root):
    findings = []
    call = re.compile(r"(?<![\w.>])(?:::|std::)?(exit|_exit|_Exit|quick_exit|abort)\s*\(")
    for layer, rel, lineno, line in code_lines(root):
        if layer == "app":
            continue
        m = call.search(line)
        if m:
            findings.append(f"{rel}:{lineno}: {m.group(1)}() below app/: {line.strip()}")
    return findings


def class_bodies(text):
    """(name, body, line of the opening brace) of every class or struct
    defined in text (already stripped of comments and literals)."""
    for m in re.finditer(r"\b(class|struct)\s+(\w+)[^;{()]*\{", text):
        start = m.end()
        depth, i = 1, start
        while i < len(text) and depth:
            if text[i] == "{":
                depth += 1
            elif text[i] == "}":
                depth -= 1
            i += 1
        yield m.group(2), text[start:i - 1], text.count("\n", 0, start) + 1


def top_level(body):
    """The body with nested braces' contents removed (function bodies and
    nested classes become {})."""
    out, depth = [], 0
    for c in body:
        if c == "{":
            if depth == 0:
                out.append("{")
            depth += 1
        elif c == "}":
            depth -= 1
            if depth == 0:
                out.append("}")
        elif depth == 0:
            out.append(c)
    return "".join(out)


def check_ports(root):
    findings = []
    for _, rel in layer_files(root):
        if not rel.endswith(".h"):
            continue
        text = strip_code(read(root, rel))
        for name, body, line in class_bodies(text):
            flat = top_level(body)
            if not re.search(r"\bvirtual\b[^;{}]*=\s*0\s*;", flat):
                continue  # not an interface
            # Declarations end at ';' or at a body '{}'.
            for decl in re.findall(r"[^;{}]*(?:;|\{\})", flat):
                d = " ".join(decl.split())
                d = re.sub(r"^(public|protected|private)\s*:\s*", "", d)
                d = re.sub(r"^(\[\[[^\]]*\]\]\s*)+", "", d)  # [[nodiscard]] and the like
                if not d or "(" not in d or d.startswith(("using ", "friend ", "typedef ")):
                    continue
                if re.search(r"~\s*" + name + r"\s*\(", d):
                    continue  # the destructor
                if re.match(r"(explicit\s+)?" + name + r"\s*\(", d) or re.search(r"\boperator\s*=", d):
                    continue  # construction and assignment (deleted copies)
                if re.search(r"=\s*0\s*;$", d) and d.startswith("virtual"):
                    continue
                findings.append(f"{rel}:{line}: interface {name} has a method that is not pure virtual: {d}")
    return findings


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--root", required=True)
    ap.add_argument("--includes-dir")
    ap.add_argument("--cxx")
    ap.add_argument("check", choices=["includes", "folders", "extern", "exit", "ports"])
    a = ap.parse_args()
    if a.check == "includes":
        if not (a.includes_dir and a.cxx):
            ap.error("includes needs --includes-dir and --cxx")
        findings = check_includes(a.root, a.includes_dir, a.cxx)
    else:
        findings = {"folders": check_folders, "extern": check_extern, "exit": check_exit,
                    "ports": check_ports}[a.check](a.root)
    for f in findings:
        print(f)
    return 1 if findings else 0


if __name__ == "__main__":
    sys.exit(main())

"""The manual page houndd(1) against the program it describes.

Its OPTIONS section must list the options of `houndd --help' exactly:
the same short and long names with the same argument names, both ways.
The algorithm names listed under --algo and the numeric defaults of the
usage text must appear in the page's entries, the version in the page's
title line must be the program's, and the page must have every section a
user looks for. When groff is installed, the page must also format
without a single warning.

Exit status 0 when all agree, 1 with a list of the differences."""
import argparse
import os
import re
import shutil
import subprocess
import sys

HERE = os.path.dirname(os.path.abspath(__file__))
DEFAULT_PAGE = os.path.normpath(os.path.join(HERE, "..", "..", "man", "houndd.1"))

SECTIONS = ["NAME", "SYNOPSIS", "DESCRIPTION", "OPTIONS", "CONFIGURATION FILE",
            "EXIT STATUS", "SIGNALS", "EXAMPLES", "FILES", "SEE ALSO"]

# "  -a, --algo=ALGO       text" or "      --cert=FILE       text"
USAGE_OPTION = re.compile(r"^  (?:-(?P<short>[A-Za-z]), |    )--(?P<long>[a-z][a-z0-9-]*)"
                          r"(?:=(?P<arg>\S+))?(?: +(?P<text>.*))?$")
USAGE_CONTINUATION = re.compile(r"^ {26}(?P<text>\S.*)$")
# The same option as the page's tag line reads once the roff is removed.
TAG_OPTION = re.compile(r"^(?:-(?P<short>[A-Za-z]), )?--(?P<long>[a-z][a-z0-9-]*)"
                        r"(?:=(?P<arg>\S+))?$")

# Macros whose arguments are printed in alternating fonts, without blanks
# between them, and those that print their arguments separated by blanks.
ALTERNATING = {"BR", "RB", "BI", "IB", "IR", "RI"}
FONT = {"B", "I", "SM", "SB"}


def split_args(text):
    """Splits macro arguments the way roff does: blanks separate, double
    quotes group, and "" inside quotes is one quote."""
    args, i, n = [], 0, len(text)
    while i < n:
        if text[i] == " ":
            i += 1
            continue
        if text[i] == '"':
            i += 1
            arg = []
            while i < n:
                if text[i] == '"':
                    if i + 1 < n and text[i + 1] == '"':
                        arg.append('"')
                        i += 2
                        continue
                    i += 1
                    break
                arg.append(text[i])
                i += 1
            args.append("".join(arg))
        else:
            j = i
            while j < n and text[j] != " ":
                j += 1
            args.append(text[i:j])
            i = j
    return args


ESCAPES = [
    (re.compile(r"\\f(?:\[[^\]]*\]|\(..|.)"), ""),  # font changes
    (re.compile(r"\\\(aq"), "'"),
    (re.compile(r"\\\(ga"), "`"),
    (re.compile(r"\\\(dq"), '"'),
    (re.compile(r"\\\([lr]q"), '"'),
    (re.compile(r"\\\(mu"), "x"),
    (re.compile(r"\\\(em"), "--"),
    (re.compile(r"\\-"), "-"),
    (re.compile(r"\\&"), ""),
    (re.compile(r"\\e"), "\\\\"),
    (re.compile(r"\\ "), " "),
]


def plain(text):
    for pattern, repl in ESCAPES:
        text = pattern.sub(repl, text)
    return text


def line_text(line):
    """The printed text of one roff line (a text line or a font macro);
    None for other requests and macros."""
    if line.startswith(".") or line.startswith("'"):
        parts = line[1:].strip().split(None, 1)
        if not parts:
            return None
        name, rest = parts[0], parts[1] if len(parts) > 1 else ""
        if name in ALTERNATING:
            return plain("".join(split_args(rest)))
        if name in FONT:
            return plain(" ".join(split_args(rest)))
        return None
    return plain(line)


def read_page(path):
    with open(path, encoding="utf-8") as f:
        return [line.rstrip("\n") for line in f if not line.startswith('.\\"')]


def page_sections(lines):
    sections, current = {}, None
    for line in lines:
        m = re.match(r"^\.SH\s+(.*)$", line)
        if m:
            current = " ".join(split_args(m.group(1)))
            sections[current] = []
        elif current is not None:
            sections[current].append(line)
    return sections


def page_options(option_lines, problems):
    """Options of the OPTIONS section: the tag line after each top-level
    .TP (nested lists between .RS and .RE are part of an entry's body).
    Returns {long: (short, arg)} and {long: text of the entry}."""
    options, bodies = {}, {}
    depth, current, i = 0, None, 0
    while i < len(option_lines):
        line = option_lines[i]
        if line.startswith(".RS"):
            depth += 1
        elif line.startswith(".RE"):
            depth -= 1
        elif line.startswith(".TP") and depth == 0:
            i += 1
            tag = line_text(option_lines[i]) if i < len(option_lines) else None
            m = TAG_OPTION.match(tag or "")
            if not m:
                problems.append(f"man page: OPTIONS entry with an unreadable tag: {option_lines[i]!r}")
                current = None
            else:
                current = m.group("long")
                if current in options:
                    problems.append(f"man page: --{current} is described twice")
                options[current] = (m.group("short"), m.group("arg"))
                bodies[current] = []
            i += 1
            continue
        if current is not None:
            text = line_text(line)
            if text:
                bodies[current].append(text)
        i += 1
    return options, {k: " ".join(v) for k, v in bodies.items()}


def usage_options(usage, problems):
    """Options of the usage text: {long: (short, arg)}, and {long: text}
    with the continuation lines that follow each option."""
    options, texts, current = {}, {}, None
    for line in usage.splitlines()[2:]:
        m = USAGE_OPTION.match(line)
        if m:
            current = m.group("long")
            if current in options:
                problems.append(f"usage: --{current} is listed twice")
            options[current] = (m.group("short"), m.group("arg"))
            texts[current] = [m.group("text") or ""]
            continue
        c = USAGE_CONTINUATION.match(line)
        if c and current:
            texts[current].append(c.group("text"))
            continue
        problems.append(f"usage: line not understood: {line!r}")
    return options, texts


def spelled(long, short, arg):
    s = f"-{short}, --{long}" if short else f"--{long}"
    return f"{s}={arg}" if arg else s


def compare(usage_opts, usage_texts, page_opts, page_bodies, problems):
    for long in sorted(set(usage_opts) - set(page_opts)):
        problems.append(f"missing from the man page: {spelled(long, *usage_opts[long])}")
    for long in sorted(set(page_opts) - set(usage_opts)):
        problems.append(f"in the man page but not in the usage text: {spelled(long, *page_opts[long])}")
    for long in sorted(set(usage_opts) & set(page_opts)):
        if usage_opts[long] != page_opts[long]:
            problems.append(f"differs: usage says {spelled(long, *usage_opts[long])}, "
                            f"man page says {spelled(long, *page_opts[long])}")
        body = page_bodies.get(long, "")
        usage_text = " ".join(usage_texts[long])
        # Numeric defaults of the usage text must be the page's too.
        for default in re.findall(r"\(default: (-?\d+)\)", usage_text):
            if not re.search(rf"(?<![\d.-]){re.escape(default)}(?![\d.])", body):
                problems.append(f"--{long}: the usage text's default {default} is not in the man page entry")
    # The algorithms listed under --algo: the first word of each line
    # after the option's own.
    if "algo" in usage_texts and "algo" in page_bodies:
        for line in usage_texts["algo"][1:]:
            name = line.split()[0]
            if not re.search(rf"(?<!\S){re.escape(name)}(?![\w:])", page_bodies["algo"]):
                problems.append(f"--algo: the algorithm {name} of the usage text is not in the man page entry")


def check_title(lines, version, problems):
    th = next((line for line in lines if line.startswith(".TH ")), None)
    if th is None:
        problems.append("man page: no .TH title line")
        return
    args = split_args(th[4:])
    if len(args) < 4 or args[0] != "HOUNDD" or args[1] != "1":
        problems.append(f"man page: unexpected title line {th!r}")
    elif args[3] != version:
        problems.append(f"man page title says {args[3]!r}, houndd --version says {version!r}")


def check_rendering(path, problems):
    groff = shutil.which("groff")
    if not groff:
        print("groff not installed: the formatting check is skipped")
        return
    r = subprocess.run([groff, "-man", "-Tutf8", "-ww", "-z", path],
                       capture_output=True, text=True, timeout=60)
    if r.returncode != 0 or r.stderr.strip():
        problems.append(f"groff -man -Tutf8 -ww -z (status {r.returncode}):\n{r.stderr.rstrip()}")


def main():
    ap = argparse.ArgumentParser()
    ap.add_argument("--houndd", required=True)
    ap.add_argument("--manpage", default=DEFAULT_PAGE)
    args = ap.parse_args()

    r = subprocess.run([args.houndd, "--help"], capture_output=True, text=True, timeout=30)
    if r.returncode != 0:
        print(f"houndd --help exited with status {r.returncode}: {r.stderr}")
        return 1
    v = subprocess.run([args.houndd, "--version"], capture_output=True, text=True, timeout=30)
    version = v.stdout.splitlines()[0] if v.stdout else ""

    problems = []
    lines = read_page(args.manpage)
    sections = page_sections(lines)
    for name in SECTIONS:
        if name not in sections:
            problems.append(f"man page: no section {name}")
    check_title(lines, version, problems)

    usage_opts, usage_texts = usage_options(r.stdout, problems)
    page_opts, page_bodies = page_options(sections.get("OPTIONS", []), problems)
    if not usage_opts:
        problems.append("usage: no options found in houndd --help")
    compare(usage_opts, usage_texts, page_opts, page_bodies, problems)
    check_rendering(args.manpage, problems)

    print(f"{len(usage_opts)} options in the usage text, {len(page_opts)} in {args.manpage}")
    if problems:
        print("The manual page and the program disagree:")
        for p in problems:
            print(f"  {p}")
        return 1
    print("manual page and usage text agree")
    return 0


if __name__ == "__main__":
    sys.exit(main())

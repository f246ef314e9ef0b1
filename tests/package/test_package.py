"""Checks what a user installs.

  deb      builds the Debian package with cpack into a temporary directory,
           checks its control fields (runtime Depends) and file list, runs
           lintian on it (no error may be found), unpacks it with dpkg-deb
           -x into a clean directory, checks its systemd units with
           systemd-analyze and its manual page with man, and runs the
           houndd it holds (--version, and a few seconds of --benchmark).
  install  runs `cmake --install` with a temporary --prefix, and with
           DESTDIR, and checks that every file lands under it.

Exit status 0 pass, 77 skip (no dpkg-deb), 1 fail. Every temporary
directory is private to the run, so the two may run beside other tests."""
import argparse
import gzip
import os
import re
import shutil
import signal
import subprocess
import sys
import tempfile

DOCDIR = "share/doc/orehound"
UNITS = ("examples/houndd.service", "examples/fleet/houndd@.service")
REQUIRED_SOURCES = ("man/houndd.1", "README.md", "SECURITY.md", "examples/getwork.json",
                    "examples/solo.json", "examples/litecoin-core.json", "examples/stratum-tls-socks.json",
                    "examples/benchmark.json", "packaging/debian/copyright",
                    "packaging/debian/changelog") + UNITS
BENCH_SECONDS = 4
STAMP = r"^\[\d{4}-\d\d-\d\d \d\d:\d\d:\d\d\] "


class Checks:
    def __init__(self):
        self.failures = 0

    def expect(self, ok, what, detail=""):
        if not ok:
            self.failures += 1
            print("FAIL: " + what)
            if detail:
                print("  " + str(detail).rstrip().replace("\n", "\n  "))
        return ok


checks = Checks()


def run(argv, timeout=240, **kwargs):
    return subprocess.run(argv, capture_output=True, text=True, timeout=timeout, **kwargs)


def cache_value(build_dir, name):
    """A value from the build tree's CMakeCache.txt, or None."""
    with open(os.path.join(build_dir, "CMakeCache.txt")) as f:
        for line in f:
            m = re.match(re.escape(name) + r":[A-Z]+=(.*)$", line.rstrip("\n"))
            if m:
                return m.group(1)
    return None


def source_files(root, sub):
    """Paths relative to root of the files under root/sub."""
    out = []
    for dirpath, dirnames, filenames in os.walk(os.path.join(root, sub)):
        dirnames[:] = [d for d in dirnames if d != "__pycache__"]
        for name in filenames:
            out.append(os.path.relpath(os.path.join(dirpath, name), root))
    return out


def unit_text(src, prefix):
    """A unit as installed under prefix: its ExecStart names the houndd
    installed there."""
    with open(src, "rb") as f:
        return f.read().replace(b"ExecStart=/usr/bin/houndd", b"ExecStart=" + prefix.encode() + b"/bin/houndd")


def expected_files(source, build, deb=False):
    """What an install under a prefix holds: {relative path: (kind, source)}.
    kind "bin" is the program, "gz" a compressed copy of a source file,
    "copy" a verbatim one, "unit" a systemd unit (unit_text)."""
    # Files a user must find, whatever else the source tree holds: without
    # them the globs below would quietly expect less.
    for rel in REQUIRED_SOURCES:
        checks.expect(os.path.isfile(os.path.join(source, rel)), "source tree has %s" % rel)
    files = {"bin/houndd": ("bin", None)}
    gzip_path = cache_value(build, "OREHOUND_GZIP") or ""
    gzip_found = gzip_path != "" and not gzip_path.endswith("NOTFOUND")
    for rel in source_files(source, "man"):
        if rel.endswith(".1"):
            name = "share/man/man1/" + os.path.basename(rel)
            if gzip_found:
                files[name + ".gz"] = ("gz", os.path.join(source, rel))
            else:
                files[name] = ("copy", os.path.join(source, rel))
    for name in ("README.md", "SECURITY.md"):
        files[DOCDIR + "/" + name] = ("copy", os.path.join(source, name))
    files[DOCDIR + "/copyright"] = ("copy", os.path.join(source, "packaging/debian/copyright"))
    if deb and gzip_found:
        files[DOCDIR + "/changelog.Debian.gz"] = ("gz", os.path.join(source, "packaging/debian/changelog"))
    for rel in UNITS:
        files["lib/systemd/system/" + os.path.basename(rel)] = ("unit", os.path.join(source, rel))
    for sub in ("examples", "docs"):
        for rel in source_files(source, sub):
            files[DOCDIR + "/" + rel] = ("copy", os.path.join(source, rel))
    return files


def installed_files(root):
    out = set()
    for dirpath, _, filenames in os.walk(root):
        for name in filenames:
            out.add(os.path.relpath(os.path.join(dirpath, name), root))
    return out


def check_tree(root, expected, what, prefix):
    """The tree under root, installed for prefix, holds exactly the
    expected files, with the contents of their sources."""
    found = installed_files(root)
    missing = sorted(set(expected) - found)
    extra = sorted(found - set(expected))
    checks.expect(not missing, "%s: files missing" % what, "\n".join(missing))
    checks.expect(not extra, "%s: files that should not be installed" % what, "\n".join(extra))
    for rel, (kind, src) in sorted(expected.items()):
        path = os.path.join(root, rel)
        if rel not in found:
            continue
        if kind == "bin":
            checks.expect(os.access(path, os.X_OK), "%s: %s is executable" % (what, rel))
            continue
        if kind == "unit":
            want = unit_text(src, prefix)
        else:
            with open(src, "rb") as f:
                want = f.read()
        try:
            with (gzip.open(path, "rb") if kind == "gz" else open(path, "rb")) as f:
                got = f.read()
        except OSError as e:
            got = None
            checks.expect(False, "%s: %s readable" % (what, rel), e)
        checks.expect(got == want, "%s: %s has the contents of %s" % (what, rel, src))


def check_version(houndd, version, what):
    p = run([houndd, "--version"], timeout=30)
    first = p.stdout.splitlines()[0] if p.stdout else ""
    checks.expect(p.returncode == 0 and first == "orehound " + version,
                  "%s: --version exits 0 and names orehound %s" % (what, version),
                  "status %d\n%s%s" % (p.returncode, p.stdout, p.stderr))


def check_benchmark(houndd):
    """A short benchmark with one thread, ended by SIGINT as a user would
    with Ctrl-C. In the foreground houndd keeps the default action, so it
    ends by the signal (128 + SIGINT with --preserve-status)."""
    try:
        p = run(["timeout", "-k", "10", "--preserve-status", "-s", "INT", str(BENCH_SECONDS),
                 houndd, "--benchmark", "-t", "1"], timeout=BENCH_SECONDS + 30)
    except subprocess.TimeoutExpired as e:
        checks.expect(False, "benchmark ends on SIGINT", e)
        return
    out = p.stderr
    checks.expect(p.returncode == 128 + signal.SIGINT, "benchmark ends by SIGINT",
                  "status %d\n%s" % (p.returncode, out[-2000:]))
    checks.expect(re.search(STAMP + r"1 miner threads started, using '\S+' algorithm\.$", out, re.M),
                  "benchmark start line", out[-2000:])
    checks.expect(re.search(STAMP + r"thread 0: [1-9]\d* hashes, \d+(\.\d\d)? khash/s$", out, re.M),
                  "benchmark thread rate line", out[-2000:])
    checks.expect(re.search(STAMP + r"Total: \d+(\.\d\d)? khash/s$", out, re.M),
                  "benchmark total line", out[-2000:])


def readelf(args, path):
    if not shutil.which("readelf"):
        return None
    p = run(["readelf"] + args + [path], timeout=30)
    return p.stdout if p.returncode == 0 else None


def dependency_names(depends):
    names = []
    for item in depends.split(","):
        for alt in item.split("|"):
            m = re.match(r"\s*([a-z0-9][a-z0-9+.-]+)", alt)
            if m:
                names.append(m.group(1))
    return names


def check_changelog(root, version):
    """The changelog's latest entry is the packaged version."""
    path = os.path.join(root, "usr", DOCDIR, "changelog.Debian.gz")
    if not os.path.exists(path):
        return
    with gzip.open(path, "rt") as f:
        first = f.readline()
    checks.expect(first.startswith("orehound (%s-1) " % version),
                  "changelog's latest entry is %s-1" % version, first)


def check_lintian(deb):
    lintian = shutil.which("lintian")
    if not lintian:
        print("SKIP part: lintian is not installed")
        return
    p = run([lintian, "--tag-display-limit", "0", deb], timeout=240)
    print("lintian: %s" % ((p.stdout.strip() or "no tags").replace("\n", "\n  ")))
    errors = [l for l in p.stdout.splitlines() if l.startswith("E: ")]
    # Exit status 2 is lintian's own failure, not a finding.
    checks.expect(p.returncode in (0, 1) and not errors, "lintian finds no error",
                  "\n".join(errors) or p.stderr)


def check_units(root):
    """systemd-analyze finds nothing wrong with the packaged units, run by
    the packaged houndd (verify insists that the program exists)."""
    analyze = shutil.which("systemd-analyze")
    if not analyze:
        print("SKIP part: systemd-analyze is not installed")
        return
    units = os.path.join(root, "units")
    os.mkdir(units)
    houndd = os.path.join(root, "usr/bin/houndd")
    for rel in UNITS:
        name = os.path.basename(rel)
        with open(os.path.join(root, "usr/lib/systemd/system", name), "rb") as f:
            text = f.read()
        with open(os.path.join(units, name), "wb") as f:
            f.write(text.replace(b"ExecStart=/usr/bin/houndd", b"ExecStart=" + houndd.encode()))
        target = os.path.join(units, name.replace("@.", "@test."))
        p = run([analyze, "verify", "--man=no", target], timeout=60)
        checks.expect(p.returncode == 0 and p.stdout + p.stderr == "",
                      "systemd-analyze verify is silent on %s" % name, p.stdout + p.stderr)


def check_manual(root):
    """man finds the page by its name, where the package put it."""
    man = shutil.which("man")
    if not man:
        print("SKIP part: man is not installed")
        return
    p = run([man, "-w", "houndd"], env=dict(os.environ, MANPATH=os.path.join(root, "usr/share/man")))
    page = os.path.join(root, "usr/share/man/man1/houndd.1")
    checks.expect(p.returncode == 0 and p.stdout.strip() in (page, page + ".gz"),
                  "man -w houndd finds the packaged page", p.stdout + p.stderr)


def check_deb(args, tmp):
    if not shutil.which("dpkg-deb"):
        print("SKIP: dpkg-deb not found (install dpkg) - the Debian package is not checked")
        return 77
    out = os.path.join(tmp, "out")
    os.mkdir(out)
    # -B keeps cpack's staging tree and the package out of the build tree,
    # so a run never meets another one's leftovers.
    p = run([args.cpack, "--config", os.path.join(args.build_dir, "CPackConfig.cmake"), "-B", out],
            cwd=tmp)
    if not checks.expect(p.returncode == 0, "cpack builds the package", p.stdout + p.stderr):
        return 1
    debs = [f for f in os.listdir(out) if f.endswith(".deb")]
    if not checks.expect(len(debs) == 1, "cpack writes one .deb", debs):
        return 1
    deb = os.path.join(out, debs[0])
    arch = run(["dpkg", "--print-architecture"]).stdout.strip() if shutil.which("dpkg") else None
    if arch:
        checks.expect(debs[0] == "orehound_%s-1_%s.deb" % (args.version, arch),
                      "package file name", debs[0])

    def field(name):
        return run(["dpkg-deb", "-f", deb, name]).stdout.strip()

    checks.expect(field("Package") == "orehound", "Package field", field("Package"))
    checks.expect(field("Version") == args.version + "-1", "Version field", field("Version"))
    if arch:
        checks.expect(field("Architecture") == arch, "Architecture field", field("Architecture"))
    checks.expect(field("Section") in ("net", "utils"), "Section field", field("Section"))
    checks.expect(field("Maintainer") != "", "Maintainer field")
    checks.expect(field("Description").startswith("multi-threaded CPU miner"),
                  "Description field", field("Description"))
    depends = field("Depends")
    print("Depends: " + depends)
    names = dependency_names(depends)
    for lib in ("libc6", "libcurl4", "libjansson4", "libstdc++6"):
        checks.expect(lib in names, "Depends names %s" % lib, depends)
    dev = [n for n in names if n.endswith("-dev")]
    checks.expect(not dev, "Depends names no development package", depends)
    checks.expect(len(names) == len(set(names)), "Depends names each package once", depends)

    # Installed disabled: no maintainer script that could enable a unit.
    control = os.path.join(tmp, "control")
    p = run(["dpkg-deb", "-e", deb, control])
    if checks.expect(p.returncode == 0, "dpkg-deb -e unpacks the control files", p.stderr):
        scripts = sorted(set(os.listdir(control)) & {"preinst", "postinst", "prerm", "postrm"})
        checks.expect(not scripts, "package has no maintainer scripts", scripts)

    # Owned by root whoever built it: cpack writes the archive itself.
    listing = run(["dpkg-deb", "-c", deb]).stdout.splitlines()
    foreign = [l for l in listing if l.split()[1] != "root/root"]
    checks.expect(listing and not foreign, "package files owned by root/root", "\n".join(foreign[:10]))

    root = os.path.join(tmp, "root")
    os.mkdir(root)
    p = run(["dpkg-deb", "-x", deb, root])
    if not checks.expect(p.returncode == 0, "dpkg-deb -x unpacks the package", p.stderr):
        return 1
    expected = {"usr/" + rel: v for rel, v in expected_files(args.source_dir, args.build_dir, deb=True).items()}
    check_tree(root, expected, "package", "/usr")
    check_changelog(root, args.version)
    check_lintian(deb)
    check_units(root)
    check_manual(root)

    houndd = os.path.join(root, "usr/bin/houndd")
    if not os.path.exists(houndd):
        return 1
    sections = readelf(["-S", "-W"], houndd)
    if sections is not None:
        checks.expect(".symtab" not in sections and ".debug_info" not in sections,
                      "packaged houndd is stripped")
    dynamic = readelf(["-d"], houndd)
    if dynamic is not None:
        checks.expect(not re.search(r"\((RPATH|RUNPATH)\)", dynamic),
                      "packaged houndd has no run path", dynamic)
    check_version(houndd, args.version, "packaged houndd")
    check_benchmark(houndd)
    return 0


def check_install(args, tmp):
    expected = expected_files(args.source_dir, args.build_dir)
    manifest = os.path.join(args.build_dir, "install_manifest.txt")

    def install(prefix, env=None):
        """The manifest entries of one install, [] when it failed."""
        if os.path.exists(manifest):
            os.unlink(manifest)  # so that a failed install cannot pass on an old one
        p = run([args.cmake, "--install", args.build_dir, "--prefix", prefix], env=env)
        if not checks.expect(p.returncode == 0, "cmake --install --prefix %s" % prefix,
                             p.stdout + p.stderr):
            return []
        with open(manifest) as f:
            return [l for l in f.read().splitlines() if l]

    prefix = os.path.join(tmp, "prefix")
    entries = install(prefix)
    outside = [e for e in entries if not e.startswith(prefix + "/")]
    checks.expect(entries and not outside, "every installed file is under the prefix", "\n".join(outside))
    check_tree(prefix, expected, "install --prefix", prefix)
    if os.path.exists(os.path.join(prefix, "bin/houndd")):
        check_version(os.path.join(prefix, "bin/houndd"), args.version, "installed houndd")

    # How distributions stage a package: the prefix is the final one,
    # DESTDIR the place it is copied to now.
    stage = os.path.join(tmp, "stage")
    entries = install("/opt/orehound", env=dict(os.environ, DESTDIR=stage))
    # The manifest names the final paths, without DESTDIR.
    outside = [e for e in entries if not e.startswith("/opt/orehound/")]
    checks.expect(entries and not outside, "every installed file is under the prefix (DESTDIR)",
                  "\n".join(outside))
    checks.expect(sorted(os.listdir(stage)) == ["opt"], "DESTDIR holds only the prefix", os.listdir(stage))
    check_tree(os.path.join(stage, "opt/orehound"), expected, "install with DESTDIR", "/opt/orehound")
    return 0


def main():
    parser = argparse.ArgumentParser()
    parser.add_argument("mode", choices=["deb", "install"])
    parser.add_argument("--source-dir", required=True)
    parser.add_argument("--build-dir", required=True)
    parser.add_argument("--cmake", default="cmake")
    parser.add_argument("--cpack", default="cpack")
    parser.add_argument("--version", required=True)
    parser.add_argument("--keep", action="store_true", help="keep the temporary directory")
    args = parser.parse_args()
    args.source_dir = os.path.abspath(args.source_dir)
    args.build_dir = os.path.abspath(args.build_dir)

    tmp = tempfile.mkdtemp(prefix="orehound-%s-" % args.mode)
    try:
        status = (check_deb if args.mode == "deb" else check_install)(args, tmp)
    finally:
        if args.keep:
            print("kept " + tmp)
        else:
            shutil.rmtree(tmp, ignore_errors=True)
    if status == 77:
        return 77
    if checks.failures or status:
        print("%d check(s) failed" % checks.failures)
        return 1
    print("all checks passed")
    return 0


if __name__ == "__main__":
    signal.signal(signal.SIGINT, signal.SIG_DFL)
    sys.exit(main())

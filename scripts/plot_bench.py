#!/usr/bin/env python3
"""Plots hash rate against thread count from the JSON that
scripts/bench_threads.sh writes (docs/benchmark-threads.json): one line per
engine (bench_threads) and one for houndd --benchmark, rates on top and
scaling efficiency (rate at n threads / (n x rate at 1 thread)) below, one
column per algorithm.

    scripts/plot_bench.py docs/benchmark-threads.json -o docs/benchmark-threads.png
    scripts/plot_bench.py docs/benchmark-threads.json --table   # Markdown table only

Needs matplotlib (Debian: python3-matplotlib) for the plot, nothing for
--table. A documentation tool: nothing in the build or the tests uses it.
"""
import argparse
import json
import re
import sys

ALGOS = [
    # key in bench_threads names, houndd -a name, title, unit, scale
    ("sha256d", "sha256d", "SHA-256d", "M hash/s", 1e6),
    ("scrypt1024", "scrypt", "scrypt(1024, 1, 1)", "k hash/s", 1e3),
]
NAME_RE = re.compile(r"^threads/([^/]+)/([^/]+)/.*threads:(\d+)$")
CEILING_RE = re.compile(r"^ceiling/simd-loop/.*threads:(\d+)$")


def rates(gbench, name_re):
    """items_per_second of each benchmark of a Google Benchmark output
    whose name matches name_re, keyed by the groups of the match: the
    median of the repetitions when there were several, else the one run."""
    single, median = {}, {}
    for b in gbench.get("benchmarks", []):
        m = name_re.match(b.get("run_name", b.get("name", "")))
        if not m or b.get("error_occurred") or "items_per_second" not in b:
            continue
        if b.get("run_type", "iteration") == "iteration":
            single[m.groups()] = b["items_per_second"]
        elif b.get("aggregate_name") == "median":
            median[m.groups()] = b["items_per_second"]
    single.update(median)
    return single


def load(path):
    with open(path) as f:
        data = json.load(f)
    series = {}  # (algo key, engine) -> {threads: hash/s}
    for (algo, engine, threads), rate in rates(data["bench_threads"], NAME_RE).items():
        series.setdefault((algo, engine), {})[int(threads)] = rate
    # The machine's ceiling: bench_hash's register-only loop, any unit.
    ceiling = {int(k[0]): r for k, r in rates(data.get("ceiling", {}), CEILING_RE).items()}
    if ceiling:
        series[("ceiling", "ceiling")] = ceiling
    houndd = {}  # houndd algo -> (engine, {threads: hash/s})
    for r in data.get("houndd", []):
        if r.get("khash_per_second") is None:
            continue
        engine, points = houndd.setdefault(r["algorithm"], (r.get("engine"), {}))
        points[r["threads"]] = r["khash_per_second"] * 1e3
    return data, series, houndd


def engine_order(series, key):
    """Engines of one algorithm in the order houndd tries them (the order
    of the benchmark output, which follows the registry), the reference
    last: the same colours in every run."""
    names = [e for (a, e) in series if a == key]
    return [e for e in names if not e.endswith("-ref")] + [e for e in names if e.endswith("-ref")]


def efficiency(points):
    one = points.get(1)
    if not one:
        return {}
    return {n: r / (n * one) for n, r in points.items()}


def fmt_rate(rate, scale):
    v = rate / scale
    return "%.3g" % v if v < 100 else "%.0f" % v


def table(data, series, houndd):
    """A Markdown table: each engine (and houndd) at 1 thread and at the
    highest thread count measured, and the ratio of the two to the ideal."""
    lines = []
    for key, hname, title, unit, scale in ALGOS:
        rows = [(e, series[(key, e)]) for e in engine_order(series, key)]
        if hname in houndd:
            engine, points = houndd[hname]
            rows.append(("houndd --benchmark (%s)" % (engine or "?"), points))
        if not rows:
            continue
        top = max(max(p) for _, p in rows)
        lines.append("| %s | 1 thread (%s) | %d threads (%s) | %d threads / (%d × 1 thread) |"
                     % (title, unit, top, unit, top, top))
        lines.append("|---|---|---|---|")
        for name, points in rows:
            one, many = points.get(1), points.get(top)
            ratio = "%.2f" % (many / (top * one)) if one and many else "–"
            lines.append("| `%s` | %s | %s | %s |" % (
                name, fmt_rate(one, scale) if one else "–", fmt_rate(many, scale) if many else "–", ratio))
        if ("ceiling", "ceiling") in series:
            points = series[("ceiling", "ceiling")]
            one, many = points.get(1), points.get(top)
            ratio = "%.2f" % (many / (top * one)) if one and many else "–"
            lines.append("| machine ceiling (register-only SIMD loop) | | | %s |" % ratio)
        lines.append("")
    ctx = data.get("context", {})
    lines.append("Measured %s on %s (%s processors), commit %s%s." % (
        ctx.get("date", "?"), ctx.get("cpu", "?"), ctx.get("processors", "?"), ctx.get("commit", "?"),
        "; provisional (short run)" if ctx.get("provisional") else ""))
    return "\n".join(lines)


def plot(data, series, houndd, out):
    import matplotlib
    matplotlib.use("Agg")
    import matplotlib.pyplot as plt

    fig, axes = plt.subplots(2, len(ALGOS), figsize=(13, 9), sharex=True,
                             gridspec_kw={"height_ratios": [3, 2]})
    all_threads = sorted({n for p in series.values() for n in p}
                         | {n for _, p in houndd.values() for n in p})
    for col, (key, hname, title, unit, scale) in enumerate(ALGOS):
        top, bottom = axes[0][col], axes[1][col]
        highest = 1.0
        for engine in engine_order(series, key):
            points = series[(key, engine)]
            xs = sorted(points)
            top.plot(xs, [points[n] / scale for n in xs], marker=".", label=engine)
            eff = efficiency(points)
            highest = max([highest] + list(eff.values()))
            bottom.plot(sorted(eff), [eff[n] for n in sorted(eff)], marker=".", label=engine)
        if hname in houndd:
            engine, points = houndd[hname]
            xs = sorted(points)
            label = "houndd --benchmark (%s)" % (engine or "?")
            top.plot(xs, [points[n] / scale for n in xs], color="black", linewidth=2.2,
                     marker="o", markersize=4, label=label)
            eff = efficiency(points)
            highest = max([highest] + list(eff.values()))
            bottom.plot(sorted(eff), [eff[n] for n in sorted(eff)], color="black", linewidth=2.2,
                        marker="o", markersize=4, label=label)
        top.set_title(title)
        top.set_ylabel("hash rate, all threads (%s)" % unit)
        top.set_ylim(bottom=0)
        top.grid(True, alpha=0.3)
        top.legend(fontsize="small")
        if ("ceiling", "ceiling") in series:
            eff = efficiency(series[("ceiling", "ceiling")])
            # The chart's height covers the ceiling too, or a slow 1-thread
            # case of the loop runs its line off the top.
            highest = max([highest] + list(eff.values()))
            # The engines' colours are explained above; the legend here
            # names the ceiling only.
            handles = bottom.plot(sorted(eff), [eff[n] for n in sorted(eff)], color="grey",
                                  linestyle="--", marker="x",
                                  label="machine ceiling (register-only SIMD loop)")
            bottom.legend(handles=handles, fontsize="small", loc="lower left")
        bottom.axhline(1.0, color="grey", linestyle=":", linewidth=1)
        bottom.set_ylabel("rate / (threads × rate at 1 thread)")
        bottom.set_xlabel("threads")
        bottom.set_ylim(0, max(1.15, min(highest, 3.0) * 1.05))
        bottom.grid(True, alpha=0.3)
        if all_threads:
            bottom.set_xticks(all_threads)
    ctx = data.get("context", {})
    notes = []
    if ctx.get("provisional"):
        notes.append("PROVISIONAL: short run")
    if not ctx.get("quiet", True):
        notes.append("machine was busy")
    fig.suptitle("Hash rate against thread count — %s, %s processors\n%s, commit %s%s" % (
        ctx.get("cpu", "?"), ctx.get("processors", "?"), ctx.get("date", "?"), ctx.get("commit", "?"),
        ("  [" + "; ".join(notes) + "]") if notes else ""))
    fig.tight_layout()
    fig.savefig(out, dpi=100)
    print("wrote " + out)


def main():
    ap = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    ap.add_argument("json", help="output of scripts/bench_threads.sh")
    ap.add_argument("-o", "--output", help="PNG to write")
    ap.add_argument("--table", action="store_true", help="print a Markdown table of the figures")
    args = ap.parse_args()
    data, series, houndd = load(args.json)
    if not series and not houndd:
        sys.exit("%s: no thread-count results" % args.json)
    if args.output:
        plot(data, series, houndd, args.output)
    if args.table or not args.output:
        print(table(data, series, houndd))


if __name__ == "__main__":
    main()

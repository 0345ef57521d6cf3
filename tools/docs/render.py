"""Puts the figures of bench/results.json into the documents that quote them.

    python tools/docs/render.py --check   # exit 1, naming each place at fault
    python tools/docs/render.py --write   # rewrite the generated places and plots from the file

Only marked places are touched. A table, or any block of lines, is

    <!-- generated: NAME ARGUMENTS -->
    ...
    <!-- end generated -->

and a figure inside a sentence is `<!--fig MARKER-->824<!--/fig-->`. MARKER is

    i VERSION WORKLOAD/ITEM CONTENDER       instructions per operation, e.g. i 3.12 pop/int _korvel
    i VERSION WORKLOAD/ITEM A/B             a ratio of two of them (B may be "limit": calls + boxed)
    t VERSION WORKLOAD/ITEM KEY             a time figure, e.g. t 3.12 pop/int _korvel/floor
    r KEY                                   a recorded figure (the file's "recorded" section)
    k VERSION WORKLOAD/KEYS/N KEY           a keyed-heap figure, e.g. k 3.12 drain/float/1000000 KeyedHeap/iheap
                                            (KEY may hold a space: KeyedHeap ns)
    p VERSION VARIANT KEY                   a shortest-path figure, e.g. p 3.12 keyed_update /lists
    commit i|t VERSION                      the commit a section was measured on

The blocks are the functions of BLOCKS below.

--check also fails on a measured figure written by hand: a number followed
by a unit of time, size, share, instructions or a ratio ("812 instructions",
"4 to 5 %", "8 minutes", "1.5x") anywhere in a rendered document outside
generated places, HTML comments and `<!--fact-->...<!--/fact-->`, the marker
for a number that is a fixed fact rather than a measurement (a 24-byte entry,
a 30-second timeout). docs/history.md is exempt as a whole: it holds dated
facts of past experiments, each with its commit. And it fails on a plot in
docs/images/ that a document shows but whose bytes are not the ones the
results file records for it (PLOTS below); --write copies the recorded plot
in from the run's output when its bytes match. A plot is checked whether or
not a document still shows it, since a reader may open it from a link.

Nothing here measures: the
figures come from `bench/instructions.py --write-results` and
`bench/run.py ... --write-results`, which record the commit and interpreter
of each set (docs/benchmarks.md, "Regenerating the figures").
"""

import argparse
import hashlib
import json
import re
import shutil
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
RESULTS = ROOT / "bench" / "results.json"
DOCUMENTS = ("README.md", "CHANGELOG.md", "docs/design.md", "docs/benchmarks.md",
             "docs/development.md", "docs/testing.md", "docs/history.md")
# Dated facts of experiments, each with its commit: figures by hand are its point.
HAND_FIGURES_ALLOWED = ("docs/history.md",)
# Each plot a document shows: the results entry whose run wrote it, and its
# file name among that run's plots.
PLOTS = {"docs/images/time_per_op_int.png": ("time", "3.12", "time_per_op_int.png")}

BLOCK = re.compile(r"(<!-- generated: (?P<marker>[^>]*?) -->\n)(?P<body>.*?)(<!-- end generated -->)",
                   re.S)
FIGURE = re.compile(r"(<!--fig (?P<marker>[^>]*?)-->)(?P<body>.*?)(<!--/fig-->)")
FACT = re.compile(r"<!--fact-->.*?<!--/fact-->", re.S)
COMMENT = re.compile(r"<!--.*?-->", re.S)
# A number not glued to a word, a version, a path or a power (x86_64, 3.12.1,
# 10^4, e2e), then a unit. Hyphened forms ("32-byte boxes") describe a thing.
NUMBER = r"(?<![\w.^/-])\d[\d,]*(?:\.\d+)?"
UNITS = (r"ns|µs|us|ms|s|sec|seconds?|min|minutes?|h|hours?|%|per ?cent|instructions?"
         r"|[kKMG]i?B|kilobytes?|megabytes?|bytes?")
HAND_FIGURE = re.compile(
    rf"{NUMBER}(?:\s*(?:to|–|-)\s*{NUMBER})?(?:\s?(?:{UNITS})(?![\w-])|(?:x|×)(?![\w\d]))"
    rf"|{NUMBER}\s×(?!\s*\d)")
IMAGE = re.compile(r"(?:!\[[^\]]*\]\(|<img[^>]*src=\")(?P<path>[^)\"\s]+\.(?:png|svg|jpe?g))")

WORKLOADS = ("pop", "push", "replace", "heapify_random", "heapsort")
ITEMS = ("int", "float", "tuple", "str", "pyclass")
POP_ITEMS = ("int", "float", "tuple", "str", "intsub", "wideint", "pyclass")
LABELS = {"int": "exact int (< 2^30)", "float": "float", "tuple": "(int, seq) tuple",
          "str": "16-char str", "intsub": "int subclass", "wideint": "int beyond one digit",
          "pyclass": "class with Python `__lt__`"}


class Figures:
    def __init__(self, results):
        self.results = results

    def entry(self, section, version):
        try:
            return self.results[section][version]
        except KeyError:
            raise KeyError(f"bench/results.json has no {section} figures for {version}") from None

    def count(self, version, row, contender):
        rows = self.entry("instructions", version)["rows"]
        got = rows.get(row, {})
        if contender == "limit":
            if "calls" not in got or "boxed" not in got:
                raise KeyError(f"no limit for {row} on {version}")
            return got["calls"] + got["boxed"]
        if contender not in got:
            raise KeyError(f"no {contender} count for {row} on {version}")
        return got[contender]

    def ratio(self, version, row, a, b):
        return self.count(version, row, a) / self.count(version, row, b)

    def time(self, version, row, key):
        rows = self.entry("time", version)["rows"]
        if key not in rows.get(row, {}):
            raise KeyError(f"no time figure {key} for {row} on {version}")
        return rows[row][key]

    def keyed(self, section, version, row, key):
        rows = self.entry(section, version)["rows"]
        if key not in rows.get(row, {}):
            raise KeyError(f"no {section} figure {key} for {row} on {version}")
        return rows[row][key]

    def recorded(self, key):
        try:
            return self.results["recorded"][key]["value"]
        except KeyError:
            raise KeyError(f"bench/results.json records no {key}") from None


def count_text(value):
    return f"{value:,.0f}"


def ratio_text(value):
    return f"{value:.2f}"


def keyed_text(key, value):
    """ns and ms figures, sizes and bytes whole; ratios and shares to two places."""
    if key.endswith(" ns") or key in ("ms", "peak"):
        return count_text(value)
    if key in ("KeyedHeap", "tuples", "limit"):  # bytes per entry
        return f"{value:.0f}"
    return ratio_text(value)


def figure(figures, marker):
    words = marker.split()
    kind = words[0]
    if kind == "i" and len(words) == 4:
        _, version, row, what = words
        if "/" in what:
            return ratio_text(figures.ratio(version, row, *what.split("/")))
        return count_text(figures.count(version, row, what))
    if kind == "t" and len(words) == 4:
        _, version, row, key = words
        value = figures.time(version, row, key)
        if key.endswith(" ns") or key.startswith("pyheap/"):
            return f"{value:.0f}"
        return ratio_text(value)
    if kind in ("k", "p") and len(words) >= 4:
        _, version, row, *key = words
        key = " ".join(key)  # "KeyedHeap ns", say
        section = "keyed" if kind == "k" else "shortest_path"
        return keyed_text(key, figures.keyed(section, version, row, key))
    if kind == "r" and len(words) == 2:
        return str(figures.recorded(words[1]))
    if kind == "commit" and len(words) == 3:
        section = {"i": "instructions", "t": "time"}[words[1]]
        return figures.entry(section, words[2])["commit"]
    raise ValueError(f"cannot read figure marker {marker!r}")


# -- blocks -----------------------------------------------------------------


def _table(header, rows):
    return ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)] + [
        "| " + " | ".join(row) + " |" for row in rows]


def limit_table(figures, *versions):
    """Instructions per operation against the limit and the floor."""
    header = ["workload", "item"]
    for version in versions:
        header += [f"{version}: _korvel", "÷ limit", "÷ floor"]
    rows = []
    for workload in WORKLOADS:
        for item in ITEMS:
            row = f"{workload}/{item}"
            cells = [workload, item]
            for version in versions:
                cells += [count_text(figures.count(version, row, "_korvel")),
                          "**" + ratio_text(figures.ratio(version, row, "_korvel", "limit")) + "**",
                          ratio_text(figures.ratio(version, row, "_korvel", "floor"))]
            rows.append(cells)
    return _table(header, rows)


def limit_parts(figures, *versions):
    """The limit of each workload: calls + boxed, per interpreter."""
    header = ["workload"] + [f"{version}: calls + boxed = limit" for version in versions]
    rows = []
    for workload in WORKLOADS:
        row = f"{workload}/int"
        rows.append([workload] + [
            f"{count_text(figures.count(v, row, 'calls'))} + "
            f"{count_text(figures.count(v, row, 'boxed'))} = "
            f"{count_text(figures.count(v, row, 'limit'))}" for v in versions])
    return _table(header, rows)


def pop_table(figures, version):
    """Pops per item type: the module, its generic build and the floor."""
    header = ["item", "_korvel", "generic", "floor", "_korvel ÷ generic", "_korvel ÷ floor",
              "generic ÷ floor"]
    rows = []
    for item in POP_ITEMS:
        row = f"pop/{item}"
        rows.append([LABELS[item]] + [count_text(figures.count(version, row, c))
                                      for c in ("_korvel", "generic", "floor")] + [
            ratio_text(figures.ratio(version, row, a, b))
            for a, b in (("_korvel", "generic"), ("_korvel", "floor"), ("generic", "floor"))])
    return _table(header, rows)


def time_table(figures, version):
    """Time per operation: the module's own, and ÷ limit, floor, generic."""
    header = ["workload", "item", "_korvel ns", "÷ limit", "÷ floor", "÷ generic"]
    rows = []
    for workload in WORKLOADS:
        for item in ITEMS[:4]:
            row = f"{workload}/{item}"
            rows.append([workload, item, f"{figures.time(version, row, '_korvel ns'):.0f}"] + [
                ratio_text(figures.time(version, row, f"_korvel/{other}"))
                for other in ("limit", "floor", "generic")])
    return _table(header, rows)


def readme_table(figures, version):
    """The README's: _korvel ÷ floor in time for pop, push and heapify."""
    labels = {"int": "int", "float": "float", "tuple": "`(int, int)` tuple",
              "str": "16-character str"}
    rows = [[labels[item]] + [ratio_text(figures.time(version, f"{w}/{item}", "_korvel/floor"))
                              for w in ("pop", "push", "heapify_random")]
            for item in labels]
    return _table(["item", "pop", "push", "heapify"], rows)


def provenance(figures):
    """Which commit and interpreter each set of figures is of."""
    lines = []
    for section, what in (("instructions", "Instruction counts"), ("time", "Times"),
                          ("time_repeat", "Times, the second run"),
                          ("keyed", "Keyed heap"), ("shortest_path", "Shortest paths")):
        for version, entry in figures.results.get(section, {}).items():
            changed = entry.get("uncommitted_code_changes")
            note = f", with uncommitted changes to {', '.join(changed)}" if changed else ""
            source = entry.get("source")
            source = f" ({source})" if source else ""
            load = _load_text(entry)
            lines.append(f"- {what}, {version}: commit {entry['commit']}{note},"
                         f" {entry['interpreter']}, {entry['measured']}{source}{load};"
                         f" `{entry['command']}`.")
    return lines


def _load_text(entry):
    """The machine beside a timed run, as its entry records it."""
    load = entry.get("load")
    if load is not None:
        busy = load.get("others_busy_cores")
        text = (f", CPUs {load['cpus']} (other work on them"
                f" {'unknown' if busy is None else f'{busy:.2f}'} cores), load average"
                f" {load['load_average']['start']} at the start,"
                f" {load['load_average']['end']} at the end")
        return text + (", loaded: written with --allow-loaded" if load.get("allowed_loaded")
                       else "")
    # Entries written before the runs judged their own CPUs.
    old = entry.get("load_average")
    if isinstance(old, dict):
        return f", load average {old['start']} at the start, {old['end']} at the end"
    return f", load average {old} at the end" if old else ""


def time_versions(figures, *versions):
    """Time per operation on each interpreter: ns and ÷ limit, side by side."""
    header = ["workload", "item"]
    for version in versions:
        header += [f"{version}: _korvel ns", "÷ limit", "÷ floor"]
    rows = []
    for workload in WORKLOADS:
        for item in ITEMS[:4]:
            row = f"{workload}/{item}"
            cells = [workload, item]
            for version in versions:
                cells += [f"{figures.time(version, row, '_korvel ns'):.0f}",
                          ratio_text(figures.time(version, row, "_korvel/limit")),
                          ratio_text(figures.time(version, row, "_korvel/floor"))]
            rows.append(cells)
    return _table(header, rows)


def time_agreement(figures, version):
    """Two timed runs of one interpreter, row by row: how far they agree."""
    first = figures.entry("time", version)["rows"]
    second = figures.entry("time_repeat", version)["rows"]
    header = ["workload", "item", "_korvel ns: first", "second", "second ÷ first",
              "÷ limit: first", "second", "÷ floor: first", "second"]
    rows = []
    for workload in WORKLOADS:
        for item in ITEMS[:4]:
            row = f"{workload}/{item}"
            if row not in first or row not in second:
                continue
            a, b = first[row], second[row]
            rows.append([workload, item, f"{a['_korvel ns']:.0f}", f"{b['_korvel ns']:.0f}",
                         ratio_text(b["_korvel ns"] / a["_korvel ns"]),
                         ratio_text(a["_korvel/limit"]), ratio_text(b["_korvel/limit"]),
                         ratio_text(a["_korvel/floor"]), ratio_text(b["_korvel/floor"])])
    return _table(header, rows)


KEYED_SIZES = (10**4, 10**6)
KEYED_KINDS = ("float", "int")


def _keyed_cell(rows, row, key, text=ratio_text):
    value = rows.get(row, {}).get(key)
    return "–" if value is None else text(value)


def _ns(value):
    return count_text(value)


def _power(n):
    return f"10^{len(str(n)) - 1}"


def keyed_table(figures, version):
    """KeyedHeap's ns per operation and its time ÷ each contender's."""
    rows = figures.entry("keyed", version)["rows"]
    others = ("iheap", "iheap+items", "tuples", "limit")
    header = (["workload", "keys", "n", "KeyedHeap ns"] + [f"÷ {other}" for other in others]
              + [f"{other} ns" for other in others])
    lines = []
    for workload in ("fill", "drain", "steady", "replace"):
        for kind in KEYED_KINDS:
            for n in KEYED_SIZES:
                row = f"{workload}/{kind}/{n}"
                lines.append([workload, kind, _power(n), _keyed_cell(rows, row, "KeyedHeap ns", _ns)]
                             + [_keyed_cell(rows, row, f"KeyedHeap/{other}") for other in others]
                             + [_keyed_cell(rows, row, f"{other} ns", _ns) for other in others])
    return _table(header, lines)


def keyed_build(figures, version):
    """Construction from n pairs ÷ n pushes, per contender."""
    rows = figures.entry("keyed", version)["rows"]
    names = ("KeyedHeap", "tuples", "limit", "iheap")
    header = ["keys", "n"] + [f"{name} build ÷ fill" for name in names]
    lines = [[kind, _power(n)] + [_keyed_cell(rows, f"build/{kind}/{n}", f"{name} build/fill")
                                  for name in names]
             for kind in KEYED_KINDS for n in KEYED_SIZES]
    return _table(header, lines)


def keyed_monotone(figures, version):
    """The monotone workload: the radix heap beside the keyed heap."""
    rows = figures.entry("keyed", version)["rows"]
    names = ("KeyedHeap", "radix-heap", "tuples", "limit")
    header = ["keys", "n"] + [f"{name} ns" for name in names] + ["KeyedHeap ÷ radix-heap"]
    lines = [[kind, _power(n)] + [_keyed_cell(rows, f"monotone/{kind}/{n}", f"{name} ns", _ns)
                                  for name in names]
             + [_keyed_cell(rows, f"monotone/{kind}/{n}", "KeyedHeap/radix-heap")]
             for kind in KEYED_KINDS for n in KEYED_SIZES]
    return _table(header, lines)


def keyed_memory(figures, version, n):
    """Bytes per entry beside the item, as tracemalloc sees them."""
    rows = figures.entry("keyed", version)["rows"]
    names = ("KeyedHeap", "tuples", "limit")
    lines = [[kind] + [_keyed_cell(rows, f"memory/{kind}/{n}", name, lambda v: f"{v:.0f}")
                       for name in names] for kind in KEYED_KINDS]
    return _table(["keys", *names], lines)


def keyed_tracking(figures, version):
    """What handles cost: KeyedHeap(handles=True)'s time ÷ KeyedHeap's."""
    rows = figures.entry("keyed", version)["rows"]
    header = ["workload", "keys", "n", "KeyedHeap ns", "with handles ns", "÷ without"]
    lines = [[workload, kind, _power(n),
              _keyed_cell(rows, f"{workload}/{kind}/{n}", "KeyedHeap ns", _ns),
              _keyed_cell(rows, f"{workload}/{kind}/{n}", "KeyedHeap+handles ns", _ns),
              _keyed_cell(rows, f"{workload}/{kind}/{n}", "KeyedHeap+handles/KeyedHeap")]
             for workload in ("fill", "drain", "steady") for kind in KEYED_KINDS
             for n in KEYED_SIZES]
    return _table(header, lines)


PATH_VARIANTS = (("lists", "module's list functions, stale entries skipped"),
                 ("keyed_stale", "KeyedHeap, stale entries skipped"),
                 ("keyed_update", "KeyedHeap with update"),
                 ("heapdict", "heapdict"), ("iheap_pqdict", "iheap.PQDict"),
                 ("iheap_indexed", "iheap.IndexedHeap (handles, a list to nodes)"))


def shortest_path(figures, version):
    """Dijkstra per variant: time, ÷ lists, peak queue size, share outside the queue."""
    rows = figures.entry("shortest_path", version)["rows"]
    header = ["queue", "ms per search", "÷ lists", "peak queue size", "share outside the queue"]
    lines = [[label, _keyed_cell(rows, name, "ms", _ns), _keyed_cell(rows, name, "/lists"),
              _keyed_cell(rows, name, "peak", _ns), _keyed_cell(rows, name, "outside")]
             for name, label in PATH_VARIANTS if name in rows]
    return _table(header, lines)


BLOCKS = {"limit-table": limit_table, "limit-parts": limit_parts, "pop-table": pop_table,
          "time-table": time_table, "readme-table": readme_table, "provenance": provenance,
          "time-versions": time_versions, "time-agreement": time_agreement,
          "keyed-table": keyed_table, "keyed-build": keyed_build,
          "keyed-monotone": keyed_monotone, "keyed-memory": keyed_memory,
          "keyed-tracking": keyed_tracking,
          "shortest-path": shortest_path}


def block(figures, marker):
    name, *arguments = marker.split()
    if name not in BLOCKS:
        raise ValueError(f"unknown generated block {name!r}")
    return "\n".join(BLOCKS[name](figures, *arguments)) + "\n"


def render(text, figures):
    text = BLOCK.sub(lambda m: m.group(1) + block(figures, m.group("marker")) + m.group(4), text)
    return FIGURE.sub(lambda m: m.group(1) + figure(figures, m.group("marker")) + m.group(4), text)


def stale_places(old, new):
    """The generated places whose text differs, as (line, marker) pairs."""
    places = []
    for pattern in (BLOCK, FIGURE):
        for before, after in zip(pattern.finditer(old), pattern.finditer(new)):
            if before.group("body") != after.group("body"):
                line = old.count("\n", 0, before.start()) + 1
                places.append((line, before.group(1).strip()))
    return sorted(places)


def _blanked(text, pattern):
    """`text` with every match of `pattern` blanked, newlines kept, so that
    line numbers and columns stay those of the document."""
    return pattern.sub(lambda m: re.sub(r"[^\n]", " ", m.group(0)), text)


def hand_figures(name, text):
    """Measured-looking figures outside generated places, as "file:line: ..." lines."""
    if name in HAND_FIGURES_ALLOWED:
        return []
    for pattern in (BLOCK, FIGURE, FACT, COMMENT):
        text = _blanked(text, pattern)
    found = []
    for number, line in enumerate(text.splitlines(), 1):
        for match in HAND_FIGURE.finditer(line):
            found.append(f"{name}:{number}: {match.group(0)!r} in {line.strip()[:100]!r}")
    return found


def _sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def _recorded_plot(figures, image):
    section, version, plot = PLOTS[image]
    try:
        return figures.entry(section, version)["plots"][plot]
    except KeyError:
        return None


def unknown_plots(name, text):
    """Pictures a document shows that no timed run records (PLOTS)."""
    faults = []
    for match in IMAGE.finditer(text):
        if match.group("path").startswith(("http://", "https://")):
            continue
        image = (ROOT / name).parent.joinpath(match.group("path")).resolve()
        try:
            image = str(image.relative_to(ROOT))
        except ValueError:  # outside the checkout
            image = str(image)
        if image not in PLOTS:
            line = text.count("\n", 0, match.start()) + 1
            faults.append(f"{name}:{line}: {image}: a plot bench/results.json does not record"
                          " (PLOTS in tools/docs/render.py)")
    return faults


def plot_faults(figures):
    """Each recorded plot whose copy in the checkout is not the run's."""
    faults = []
    for image, (section, version, _) in PLOTS.items():
        recorded = _recorded_plot(figures, image)
        if recorded is None:
            faults.append(f"{image}: bench/results.json records no hash for it"
                          f" ({section} {version})")
        elif not (ROOT / image).exists() or _sha256(ROOT / image) != recorded["sha256"]:
            faults.append(f"{image}: not the plot of the run bench/results.json records"
                          f" ({section} {version}, sha256 {recorded['sha256'][:12]},"
                          f" written to {recorded['written_to']})")
    return faults


def copy_plots(figures):
    """--write: brings in each recorded plot whose run's output is still there."""
    for image in PLOTS:
        recorded = _recorded_plot(figures, image)
        if recorded is None:
            continue
        source = ROOT / recorded["written_to"]
        target = ROOT / image
        if target.exists() and _sha256(target) == recorded["sha256"]:
            continue
        if source.exists() and _sha256(source) == recorded["sha256"]:
            shutil.copyfile(source, target)
            print(f"copied {recorded['written_to']} to {image}")
        else:
            print(f"{image}: the recorded plot is not at {recorded['written_to']}"
                  " (run the timed run again)")


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    action = parser.add_mutually_exclusive_group(required=True)
    action.add_argument("--check", action="store_true")
    action.add_argument("--write", action="store_true")
    parser.add_argument("--results", type=Path, default=RESULTS)
    args = parser.parse_args(argv)
    figures = Figures(json.loads(args.results.read_text()))
    if args.write:
        copy_plots(figures)
    stale, by_hand, plots = [], [], plot_faults(figures)
    for name in DOCUMENTS:
        path = ROOT / name
        if not path.exists():
            continue
        old = path.read_text()
        try:
            new = render(old, figures)
        except (KeyError, ValueError) as error:
            raise SystemExit(f"{name}: {error.args[0]}")
        by_hand += hand_figures(name, old)
        plots += unknown_plots(name, old)
        if new == old:
            continue
        if args.write:
            path.write_text(new)
            print(f"rewrote {name}")
        else:
            stale += [f"{name}:{line}: {marker}" for line, marker in stale_places(old, new)]
    for heading, faults in (
            ("figures that differ from bench/results.json (python tools/docs/render.py --write):",
             stale),
            ("figures written by hand (render them from bench/results.json, move them to"
             " docs/history.md with their date, or mark a fixed fact <!--fact-->...<!--/fact-->):",
             by_hand),
            ("plots that are not the ones bench/results.json records:", plots)):
        if faults:
            print(heading, *faults, sep="\n  ")
    return 1 if stale or by_hand or plots else 0


if __name__ == "__main__":
    sys.exit(main())

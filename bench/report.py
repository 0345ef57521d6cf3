"""Turns one run's measurements into bench/out/results.md and a console summary."""

import math
from collections import defaultdict

import environment
from items import ITEM_TYPES
from workloads import BY_NAME, WORKLOADS

KORVEL, GENERIC, FLOOR = "_korvel", "generic", "floor"
CALLS, BOXED, LIMIT = "calls", "boxed", "limit"


def fmt_n(n):
    exponent = round(math.log10(n)) if n > 0 else 0
    return f"10^{exponent}" if 10**exponent == n else str(n)


def fmt_ns(value):
    return f"{value:.1f}" if value < 100 else f"{value:.0f}"


def fmt_ratio(value):
    return f"{value:.2f}" if value < 10 else f"{value:.1f}"


class Document:
    def __init__(self, env, results, counts, contenders, mode):
        self.env = env
        self.counts = counts
        self.mode = mode
        self.contenders = [c.name for c in contenders]
        self.python_level = {c.name for c in contenders if c.python_level}
        # (item, workload, n) -> contender -> median ns/op
        self.table = defaultdict(dict)
        for r in results:
            self.table[(r.item, r.workload, r.n)][r.contender] = r.median
        # The limit of a row: its cheapest call plus the boxed heap's work.
        for row in self.table.values():
            if CALLS in row and BOXED in row:
                row[LIMIT] = row[CALLS] + row[BOXED]

    # -- figures ---------------------------------------------------------

    def _rows(self, item):
        keys = [k for k in self.table if k[0] == item]
        order = {w.name: i for i, w in enumerate(WORKLOADS)}
        return sorted(keys, key=lambda k: (order[k[1]], k[2]))

    def ratio(self, key, top, bottom):
        row = self.table.get(key, {})
        if top in row and bottom in row:
            return row[top] / row[bottom]
        return None

    def price_of_safety(self, key):
        return self.ratio(key, KORVEL, FLOOR)

    def beaten_by(self):
        """Every case where a Python-level contender was faster than _korvel."""
        cases = []
        for key, row in self.table.items():
            if KORVEL not in row:
                continue
            for name, value in row.items():
                if name in self.python_level and value < row[KORVEL]:
                    cases.append((key, name, value / row[KORVEL]))
        return sorted(cases)

    def _largest_n(self, item, workload):
        ns = [k[2] for k in self.table if k[0] == item and k[1] == workload]
        return max(ns) if ns else None

    # -- markdown --------------------------------------------------------

    def markdown(self):
        parts = [self._header(), self._beaten(), self._limit_table(), self._all_ratios(),
                 self._safety_summary()]
        parts += [self._item_table(item) for item in ITEM_TYPES if self._rows(item.name)]
        parts += [self._counts_table(), self._notes()]
        return "\n\n".join(p for p in parts if p) + "\n"

    def _header(self):
        e = self.env
        return "\n".join([
            "# _korvel benchmark results",
            "",
            f"- Mode: {e['mode']}, {e['date']}, {e['elapsed_s']} s in all",
            f"- Machine: {e['cpu_model']}, {e['cpu_count']} CPUs"
            f" ({e['cores_per_socket']} cores per socket, {e['threads_per_core']} thread(s)"
            f" per core), {environment.usable_cpus(e)}; {e['platform']}; run single-threaded",
            f"- Interpreter: {e['implementation']} {e['python']} ({e['executable']})",
            f"- _korvel {e['korvel_version']} from {e['korvel_file']}; checkout"
            f" {e['git_commit'] or '?'}; floor built with {e['compiler']}",
            f"- Built by this run: generic {e.get('generic_file', '?')}; floor"
            f" {e.get('floor_file', '?')}",
            "",
            "Times are medians of per-operation wall time (ns) over repeated runs, each on"
            " freshly prepared input with the garbage collector off. A ratio `×r` beside a"
            " contender is its time divided by _korvel's in the same row: above 1 it is"
            " slower than _korvel. `generic` is the same module built with"
            " KORVEL_GENERIC_COMPARE=ON, every comparison on the generic guarded path;"
            " `floor` is the unguarded std::push_heap/pop_heap/make_heap floor."
            " `_korvel ÷ generic` is what the native less-than of exact built-in items"
            " saves, `generic ÷ floor` the price of safety without it, and"
            " `_korvel ÷ floor` the two together.",
        ])

    def _beaten(self):
        lines = ["## Against the Python-level contenders", ""]
        beaten = self.beaten_by()
        lines += ["Faster than every Python-level contender (pyheap, SortedList, bisect,"
                  " list.sort) at every n: " + ("yes." if not beaten else
                                                 f"no, in {len(beaten)} case(s):")]
        if beaten:
            grouped = defaultdict(list)
            for (item, workload, n), name, ratio in beaten:
                grouped[(name, workload)].append(f"{item} {fmt_n(n)} ({fmt_ratio(ratio)})")
            lines += ["", "| faster contender | workload | where (its time ÷ _korvel's) |",
                      "|---|---|---|"]
            for (name, workload), where in sorted(grouped.items()):
                lines.append(f"| {name} | {workload} | {', '.join(where)} |")
        return "\n".join(lines)

    def _limit_table(self):
        """_korvel ÷ limit for every workload, item type and n that has a limit."""
        items = [i for i in ITEM_TYPES if self._rows(i.name)]
        sizes = sorted({k[2] for k in self.table})
        lines = ["## _korvel ÷ limit and _korvel ÷ floor, in time", "",
                 "The limit of a row is `calls` + `boxed`: the interpreter's cheapest call"
                 " standing for the operation (list.pop, list.append, or a do-nothing C"
                 " function, driven as _korvel is), plus libstdc++'s heap algorithm over"
                 " boxed int64 ranks of the same items (bench/floor/limit.cpp). Cells:"
                 " `_korvel ÷ limit` / `_korvel ÷ floor`.", "",
                 "| workload | n | " + " | ".join(i.name for i in items) + " |",
                 "|---|---|" + "---|" * len(items)]
        for workload in WORKLOADS:
            for n in sizes:
                cells = []
                for item in items:
                    key = (item.name, workload.name, n)
                    limit = self.ratio(key, KORVEL, LIMIT)
                    floor = self.price_of_safety(key)
                    cells.append("–" if limit is None else
                                 f"{fmt_ratio(limit)} / "
                                 f"{'–' if floor is None else fmt_ratio(floor)}")
                if any(c != "–" for c in cells):
                    lines.append(f"| {workload.name} | {fmt_n(n)} | " + " | ".join(cells) + " |")
        return "\n".join(lines) if len(lines) > 6 else ""

    def _all_ratios(self):
        """_korvel ÷ floor and _korvel ÷ generic for every workload, item and n."""
        items = [i for i in ITEM_TYPES if self._rows(i.name)]
        sizes = sorted({k[2] for k in self.table})
        lines = ["## _korvel ÷ floor and _korvel ÷ generic, every row", "",
                 "Cells: `_korvel ÷ floor` / `_korvel ÷ generic`.", "",
                 "| workload | n | " + " | ".join(i.name for i in items) + " |",
                 "|---|---|" + "---|" * len(items)]
        for workload in WORKLOADS:
            for n in sizes:
                cells = []
                for item in items:
                    key = (item.name, workload.name, n)
                    floor, generic = self.price_of_safety(key), self.ratio(key, KORVEL, GENERIC)
                    cells.append("–" if floor is None and generic is None else
                                 " / ".join("–" if r is None else fmt_ratio(r)
                                            for r in (floor, generic)))
                if any(c != "–" for c in cells):
                    lines.append(f"| {workload.name} | {fmt_n(n)} | " + " | ".join(cells) + " |")
        return "\n".join(lines)

    def _safety_summary(self):
        items = [i for i in ITEM_TYPES if self._rows(i.name)]
        lines = ["## Price of safety at the largest n of each row", "",
                 "Cells: `_korvel ÷ floor` / `generic ÷ floor` (n).", "",
                 "| workload | " + " | ".join(i.name for i in items) + " |",
                 "|---|" + "---|" * len(items)]
        for workload in WORKLOADS:
            cells = []
            for item in items:
                n = self._largest_n(item.name, workload.name)
                key = (item.name, workload.name, n)
                ratio = self.price_of_safety(key) if n else None
                plain = self.ratio(key, GENERIC, FLOOR) if n else None
                cells.append("–" if ratio is None else
                             f"{fmt_ratio(ratio)} / {'–' if plain is None else fmt_ratio(plain)}"
                             f" ({fmt_n(n)})")
            if any(c != "–" for c in cells):
                lines.append(f"| {workload.name} | " + " | ".join(cells) + " |")
        return "\n".join(lines)

    def _item_table(self, item):
        others = [c for c in self.contenders if c not in (KORVEL, GENERIC, FLOOR, CALLS, BOXED)]
        head = ["workload", "n", "unit", KORVEL, GENERIC, FLOOR, LIMIT, "_korvel ÷ limit",
                "_korvel ÷ floor", "_korvel ÷ generic", "generic ÷ floor"] + others
        lines = [f"## {item.label}", "", "| " + " | ".join(head) + " |",
                 "|" + "---|" * len(head)]
        for key in self._rows(item.name):
            row = self.table[key]
            korvel = row.get(KORVEL)
            safety = self.price_of_safety(key)
            cells = [key[1], fmt_n(key[2]), "ns/" + BY_NAME[key[1]].unit]
            cells += [fmt_ns(row[name]) if name in row else "–"
                      for name in (KORVEL, GENERIC, FLOOR, LIMIT)]
            limit = self.ratio(key, KORVEL, LIMIT)
            cells.append(f"**{fmt_ratio(limit)}**" if limit else "–")
            cells.append(f"**{fmt_ratio(safety)}**" if safety else "–")
            for top, bottom in ((KORVEL, GENERIC), (GENERIC, FLOOR)):
                ratio = self.ratio(key, top, bottom)
                cells.append("–" if ratio is None else fmt_ratio(ratio))
            for name in others:
                if name not in row:
                    cells.append("–")
                elif korvel:
                    cells.append(f"{fmt_ns(row[name])} (×{fmt_ratio(row[name] / korvel)})")
                else:
                    cells.append(fmt_ns(row[name]))
            lines.append("| " + " | ".join(cells) + " |")
        return "\n".join(lines)

    def _counts_table(self):
        if not self.counts:
            return ""
        by_key = defaultdict(dict)
        reference = {}
        for c in self.counts:
            by_key[(c.workload, c.n)][c.contender] = c.per_op
            reference[(c.workload, c.n)] = (c.reference_name, c.reference)
        names = [KORVEL, FLOOR, "pyheap"]
        lines = ["## Comparisons per operation", "",
                 "Counted by items whose `__lt__` counts its calls (int keys). Heapify"
                 " rows give comparisons per item, the total divided by n; the other rows"
                 " per push, pop, replace, scheduler step or stream item.", "",
                 "| workload | n | " + " | ".join(names) + " | beside |", "|---|---|" +
                 "---|" * (len(names) + 1)]
        order = {w.name: i for i, w in enumerate(WORKLOADS)}
        for key in sorted(by_key, key=lambda k: (order[k[0]], k[1])):
            row = by_key[key]
            ref_name, ref = reference[key]
            beside = f"n = {fmt_n(key[1])}" if ref_name == "total / n" else \
                f"{ref_name} = {ref:.2f}"
            cells = [f"{row[c]:.3f}" if c in row else "–" for c in names]
            lines.append(f"| {key[0]} | {fmt_n(key[1])} | " + " | ".join(cells) +
                         f" | {beside} |")
        return "\n".join(lines)

    def _samples(self):
        by_count = defaultdict(list)
        for n, count in self.mode.repeats_by_n().items():
            by_count[count].append(fmt_n(n))
        return "; ".join(f"{count} per row at n = {', '.join(ns)}"
                         for count, ns in by_count.items())

    def _notes(self):
        return "\n".join([
            "## Reductions and notes", "",
            "- n = 10^7 only for exact ints and floats, and only for push, pop and the"
            " heapify workloads; tuples and strings stop at 10^6, and the class with a"
            " Python-level __lt__ at 10^5 (its comparisons dominate every contender's time"
            " there already). Samples: " + self._samples() + ".",
            "- pyheap and SortedList stop at 10^6 (one pure-Python pop-all of 10^7 items"
            " takes about a minute); bisect + list.pop(0) stops at 10^4 (quadratic), but"
            " runs every top-k stream, whose list holds only k items. Comparison counts of"
            " pyheap stop at 10^4, where they equal _korvel's.",
            "- Strings have no scheduler row: there is no natural later event for a string.",
            "- Top-k rows stream n items (n - k operations) through a k-item heap.",
            "- generic is built by the run from the checkout's sources (bench/out/build/),"
            " like the floor; neither is installed. The floor is compiled and linked with"
            " the module's optimisation and link flags (bench/floor/CMakeLists.txt).",
            "- floor+slice is the floor with the last slot removed by PyList_SetSlice, as"
            " _korvel must; floor drops it by shrinking the size field. Only pops differ;"
            " it stops at 10^6.",
            "- The contenders of a row are timed in turns, one sample each per round, so a"
            " change in the machine's load falls on all of them alike.",
            "- list.sort answers heapify (a sorted list is a heap), heapsort and top-k"
            " (sort, keep the last k); it is not a priority queue and has no other rows.",
        ])

    # -- console -----------------------------------------------------------

    def console_summary(self):
        lines = ["", "_korvel ÷ limit, _korvel ÷ floor, _korvel ÷ generic, generic ÷ floor:"]
        for item in ITEM_TYPES:
            for key in self._rows(item.name):
                ratios = [self.ratio(key, *pair) for pair in
                          ((KORVEL, LIMIT), (KORVEL, FLOOR), (KORVEL, GENERIC), (GENERIC, FLOOR))]
                if any(r is not None for r in ratios):
                    lines.append(f"  {key[0]:<8} {key[1]:<22} n={fmt_n(key[2]):<6}" + "".join(
                        "      –" if r is None else f" {r:6.2f}" for r in ratios))
        beaten = self.beaten_by()
        lines.append(f"cases where a Python-level contender beat _korvel: {len(beaten)}")
        for (item, workload, n), name, ratio in beaten:
            lines.append(f"  {item} {workload} n={fmt_n(n)}: {name} at {ratio:.2f}x")
        return "\n".join(lines)

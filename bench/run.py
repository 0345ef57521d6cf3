"""Benchmarks the installed _korvel against its contenders; see --help.

The contenders include builds the run makes itself (bench/floor_build.py):
"generic", the module's own sources with every comparison on the generic
guarded path; "floor", an unguarded std-heap baseline; and the two parts of
the limit, "calls" (the interpreter's cheapest call standing for each
operation) and "boxed" (a C++ heap over boxed int64 keys), whose sum is the
reference cost of an operation: what the interpreter's call and the plainest
heap over the same pointers spend, which the module can beat.

    python bench/run.py --quick   # every workload and contender at small n
    python bench/run.py --full    # n up to 10**6 / 10**7

Every figure is a ratio against another contender measured in the same run.
Results go to bench/out/: results.md, results.json and one PNG per item type.
Nothing here asserts a timing; the run fails only if a contender computes a
wrong result or something crashes.
"""

import argparse
import hashlib
import json
import sys
import time
from dataclasses import asdict, dataclass, replace
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import comparisons  # noqa: E402
import contenders as rivals  # noqa: E402
import environment  # noqa: E402
import machine_load  # noqa: E402
import pyheap  # noqa: E402
from floor_build import build_floor, build_generic, build_limit  # noqa: E402
from harness import plan_measurement, time_round_robin, verify  # noqa: E402
from items import ITEM_TYPES, QUICK_SIZES  # noqa: E402
from workloads import SIZED, STREAMING, Inputs, applies  # noqa: E402

VERIFY_MAX_N = 10**4


@dataclass(frozen=True)
class Mode:
    name: str
    target_ops: int  # operations per timed sample, batching copies at small n
    stream: int  # top-k stream length
    count_sizes: tuple
    count_stream: int
    pyheap_max_n: int  # pure-Python contenders' largest n (see below)
    quick: bool
    fixed_sizes: tuple = ()

    def sizes(self, item):
        if self.fixed_sizes:
            return self.fixed_sizes
        return QUICK_SIZES if self.quick else item.sizes_full

    def repeats(self, n):
        if self.quick:
            return 3
        return 7 if n <= 10**4 else 3

    def repeats_by_n(self):
        """n -> samples per row, for every n of the mode (the report's note)."""
        sizes = sorted({n for item in ITEM_TYPES for n in self.sizes(item)})
        return {n: self.repeats(n) for n in sizes}

    def runs(self, workload, n):
        return n < HUGE_N or workload.name in HUGE_N_WORKLOADS


QUICK = Mode("quick", 2_000, 10**4, (10**2, 10**3), 10**4, 10**3, True)
# At 10**7 one pure-Python pop-all takes about a minute per sample; the
# pure-Python heap and SortedList stop at 10**6, where the gap is already
# measured, and only the push, pop and heapify workloads go on to 10**7,
# comparing _korvel with the floor and list.sort().
FULL = Mode("full", 100_000, 10**6, (10**2, 10**4, 10**6), 10**5, 10**6, False)
HUGE_N = 10**7
HUGE_N_WORKLOADS = {"push", "pop", "heapify_random", "heapify_sorted", "heapify_reversed",
                    "heapify_max"}


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--quick", action="store_true", help="small n, for CI (default)")
    which.add_argument("--full", action="store_true", help="the full measurement")
    parser.add_argument("--out", type=Path, default=BENCH_DIR / "out")
    parser.add_argument("--items", help="comma-separated item types (default: all)")
    parser.add_argument("--workloads", help="comma-separated workload names (default: all)")
    parser.add_argument("--sizes", help="comma-separated n, overriding the mode's sizes")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--no-counts", action="store_true")
    parser.add_argument("--no-plots", action="store_true")
    parser.add_argument("--write-results", action="store_true",
                        help="store the n = 10**4 rows in bench/results.json (the documents'"
                        " time figures)")
    parser.add_argument("--results-section", default="time",
                        help="the section of bench/results.json that --write-results fills:"
                        " time (the documents' figures), or time_repeat for a second run"
                        " that the documents set beside the first")
    machine_load.add_argument(parser)
    return parser.parse_args(argv)


def select(names, available):
    if not names:
        return list(available)
    wanted = set(names.split(","))
    unknown = wanted - {a.name for a in available}
    if unknown:
        raise SystemExit(f"unknown: {', '.join(sorted(unknown))}")
    return [a for a in available if a.name in wanted]


def make_contenders(korvel, generic, floor, limit, mode):
    from sortedcontainers import SortedList

    korvel_fns = rivals.korvel_functions(korvel)
    return [
        rivals.HeapFunctions("_korvel", korvel_fns, python_level=False),
        rivals.HeapFunctions("generic", rivals.korvel_functions(generic), python_level=False),
        rivals.HeapFunctions("floor", rivals.floor_functions(floor), python_level=False),
        rivals.CallFloor(limit),
        rivals.BoxedHeap(limit),
        rivals.FloorBySlice("floor+slice", rivals.floor_functions(floor, True), False,
                            max_n=mode.pyheap_max_n),
        rivals.HeapFunctions("pyheap", rivals.pyheap_functions(pyheap), True,
                             max_n=mode.pyheap_max_n),
        rivals.SortedListQueue(SortedList, max_n=mode.pyheap_max_n),
        rivals.BisectQueue(),
        rivals.ListSort(),
    ], korvel_fns


def log(message):
    print(message, flush=True)


def run_case(contenders, workload, inputs, verify_inputs, mode, results):
    pending = []
    for contender in contenders:
        if verify_inputs is not None and contender.verified:
            verify(contender, workload, verify_inputs)
        planned = plan_measurement(contender, workload, inputs, mode.target_ops)
        if planned is not None:
            pending.append(planned)
    for measured in time_round_robin(pending, mode.repeats(inputs.n)):
        results.append(measured)
        log(f"  {workload.name:<22} n={inputs.n:<9} {measured.contender:<12}"
            f" {measured.median:10.1f} ns/{workload.unit}")


def run_timings(contenders, items, workloads, mode, seed, arrange):
    results = []
    sized = [w for w in workloads if not w.streaming]
    streaming = [w for w in workloads if w.streaming]

    def inputs_for(item, n):
        return Inputs(item, n, seed, heapify=arrange.heapify, heapify_max=arrange.heapify_max)

    for item in items:
        log(f"{item.label}:")
        for n in mode.sizes(item):
            inputs = inputs_for(item, n)
            for workload in sized:
                if applies(workload, item) and mode.runs(workload, n):
                    check = inputs if n <= VERIFY_MAX_N else None
                    run_case(contenders, workload, inputs, check, mode, results)
        if streaming:
            inputs = inputs_for(item, mode.stream)
            small = inputs if mode.stream <= VERIFY_MAX_N else inputs_for(item, VERIFY_MAX_N)
            for workload in streaming:
                run_case(contenders, workload, inputs, small, mode, results)
    return results


def main(argv=None):
    args = parse_arguments(argv)
    mode = FULL if args.full else QUICK
    if args.sizes:
        mode = replace(mode, fixed_sizes=tuple(int(float(s)) for s in args.sizes.split(",")))
    args.out.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()
    watch = machine_load.start(args.write_results, args.allow_loaded, log)

    import _korvel

    env = environment.describe(_korvel)
    log(environment.summary(env))
    floor = build_floor(args.out, log)
    generic = build_generic(args.out, log)
    env["generic_file"] = generic.__file__
    env["floor_file"] = floor.__file__
    limit = build_limit(args.out, log)
    contenders, korvel_fns = make_contenders(_korvel, generic, floor, limit, mode)
    items = select(args.items, ITEM_TYPES)
    workloads = select(args.workloads, SIZED + STREAMING)

    results = run_timings(contenders, items, workloads, mode, args.seed, korvel_fns)

    counts = []
    if not args.no_counts:
        log("comparison counts:")
        counting = [c for c in contenders if c.name in ("_korvel", "floor", "pyheap")]
        counts = comparisons.count_all(counting, workloads, mode.count_sizes,
                                       mode.count_stream, args.seed, korvel_fns, log,
                                       pure_python_max_n=VERIFY_MAX_N)
    env["elapsed_s"] = round(time.monotonic() - started, 1)
    env["mode"] = mode.name
    env["load"] = machine_load.record(watch, args.allow_loaded)

    import report

    document = report.Document(env, results, counts, contenders, mode)
    (args.out / "results.json").write_text(json.dumps({
        "environment": env,
        "timings": [asdict(r) for r in results],
        "comparisons": [asdict(c) for c in counts],
    }, indent=1))
    (args.out / "results.md").write_text(document.markdown())
    log(document.console_summary())
    written = []
    if not args.no_plots:
        import plots

        written = plots.write_all(results, contenders, args.out)
        for path in written:
            log(f"plot: {path}")
    log(f"results: {args.out / 'results.md'} ({env['elapsed_s']} s)")
    log(machine_load.describe(env["load"]))
    if args.write_results:
        machine_load.refuse_if_loaded(env["load"], "bench/results.json")
        log(f"figures: {write_results(results, env, argv, mode, args.results_section, written)}")


RESULT_N = 10**4


def time_figures(results):
    """Per (workload, item) at n = 10**4: _korvel's median time and its
    ratios to the contenders the documents set it against."""
    medians = {}
    for r in results:
        if r.n == RESULT_N:
            medians.setdefault(f"{r.workload}/{r.item}", {})[r.contender] = r.median
    rows = {}
    for row, got in sorted(medians.items()):
        korvel = got.get("_korvel")
        if korvel is None:
            continue
        figures = {"_korvel ns": round(korvel, 1)}
        for other in ("floor", "generic"):
            if other in got:
                figures[f"_korvel/{other}"] = round(korvel / got[other], 3)
        if "calls" in got and "boxed" in got:
            figures["_korvel/limit"] = round(korvel / (got["calls"] + got["boxed"]), 3)
        if "pyheap" in got:
            figures["pyheap/_korvel"] = round(got["pyheap"] / korvel, 2)
        rows[row] = figures
    return rows


def plot_records(paths):
    """Each plot's hash, so that the documents' check knows a copy of it."""
    records = {}
    for path in map(Path, paths):
        path = path.resolve()
        try:
            where = str(path.relative_to(BENCH_DIR.parent))
        except ValueError:  # written outside the checkout
            where = str(path)
        records[path.name] = {"sha256": hashlib.sha256(path.read_bytes()).hexdigest(),
                              "written_to": where}
    return records


def write_results(results, env, argv, mode, section, plot_paths):
    import results_file

    rows = time_figures(results)
    if not rows:
        raise SystemExit(f"--write-results needs n = {RESULT_N} among the sizes")
    command = " ".join(["bench/run.py"] + list(sys.argv[1:] if argv is None else argv))
    entry = dict(results_file.provenance(BENCH_DIR.parent, command),
                 machine=f"{env['cpu_model']}, {environment.usable_cpus(env)}",
                 load=env["load"], samples_per_row=mode.repeats(RESULT_N), rows=rows,
                 plots=plot_records(plot_paths))
    return results_file.store(section, entry)


if __name__ == "__main__":
    main()

"""The benchmark's rows timed by pyperf instead of bench/harness.py, to set
the spread of _korvel ÷ floor over repeated runs of each side by side.

    python bench/pyperf_rows.py -o rows.json [--rows int:pop,str:push] [pyperf options]
    python bench/pyperf_rows.py spread DIR   # DIR: harness-<k>/results.json, pyperf-<k>.json

Each row is the same Plan that bench/run.py times (contenders.py), with the
same batching (100,000 operations per sample at n = 10**4) and fresh state
for every loop, prepared outside the timed part; the garbage collector is
off while a loop runs, as in the harness. pyperf runs each (row, contender)
as a benchmark of its own in its worker processes.
"""

import gc
import sys
from pathlib import Path
from time import perf_counter

import pyperf

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import contenders as rivals  # noqa: E402
from floor_build import build_floor  # noqa: E402
from items import ITEM_TYPES  # noqa: E402
from workloads import BY_NAME, Inputs, discard, operations  # noqa: E402

TARGET_OPS = 100_000
N = 10**4
SEED = 20240611
ROWS = "int:pop,int:push,int:heapify_random,int:replace,str:pop,str:push"


def time_function(plan):
    def timed(loops):
        total = 0.0
        for _ in range(loops):
            state = plan.prepare()
            gc.collect()
            gc.disable()
            start = perf_counter()
            plan.run(state)
            total += perf_counter() - start
            gc.enable()
        return total
    return timed


def spread(directory):
    """_korvel ÷ floor per row and round, from both tools, and its spread."""
    import json
    import statistics

    ratios = {}  # (tool, row) -> [ratio per round]
    for path in sorted(Path(directory).glob("harness-*/results.json")):
        medians = {(t["item"], t["workload"], t["contender"]): statistics.median(t["ns_per_op"])
                   for t in json.loads(path.read_text())["timings"] if t["n"] == N}
        for (item, workload, contender), value in medians.items():
            if contender == "_korvel" and (item, workload, "floor") in medians:
                ratios.setdefault(("harness", f"{item}:{workload}"), []).append(
                    value / medians[(item, workload, "floor")])
    for path in sorted(Path(directory).glob("pyperf-*.json")):
        suite = pyperf.BenchmarkSuite.load(str(path))
        medians = {b.get_name(): b.median() for b in suite.get_benchmarks()}
        for name, value in medians.items():
            row, _, contender = name.rpartition(":")
            if contender == "_korvel" and f"{row}:floor" in medians:
                ratios.setdefault(("pyperf", row), []).append(value / medians[f"{row}:floor"])
    rows = sorted({row for tool, row in ratios if ("pyperf", row) in ratios
                   and ("harness", row) in ratios})
    print("| row | tool | rounds | _korvel ÷ floor per round | max − min | CV | MAD |")
    print("|---|---|---|---|---|---|---|")
    cvs = {"harness": [], "pyperf": []}
    mads = {"harness": [], "pyperf": []}
    for row in rows:
        for tool in ("harness", "pyperf"):
            values = ratios[(tool, row)]
            cv = statistics.stdev(values) / statistics.mean(values) if len(values) > 1 else 0
            # The median absolute deviation, relative to the median: what one
            # round's outlier cannot move.
            middle = statistics.median(values)
            mad = statistics.median(abs(v - middle) for v in values) / middle
            cvs[tool].append(cv)
            mads[tool].append(mad)
            print(f"| {row} | {tool} | {len(values)} | {' '.join(f'{v:.3f}' for v in values)} |"
                  f" {max(values) - min(values):.3f} | {100 * cv:.1f}% | {100 * mad:.1f}% |")
    for tool, values in cvs.items():
        if values:
            print(f"{tool}: mean CV {100 * statistics.mean(values):.1f}%,"
                  f" largest {100 * max(values):.1f}%; mean MAD"
                  f" {100 * statistics.mean(mads[tool]):.1f}%")


def main():
    if sys.argv[1:2] == ["spread"]:
        return spread(sys.argv[2])
    # pyperf's workers get the main process's options only if told to.
    runner = pyperf.Runner(add_cmdline_args=lambda command, args: command.extend(
        ("--rows", args.rows)))
    runner.argparser.add_argument("--rows", default=ROWS)
    args = runner.parse_args()
    import _korvel

    floor = build_floor(BENCH_DIR / "out", lambda message: None)
    korvel_fns = rivals.korvel_functions(_korvel)
    contenders = [rivals.HeapFunctions("_korvel", korvel_fns, False),
                  rivals.HeapFunctions("floor", rivals.floor_functions(floor), False)]
    items = {item.name: item for item in ITEM_TYPES}
    for row in args.rows.split(","):
        item, workload = row.split(":")
        ops = operations(BY_NAME[workload], N)
        copies = max(1, TARGET_OPS // ops)
        inputs = Inputs(items[item], N, SEED, heapify=korvel_fns.heapify,
                        heapify_max=korvel_fns.heapify_max).with_drain(discard, copies)
        for contender in contenders:
            plan = contender.plan(BY_NAME[workload], inputs)
            runner.bench_time_func(f"{item}:{workload}:{contender.name}", time_function(plan),
                                   inner_loops=ops * copies)


if __name__ == "__main__":
    main()

"""Instructions per operation under callgrind: _korvel against its limit and
its floor, for every workload and item type asked for.

    python bench/instructions.py                      # n = 10**4, the main rows
    python bench/instructions.py --items int --workloads pop,push --jobs 8
    python bench/instructions.py --workloads all --items all

Each (item type, workload, contender) runs in its own process under
`valgrind --tool=callgrind`, counting only inside one call of the limit
module's `counted`, which runs the workload's timed part exactly as
bench/run.py times it (the same Plan, from contenders.py): inputs, copies
and heap arrangement are made before, uncounted. Counts repeat to the
instruction for the same build and inputs, whatever else the machine does.

Contenders: "_korvel", the checkout's sources built with the default
options (bench/out/build, symbols kept; --source names another tree);
"floor", the unguarded std-heap floor; and the limit's two parts, "calls"
(list.pop, list.append or a do-nothing C function, driven as _korvel is)
and "boxed" (libstdc++'s heap algorithm over boxed int64 ranks of the same
items), whose sum is the limit.

Writes the table to bench/out/instructions/summary.md and prints it.
"""

import argparse
import concurrent.futures
import os
import shutil
import subprocess
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import contenders as rivals  # noqa: E402
from floor_build import build_floor, build_native, generic_build  # noqa: E402
from items import ITEM_TYPES  # noqa: E402
from workloads import BY_NAME, Inputs, operations  # noqa: E402

ITEMS = {item.name: item for item in ITEM_TYPES}
DEFAULT_WORKLOADS = ("pop", "push", "replace", "heapify_random", "heapsort")
DEFAULT_ITEMS = ("int", "float", "tuple", "str")
CONTENDERS = ("_korvel", "floor", "calls", "boxed")
LIMIT_PARTS = ("calls", "boxed")


def _contender(name, korvel, floor, limit):
    if name == "_korvel":
        return rivals.HeapFunctions(name, rivals.korvel_functions(korvel), False)
    if name == "floor":
        return rivals.HeapFunctions(name, rivals.floor_functions(floor), False)
    if name == "calls":
        return rivals.CallFloor(limit)
    return rivals.BoxedHeap(limit)


def child(item, workload, contender, n, seed, korvel_path, lib_dir):
    """Runs in the measured process: prepares the plan, then counts its run."""
    sys.path.insert(0, lib_dir)
    import _heap_limit
    import _stdheap_floor

    korvel = generic_build.load(korvel_path)
    arrange = rivals.korvel_functions(korvel)
    inputs = Inputs(ITEMS[item], n, seed, heapify=arrange.heapify,
                    heapify_max=arrange.heapify_max)
    plan = _contender(contender, korvel, _stdheap_floor, _heap_limit).plan(
        BY_NAME[workload], inputs)
    state = plan.prepare()
    _heap_limit.counted(plan.run, state)
    # Everything removed stays alive in `inputs` until here: no deallocation
    # of items is counted.
    return inputs, state


def _total_instructions(out_file):
    for line in out_file.read_text().splitlines():
        if line.startswith(("totals:", "summary:")):
            return int(line.split()[1])
    raise RuntimeError(f"no totals in {out_file}")


def measure(run, n, seed, paths, out_dir):
    item, workload, contender = run
    out_file = out_dir / f"callgrind.out.{item}.{workload}.{contender}"
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no",
               "--toggle-collect=korvel_bench_counted", f"--callgrind-out-file={out_file}",
               sys.executable, str(Path(__file__).resolve()), "--child", item, workload,
               contender, str(n), str(seed), paths["korvel"], paths["lib"]]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=dict(os.environ, PYTHONHASHSEED="0"))
    if done.returncode != 0:
        raise RuntimeError(f"{item}/{workload}/{contender} failed:\n{done.stdout[-3000:]}")
    return _total_instructions(out_file) / operations(BY_NAME[workload], n)


def _names(text, known, default):
    if text == "all":
        return list(known)
    names = text.split(",") if text else list(default)
    unknown = set(names) - set(known)
    if unknown:
        raise SystemExit(f"unknown: {', '.join(sorted(unknown))}")
    return names


def table(per_op, items, workloads, n):
    """The markdown table: one row per (workload, item type)."""
    lines = [f"| workload | item | _korvel | floor | calls | boxed | limit |"
             f" _korvel ÷ limit | _korvel ÷ floor |", "|---|---|---|---|---|---|---|---|---|"]
    for workload in workloads:
        for item in items:
            got = {c: per_op.get((item, workload, c)) for c in CONTENDERS}
            if got["_korvel"] is None:
                continue
            cells = [f"{got[c]:.0f}" if got[c] is not None else "–" for c in CONTENDERS]
            limit = None if None in (got["calls"], got["boxed"]) else got["calls"] + got["boxed"]
            cells.append("–" if limit is None else f"{limit:.0f}")
            cells.append("–" if limit is None else f"{got['_korvel'] / limit:.2f}")
            cells.append("–" if got["floor"] is None else f"{got['_korvel'] / got['floor']:.2f}")
            lines.append(f"| {workload} | {item} | " + " | ".join(cells) + " |")
    return lines


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10**4)
    parser.add_argument("--items", help="comma-separated, or all (default: "
                        + ",".join(DEFAULT_ITEMS) + ")")
    parser.add_argument("--workloads", help="comma-separated, or all (default: "
                        + ",".join(DEFAULT_WORKLOADS) + ")")
    parser.add_argument("--contenders", help="comma-separated (default: all four)")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                        help="valgrind processes at once")
    parser.add_argument("--source", type=Path, default=BENCH_DIR.parent,
                        help="the source tree whose _korvel is measured")
    parser.add_argument("--out", type=Path, default=BENCH_DIR / "out")
    parser.add_argument("--child", nargs=7, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        item, workload, contender, n, seed, korvel_path, lib_dir = args.child
        child(item, workload, contender, int(n), int(seed), korvel_path, lib_dir)
        return
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind not found (apt-get install valgrind)")
    items = _names(args.items, ITEMS, DEFAULT_ITEMS)
    workloads = _names(args.workloads, rivals.LIMIT_WORKLOADS, DEFAULT_WORKLOADS)
    contenders = _names(args.contenders, CONTENDERS, CONTENDERS)
    quiet = lambda message: None  # noqa: E731
    floor = build_floor(args.out, quiet)
    paths = {"korvel": build_native(args.out, quiet, source=args.source).__file__,
             "lib": str(Path(floor.__file__).parent)}
    out_dir = args.out / "instructions"
    out_dir.mkdir(parents=True, exist_ok=True)
    runs = [(item, workload, c) for workload in workloads for item in items
            for c in contenders]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {run: pool.submit(measure, run, args.n, args.seed, paths, out_dir)
                   for run in runs}
        per_op = {run: future.result() for run, future in futures.items()}
    lines = [f"# Instructions per operation under callgrind, n = {args.n:,}", "",
             f"Python {sys.version.split()[0]} ({sys.executable}); _korvel built from"
             f" {args.source.resolve()}. Heapify and heapsort rows per item; the limit is"
             " calls + boxed.", ""] + table(per_op, items, workloads, args.n)
    (out_dir / "summary.md").write_text("\n".join(lines) + "\n")
    print("\n".join(lines))


if __name__ == "__main__":
    main()

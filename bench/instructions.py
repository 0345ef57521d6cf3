"""Instructions per operation under callgrind: _korvel against its limit, its
floor and its generic build, for every workload and item type asked for.

    python bench/instructions.py                      # n = 10**4, the main rows
    python bench/instructions.py --items int --workloads pop,push --jobs 8
    python bench/instructions.py --workloads pop --items all --contenders _korvel,generic,floor --top 10
    python bench/instructions.py --write-results      # the figures the documents quote

Each (item type, workload, contender) runs in its own process under
`valgrind --tool=callgrind`, counting only inside one call of the limit
module's `counted`, which runs the workload's timed part exactly as
bench/run.py times it (the same Plan, from contenders.py): inputs, copies
and heap arrangement are made before, uncounted. A pop-all, for instance, is
`deque(map(heappop, repeat(heap, n)), maxlen=0)`, driving loop included.
Counts repeat to the instruction for the same build and inputs, whatever
else the machine does.

Contenders: "_korvel", the checkout's sources built with the default
options (bench/out/build, symbols kept; --source names another tree);
"generic", the same sources with KORVEL_GENERIC_COMPARE=ON (every pair on
the guarded rich comparison); "floor", the unguarded std-heap floor; and the
limit's two parts, "calls" (list.pop, list.append or a do-nothing C
function, driven as _korvel is) and "boxed" (libstdc++'s heap algorithm over
boxed int64 ranks of the same items), whose sum is the limit.

Writes the table to bench/out/instructions/<interpreter>/summary.md and prints it; --top N
adds each run's N costliest functions (instructions in the function itself).
--write-results measures the fixed set of rows the documents quote
(RESULT_ROWS below) and stores them in bench/results.json under this
interpreter's version, with the commit they were measured on; then
`python tools/docs/render.py --write` puts them into the documents.
"""

import argparse
import concurrent.futures
import os
import re
import shutil
import subprocess
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import contenders as rivals  # noqa: E402
import items as bench_items  # noqa: E402
import results_file  # noqa: E402
from floor_build import build_floor, build_generic, build_native, generic_build  # noqa: E402
from workloads import BY_NAME, Inputs, operations  # noqa: E402

class IntSub(int):
    """An int subclass that changes nothing: its pairs take the rich comparison."""

    __slots__ = ()


def _int_subclass(rng, n):
    return [IntSub(x) for x in bench_items._ints(rng, n)]


def _wide_ints(rng, n):
    # Two or three 30-bit digits: exact ints beyond one digit.
    return [(1 << 30) + rng.getrandbits(60) for _ in range(n)]


# Two item types of this driver's own, beside the benchmark's: they show
# what the native order costs the items it hands on, or reads the long way.
EXTRA_ITEMS = (
    bench_items.ItemType("intsub", "int subclass", _int_subclass, None, None, ()),
    bench_items.ItemType("wideint", "int beyond one digit", _wide_ints, None, None, ()),
)
ITEMS = {item.name: item for item in bench_items.ITEM_TYPES + EXTRA_ITEMS}
DEFAULT_WORKLOADS = ("pop", "push", "replace", "heapify_random", "heapsort")
DEFAULT_ITEMS = ("int", "float", "tuple", "str")
CONTENDERS = ("_korvel", "generic", "floor", "calls", "boxed")
DEFAULT_CONTENDERS = ("_korvel", "floor", "calls", "boxed")
MAIN_ITEMS = ("int", "float", "tuple", "str", "pyclass")


def result_rows():
    """The (item, workload, contender) runs that --write-results measures:
    the limit table of docs/benchmarks.md, and every pop against the generic
    build, the int subclass and the wide ints included."""
    rows = [(item, workload, contender) for workload in DEFAULT_WORKLOADS
            for item in MAIN_ITEMS for contender in DEFAULT_CONTENDERS]
    rows += [(item, "pop", "generic") for item in MAIN_ITEMS]
    rows += [(item, "pop", contender) for item in ("intsub", "wideint")
             for contender in ("_korvel", "generic", "floor")]
    return rows


def _contender(name, korvel, generic, floor, limit):
    if name == "_korvel":
        return rivals.HeapFunctions(name, rivals.korvel_functions(korvel), False)
    if name == "generic":
        return rivals.HeapFunctions(name, rivals.korvel_functions(generic), False)
    if name == "floor":
        return rivals.HeapFunctions(name, rivals.floor_functions(floor), False)
    if name == "calls":
        return rivals.CallFloor(limit)
    return rivals.BoxedHeap(limit)


def child(item, workload, contender, n, seed, korvel_path, generic_path, lib_dir):
    """Runs in the measured process: prepares the plan, then counts its run."""
    sys.path.insert(0, lib_dir)
    import _heap_limit
    import _stdheap_floor

    korvel = generic_build.load(korvel_path)
    generic = generic_build.load(generic_path) if generic_path != "-" else None
    arrange = rivals.korvel_functions(korvel)
    inputs = Inputs(ITEMS[item], n, seed, heapify=arrange.heapify,
                    heapify_max=arrange.heapify_max)
    plan = _contender(contender, korvel, generic, _stdheap_floor, _heap_limit).plan(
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


def _top_functions(out_file, count):
    annotate = shutil.which("callgrind_annotate")
    if annotate is None or count <= 0:
        return []
    done = subprocess.run([annotate, "--inclusive=no", "--threshold=99", str(out_file)],
                          stdout=subprocess.PIPE, stderr=subprocess.DEVNULL, text=True)
    rows = []
    for line in done.stdout.splitlines():
        match = re.match(r"\s*([\d,]+)\s+\(\s*([\d.]+)%\)\s+(.*)", line)
        if match and "PROGRAM TOTALS" not in line:
            where = re.sub(r"\s*\[.*\]$", "", match.group(3))
            where = re.sub(r"^[^:]*/", "", where)  # the file's name, not its build path
            rows.append((int(match.group(1).replace(",", "")), float(match.group(2)), where))
    return rows[:count]


# The measured process's environment, the same in every run. Its variables
# are the first things the interpreter copies onto its heap, so their number
# and sizes shift every later allocation; where a growing list's array lands
# next to them decides whether realloc extends it in place or copies it, and
# that copy is the push rows' run-to-run difference.
CHILD_ENVIRONMENT = {"PATH": "/usr/bin:/bin", "LC_ALL": "C.UTF-8", "PYTHONHASHSEED": "0"}


def measure(run, n, seed, paths, out_dir):
    item, workload, contender = run
    out_file = out_dir / f"callgrind.out.{item}.{workload}.{contender}"
    command = [shutil.which("valgrind"), "--tool=callgrind", "--collect-atstart=no",
               "--toggle-collect=korvel_bench_counted", f"--callgrind-out-file={out_file}",
               sys.executable, str(Path(__file__).resolve()), "--child", item, workload,
               contender, str(n), str(seed), paths["korvel"], paths.get("generic", "-"),
               paths["lib"]]
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=CHILD_ENVIRONMENT)
    if done.returncode != 0:
        raise RuntimeError(f"{item}/{workload}/{contender} failed:\n{done.stdout[-3000:]}")
    return _total_instructions(out_file) / operations(BY_NAME[workload], n), out_file


def _names(text, known, default):
    if text == "all":
        return list(known)
    names = text.split(",") if text else list(default)
    unknown = set(names) - set(known)
    if unknown:
        raise SystemExit(f"unknown: {', '.join(sorted(unknown))}")
    return names


def table(per_op, items, workloads):
    """The markdown table: one row per (workload, item type) measured."""
    lines = ["| workload | item | _korvel | generic | floor | calls | boxed | limit |"
             " _korvel ÷ limit | _korvel ÷ floor | _korvel ÷ generic |",
             "|---|---|---|---|---|---|---|---|---|---|---|"]
    for workload in workloads:
        for item in items:
            got = {c: per_op.get((item, workload, c)) for c in CONTENDERS}
            if all(value is None for value in got.values()):
                continue
            cells = [f"{got[c]:.0f}" if got[c] is not None else "–" for c in CONTENDERS]
            limit = None if None in (got["calls"], got["boxed"]) else got["calls"] + got["boxed"]
            cells.append("–" if limit is None else f"{limit:.0f}")
            for base in (limit, got["floor"], got["generic"]):
                fits = base is not None and got["_korvel"] is not None
                cells.append(f"{got['_korvel'] / base:.2f}" if fits else "–")
            lines.append(f"| {workload} | {item} | " + " | ".join(cells) + " |")
    return lines


def write_results(per_op, source, n, seed):
    """Stores this interpreter's rows in bench/results.json."""
    rows = {}
    for (item, workload, contender), value in sorted(per_op.items()):
        rows.setdefault(f"{workload}/{item}", {})[contender] = round(value, 1)
    valgrind = subprocess.run(["valgrind", "--version"], stdout=subprocess.PIPE,
                              text=True).stdout.strip()
    entry = dict(results_file.provenance(source, "bench/instructions.py --write-results"),
                 valgrind=valgrind, n=n, seed=seed, rows=rows)
    return results_file.store("instructions", entry)


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10**4)
    parser.add_argument("--items", help="comma-separated, or all (default: "
                        + ",".join(DEFAULT_ITEMS) + ")")
    parser.add_argument("--workloads", help="comma-separated, or all (default: "
                        + ",".join(DEFAULT_WORKLOADS) + ")")
    parser.add_argument("--contenders", help="comma-separated, or all (default: "
                        + ",".join(DEFAULT_CONTENDERS) + ")")
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--jobs", type=int, default=max(1, (os.cpu_count() or 2) // 2),
                        help="valgrind processes at once")
    parser.add_argument("--top", type=int, default=0, help="functions listed per run")
    parser.add_argument("--source", type=Path, default=BENCH_DIR.parent,
                        help="the source tree whose _korvel is measured")
    parser.add_argument("--out", type=Path, default=BENCH_DIR / "out")
    parser.add_argument("--write-results", action="store_true",
                        help="measure the documents' rows (n = 10**4) into bench/results.json")
    parser.add_argument("--child", nargs=8, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        item, workload, contender, n, seed, korvel_path, generic_path, lib_dir = args.child
        child(item, workload, contender, int(n), int(seed), korvel_path, generic_path,
              lib_dir)
        return
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind not found (apt-get install valgrind)")
    if args.write_results:
        if args.items or args.workloads or args.contenders or args.n != 10**4:
            raise SystemExit("--write-results measures its own rows at n = 10**4:"
                             " no --items, --workloads, --contenders or --n")
        runs = result_rows()
    else:
        items = _names(args.items, ITEMS, DEFAULT_ITEMS)
        workloads = _names(args.workloads, rivals.LIMIT_WORKLOADS, DEFAULT_WORKLOADS)
        contenders = _names(args.contenders, CONTENDERS, DEFAULT_CONTENDERS)
        runs = [(item, workload, c) for workload in workloads for item in items
                for c in contenders]
    items = list(dict.fromkeys(item for item, _, _ in runs))
    workloads = list(dict.fromkeys(workload for _, workload, _ in runs))
    quiet = lambda message: None  # noqa: E731
    floor = build_floor(args.out, quiet)
    paths = {"korvel": build_native(args.out, quiet, source=args.source).__file__,
             "lib": str(Path(floor.__file__).parent)}
    if any(c == "generic" for _, _, c in runs):
        paths["generic"] = build_generic(args.out, quiet, source=args.source).__file__
    # One folder per interpreter: runs on two interpreters may share --out.
    out_dir = args.out / "instructions" / generic_build.abi_tag()
    out_dir.mkdir(parents=True, exist_ok=True)
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {run: pool.submit(measure, run, args.n, args.seed, paths, out_dir)
                   for run in runs}
        measured = {run: future.result() for run, future in futures.items()}
    per_op = {run: value for run, (value, _) in measured.items()}
    lines = [f"# Instructions per operation under callgrind, n = {args.n:,}", "",
             f"Python {sys.version.split()[0]} ({sys.executable}); _korvel built from"
             f" {args.source.resolve()}. Heapify and heapsort rows per item; the limit is"
             " calls + boxed.", ""] + table(per_op, items, workloads)
    for (item, workload, contender), (_, out_file) in measured.items():
        top = _top_functions(out_file, args.top)
        if top:
            lines += ["", f"## {workload}, {item}, {contender}: top functions (self)", "",
                      "| instructions per operation | share | function |", "|---|---|---|"]
            lines += [f"| {count / operations(BY_NAME[workload], args.n):.1f} | {share:.1f}%"
                      f" | `{where}` |" for count, share, where in top]
    (out_dir / "summary.md").write_text("\n".join(lines) + "\n")
    print("\n".join(lines))
    if args.write_results:
        print(f"results: {write_results(per_op, args.source.resolve(), args.n, args.seed)}")


if __name__ == "__main__":
    main()

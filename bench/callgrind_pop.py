"""Instructions per heappop under callgrind: native _korvel, the generic-path
build and the floor, per item type.

    python bench/callgrind_pop.py                  # n = 10**5, every item type
    python bench/callgrind_pop.py --items int,str --n 10000 --top 15

Each (item type, contender) runs in its own process under
`valgrind --tool=callgrind`, which counts only while the interpreter is
inside deque_init: the heap is built and arranged beforehand, and all n pops
run inside `deque(map(pop, repeat(heap, n)), maxlen=0)`. The count therefore
includes that driving loop, the same for every contender; the summary gives
its share (the same loop calling operator.not_, which allocates nothing).
Every popped item stays alive elsewhere, so no deallocation is counted.

"native" is the module's sources built with the default options in
bench/out/build (the same code as an installed wheel, with its symbols
kept for the profiles); "generic" the same with KORVEL_GENERIC_COMPARE=ON;
"floor" the unguarded std-heap floor. All three pop the same arrangement.

Writes bench/out/callgrind/summary.md (the table and the top functions of
each run, by instructions spent in the function itself) and the raw
callgrind.out files beside it.
"""

import argparse
import concurrent.futures
import importlib.util
import operator
import os
import random
import re
import shutil
import subprocess
import sys
from collections import deque
from itertools import repeat
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import items as bench_items  # noqa: E402
from floor_build import build_floor, build_generic, build_native, generic_build  # noqa: E402


class IntSub(int):
    """An int subclass that changes nothing: its pairs take the fallback."""

    __slots__ = ()


def _int_subclass(rng, n):
    return [IntSub(x) for x in bench_items._ints(rng, n)]


def _wide_ints(rng, n):
    # Two or three 30-bit digits: exact ints outside the compact range.
    return [(1 << 30) + rng.getrandbits(60) for _ in range(n)]


ITEMS = {
    "int": ("exact int (< 2^30)", bench_items._ints),
    "float": ("float", bench_items._floats),
    "tuple": ("(int, seq) tuple", bench_items._pairs),
    "str": ("16-char str", bench_items._strings),
    "intsub": ("int subclass", _int_subclass),
    "wideint": ("int beyond the compact range", _wide_ints),
    "pyclass": ("class with Python __lt__", bench_items._pyitems),
}
CONTENDERS = ("native", "generic", "floor")


def _load(kind, path):
    if kind == "floor":
        location = importlib.util.spec_from_file_location("_stdheap_floor", path)
        module = importlib.util.module_from_spec(location)
        location.loader.exec_module(module)
        return module.pop, None
    module = generic_build.load(path)
    return module.heappop, module.heapify


def child(item, n, seed, contender, path, arrange_path):
    """Runs in the measured process: build, arrange, then pop everything."""
    data = ITEMS[item][1](random.Random(f"{seed}/{item}"), n)
    keep = list(data)  # the pops must free nothing
    heap = list(data)
    _, heapify = _load("generic", arrange_path)
    heapify(heap)
    if contender == "loop":
        function = operator.not_
    else:
        function, _ = _load(contender, path)
    deque(map(function, repeat(heap, n)), maxlen=0)
    if contender != "loop" and heap:
        raise SystemExit(f"{contender} left {len(heap)} items")
    return keep


def _total_instructions(out_file):
    for line in out_file.read_text().splitlines():
        if line.startswith("totals:") or line.startswith("summary:"):
            return int(line.split()[1])
    raise RuntimeError(f"no totals in {out_file}")


def _top_functions(out_file, count):
    annotate = shutil.which("callgrind_annotate")
    if annotate is None:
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


def measure(item, contender, n, seed, paths, out_dir):
    out_file = out_dir / f"callgrind.out.{item}.{contender}"
    command = ["valgrind", "--tool=callgrind", "--collect-atstart=no",
               "--toggle-collect=deque_init", f"--callgrind-out-file={out_file}",
               sys.executable, str(Path(__file__).resolve()), "--child", item, contender,
               str(n), str(seed), paths.get(contender, "-"), paths["generic"]]
    env = dict(os.environ, PYTHONHASHSEED="0")
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=env)
    if done.returncode != 0:
        raise RuntimeError(f"{item}/{contender} failed:\n{done.stdout[-3000:]}")
    return _total_instructions(out_file), out_file


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--n", type=int, default=10**5)
    parser.add_argument("--items", default=",".join(ITEMS))
    parser.add_argument("--seed", type=int, default=20240611)
    parser.add_argument("--top", type=int, default=10, help="functions listed per run")
    parser.add_argument("--jobs", type=int, default=4, help="valgrind processes at once")
    parser.add_argument("--out", type=Path, default=BENCH_DIR / "out")
    parser.add_argument("--child", nargs=6, help=argparse.SUPPRESS)
    args = parser.parse_args(argv)
    if args.child:
        item, contender, n, seed, path, arrange = args.child
        child(item, int(n), int(seed), contender, path, arrange)
        return
    if shutil.which("valgrind") is None:
        raise SystemExit("valgrind not found (apt-get install valgrind)")
    items = args.items.split(",")
    unknown = set(items) - set(ITEMS)
    if unknown:
        raise SystemExit(f"unknown item types: {', '.join(sorted(unknown))}")
    quiet = lambda message: None  # noqa: E731
    paths = {"native": build_native(args.out, quiet).__file__,
             "generic": build_generic(args.out, quiet).__file__,
             "floor": build_floor(args.out, quiet).__file__}
    out_dir = args.out / "callgrind"
    out_dir.mkdir(parents=True, exist_ok=True)
    runs = [(item, c) for item in items for c in CONTENDERS] + [(items[0], "loop")]
    with concurrent.futures.ThreadPoolExecutor(args.jobs) as pool:
        futures = {run: pool.submit(measure, *run, args.n, args.seed, paths, out_dir)
                   for run in runs}
        results = {run: future.result() for run, future in futures.items()}
    per_pop = {run: total / args.n for run, (total, _) in results.items()}

    lines = [f"# Instructions per pop under callgrind, n = {args.n:,}", "",
             f"Python {sys.version.split()[0]} ({sys.executable}). Each count covers the"
             " whole pop-all loop divided by n, driving loop included: the loop alone"
             f" (calling operator.not_) costs {per_pop[(items[0], 'loop')]:.0f} per call.", "",
             "| item | native | generic | floor | native ÷ generic | native ÷ floor |"
             " generic ÷ floor |", "|---|---|---|---|---|---|---|"]
    for item in items:
        native, generic, floor = (per_pop[(item, c)] for c in CONTENDERS)
        lines.append(f"| {ITEMS[item][0]} | {native:.0f} | {generic:.0f} | {floor:.0f} |"
                     f" {native / generic:.3f} | {native / floor:.3f} | {generic / floor:.3f} |")
    for (item, contender), (total, out_file) in results.items():
        if contender == "loop":
            continue
        lines += ["", f"## {ITEMS[item][0]}, {contender}: top functions (self)", "",
                  "| instructions per pop | share | function |", "|---|---|---|"]
        for count, share, where in _top_functions(out_file, args.top):
            lines.append(f"| {count / args.n:.1f} | {share:.1f}% | `{where}` |")
    summary = out_dir / "summary.md"
    summary.write_text("\n".join(lines) + "\n")
    print("\n".join(lines[:len(items) + 6]))
    print(f"profiles: {summary}")


if __name__ == "__main__":
    main()

"""Benchmarks the module's KeyedHeap against the other ways of keeping a
queue of (key, item) entries with numeric keys; see --help.

    python bench/keyed.py --quick   # every workload and contender at n = 1000, checked (seconds)
    python bench/keyed.py --full    # n = 10**4 and 10**6, float and int keys (about 15 minutes)

Workloads (str items, unique random keys; bench/keyed_contenders.py):
fill (n pushes into an empty queue), drain (n pops of an n-entry queue),
steady (n times pop one, push one, a Python loop), replace (the same in one
call, where the contender has one), build (construction from n pairs, set
against fill), and monotone (pop one, push it back later; the radix heap's
workload). Every contender is checked against a model at n <= 10**4 before
it is timed; the samples of a row are interleaved rounds, each round
starting one contender later. Figures are ratios within the run; nothing
here judges them. Memory per entry is traced with tracemalloc at the
largest n.
"""

import argparse
import json
import random
import sys
import time
from dataclasses import asdict
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import environment  # noqa: E402
import machine_load  # noqa: E402
import keyed_contenders as kc  # noqa: E402
from floor_build import build_keyed_limit  # noqa: E402
from harness import Measurement, time_round_robin  # noqa: E402

VERIFY_MAX_N = 10**4
WORKLOADS = ("fill", "drain", "steady", "replace", "build", "monotone")
# The ratios the results keep per row: KeyedHeap's time over each of these.
BASELINES = ("iheap", "iheap+items", "tuples", "limit", "radix-heap")
# KeyedHeap with handles over KeyedHeap without: the cost of tracking places.
TRACKING = "KeyedHeap+handles"


def log(message):
    print(message, flush=True)


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--quick", action="store_true", help="n = 1000, for CI (default)")
    which.add_argument("--full", action="store_true", help="n = 10**4 and 10**6")
    parser.add_argument("--sizes", help="comma-separated n, overriding the mode's")
    parser.add_argument("--keys", default="float,int", help="float, int or both")
    parser.add_argument("--workloads", help="comma-separated (default: all)")
    parser.add_argument("--rounds", type=int, help="samples per row (default 3 quick,"
                        " 7 full at n <= 10**4, 5 above)")
    parser.add_argument("--seed", type=int, default=20270104)
    parser.add_argument("--out", type=Path, default=BENCH_DIR / "out")
    parser.add_argument("--write-results", action="store_true",
                        help="store the figures in bench/results.json")
    machine_load.add_argument(parser)
    return parser.parse_args(argv)


def keyed_heap_type(korvel):
    """The module's KeyedHeap, or None where this build has none yet."""
    return getattr(korvel, "KeyedHeap", None)


def handles_option(keyed):
    """The construction option that makes KeyedHeap track its entries'
    places for handles, where tracking is a choice: the cost of tracking
    is then this contender's time over KeyedHeap's."""
    try:
        keyed(handles=True)
    except TypeError:
        return None
    return {"handles": True}


def make_contenders(korvel, limit, log):
    contenders = []
    keyed = keyed_heap_type(korvel)
    if keyed is None:
        log("KeyedHeap: not in this build of _korvel; its rows are left out")
    else:
        kinds = {"float": float, "int": int}
        heap = kc.KeyedContender(
            "KeyedHeap", lambda kind: lambda pairs=(): keyed(pairs, keys=kinds[kind]))
        heap.memory_fill = kc.keyed_memory_fill(heap)
        contenders.append(heap)
        tracking = handles_option(keyed)
        if tracking is not None:
            tracked = kc.KeyedContender(
                "KeyedHeap+handles",
                lambda kind: lambda pairs=(): keyed(pairs, keys=kinds[kind], **tracking))
            tracked.workloads = ("fill", "drain", "steady", "replace")
            tracked.memory_fill = kc.keyed_memory_fill(tracked)
            contenders.append(tracked)
    tuples = kc.TupleFunctions(korvel)
    tuples.memory_fill = kc.tuple_memory_fill(korvel)
    contenders.append(tuples)
    try:
        from iheap import IndexedHeap
    except ImportError:  # no wheel for this interpreter (iheap has them from 3.11)
        log("iheap: not installed for this interpreter; left out")
    else:
        contenders += [kc.IHeap(IndexedHeap), kc.IHeapWithItems(IndexedHeap)]
    limits = {"float": limit.FloatLimit, "int": limit.IntLimit}
    bound = kc.KeyedContender("limit", lambda kind: limits[kind])
    bound.memory_fill = kc.keyed_memory_fill(bound)
    contenders.append(bound)
    try:
        import radix_heap
    except ImportError:
        log("radix-heap: not installed; left out")
    else:
        contenders.append(kc.RadixHeap(radix_heap))
    return contenders


def rounds_for(args, n):
    if args.rounds:
        return args.rounds
    if not args.full:
        return 3
    return 7 if n <= 10**4 else 5


def run_row(contenders, workload, inp, rounds, target_ops, results):
    pending = []
    copies = max(1, target_ops // inp.n)
    for contender in contenders:
        if workload not in contender.workloads:
            continue
        if inp.n <= VERIFY_MAX_N:
            kc.verify(contender, workload, inp)
        plan = getattr(contender, workload)(inp.with_drain(kc.discard, copies))
        pending.append((Measurement(inp.kind, workload, inp.n, contender.name, inp.n, copies),
                        plan))
    for measured in time_round_robin(pending, rounds):
        results.append(measured)
        log(f"  {workload:<9} {inp.kind:<6} n={inp.n:<8} {measured.contender:<11}"
            f" {measured.median:9.1f} ns/op")


def memory_rows(contenders, kinds, n, seed):
    rows = {}
    for kind in kinds:
        rng = random.Random(seed)
        if kind == "float":
            keys = [rng.random() for _ in range(n)]
        else:
            keys = rng.sample(range(2**30), n)
        items = [f"{x:016x}" for x in rng.sample(range(2**62), n)]
        row = {}
        for contender in contenders:
            fill = getattr(contender, "memory_fill", None)
            if fill is not None:
                row[contender.name] = round(
                    kc.traced_bytes_per_entry(contender, kind, n, keys, items), 1)
        rows[f"memory/{kind}/{n}"] = row
        log(f"  bytes per entry beside the item, {kind} keys, n={n}: {row}")
    return rows


def figures(results):
    """Per row (workload/keys/n): each contender's median ns per operation
    and KeyedHeap's time over each baseline's; build rows also set against
    the same contender's fill."""
    medians = {}
    for r in results:
        medians.setdefault(f"{r.workload}/{r.item}/{r.n}", {})[r.contender] = r.median
    rows = {}
    for row, got in sorted(medians.items()):
        figures = {f"{name} ns": round(ns, 1) for name, ns in got.items()}
        if "KeyedHeap" in got:
            for other in BASELINES:
                if other in got:
                    figures[f"KeyedHeap/{other}"] = round(got["KeyedHeap"] / got[other], 3)
            if TRACKING in got:
                figures[f"{TRACKING}/KeyedHeap"] = round(got[TRACKING] / got["KeyedHeap"], 3)
        rows[row] = figures
    for row, got in list(rows.items()):
        workload, kind, n = row.split("/")
        fill = rows.get(f"fill/{kind}/{n}")
        if workload == "build" and fill:
            for name in ("KeyedHeap", "tuples", "limit", "iheap"):
                if f"{name} ns" in got and f"{name} ns" in fill:
                    got[f"{name} build/fill"] = round(got[f"{name} ns"] / fill[f"{name} ns"], 3)
    return rows


def write_results(rows, env, argv, load):
    import results_file

    command = " ".join(["bench/keyed.py"] + list(sys.argv[1:] if argv is None else argv))
    entry = dict(results_file.provenance(BENCH_DIR.parent, command),
                 machine=f"{env['cpu_model']}, {environment.usable_cpus(env)}",
                 load=load, rows=rows)
    return results_file.store("keyed", entry)


def main(argv=None):
    args = parse_arguments(argv)
    sizes = (10**4, 10**6) if args.full else (10**3,)
    if args.sizes:
        sizes = tuple(int(float(s)) for s in args.sizes.split(","))
    kinds = args.keys.split(",")
    workloads = args.workloads.split(",") if args.workloads else WORKLOADS
    unknown = set(workloads) - set(WORKLOADS) | set(kinds) - set(kc.KEY_KINDS)
    if unknown:
        raise SystemExit(f"unknown: {', '.join(sorted(unknown))}")
    args.out.mkdir(parents=True, exist_ok=True)
    started = time.monotonic()

    import _korvel

    env = environment.describe(_korvel)
    log(environment.summary(env))
    watch = machine_load.start(args.write_results, args.allow_loaded, log)
    limit = build_keyed_limit(args.out, log)
    contenders = make_contenders(_korvel, limit, log)
    target_ops = 200_000 if args.full else 2_000
    results = []
    for kind in kinds:
        for n in sizes:
            inp = kc.KeyedInputs(kind, n, random.Random(f"{args.seed}/{kind}/{n}"))
            for workload in workloads:
                run_row(contenders, workload, inp, rounds_for(args, n), target_ops, results)
    log("memory (tracemalloc):")
    rows = figures(results)
    rows.update(memory_rows(contenders, kinds, max(sizes), args.seed))
    load = machine_load.record(watch, args.allow_loaded)
    env.update(elapsed_s=round(time.monotonic() - started, 1), load=load)
    (args.out / "keyed.json").write_text(json.dumps({
        "environment": env, "timings": [asdict(r) for r in results], "rows": rows}, indent=1))
    for row, got in rows.items():
        log(f"{row}: " + ", ".join(f"{k} {v}" for k, v in got.items()))
    log(f"{machine_load.describe(load)}; {env['elapsed_s']} s;"
        f" samples: {args.out / 'keyed.json'}")
    if args.write_results:
        machine_load.refuse_if_loaded(load, "bench/results.json")
        log(f"figures: {write_results(rows, env, argv, load)}")


if __name__ == "__main__":
    main()

"""Shortest paths from one node of a seeded random graph, with each way of
keeping Dijkstra's queue; see --help.

    python bench/shortest_path.py --quick   # 10**3 nodes, 10**4 edges, checked (seconds)
    python bench/shortest_path.py --full    # 10**5 nodes, 10**6 edges (a few minutes)

The variants, all the same search written as their users would write it:

- lists: the module's heappush/heappop on (distance, node) tuples; a node
  whose distance improves is pushed again and its stale entries skipped
  when they come out;
- KeyedHeap, stale: the same with KeyedHeap.push/pop;
- KeyedHeap, update: one entry per node, moved with update(handle, key)
  (run only where KeyedHeap's push returns a handle);
- decrease-key queues from PyPI: heapdict.heapdict, iheap.IndexedHeap (a
  list from handle to node beside it) and iheap.PQDict, each setting a
  node's priority in place.

Each variant's first run records the order in which its queue handed out
entries and the queue's peak size; "outside the queue" is the same search
replaying that order with no queue at all (no push, no update, the pops
read from the recording), timed in the same rounds, so replay ÷ variant is
the share of the run that the queue does not cost. Every variant's
distances must equal the lists variant's, exactly: each distance is the
least of the same sums. The samples are interleaved rounds, one whole
search each.
"""

import argparse
import json
import random
import sys
import time
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.insert(0, str(BENCH_DIR))

import environment  # noqa: E402
import machine_load  # noqa: E402
from harness import Measurement, time_round_robin  # noqa: E402
from workloads import Plan  # noqa: E402

INF = float("inf")
DECREASE_KEY = ("KeyedHeap, update", "heapdict", "iheap.PQDict")
# The variants' names in bench/results.json, where a figure's marker names them.
ROW_NAMES = {"lists, stale": "lists", "KeyedHeap, stale": "keyed_stale",
             "KeyedHeap, update": "keyed_update", "heapdict": "heapdict",
             "iheap.PQDict": "iheap_pqdict", "iheap.IndexedHeap": "iheap_indexed"}


def log(message):
    print(message, flush=True)


def random_graph(nodes, edges, seed):
    """Adjacency lists of (neighbour, weight): `edges` directed edges between
    uniformly drawn nodes, weights uniform in [0, 1)."""
    rng = random.Random(seed)
    adjacency = [[] for _ in range(nodes)]
    draw, weight = rng.randrange, rng.random
    for _ in range(edges):
        adjacency[draw(nodes)].append((draw(nodes), weight()))
    return adjacency


# -- the searches ---------------------------------------------------------------
#
# Each takes the queue's operations as arguments, so that its recording run
# wraps them and its timed runs get them bare; the loops are the same text.


def with_lists(adjacency, source, heappush, heappop):
    dist = [INF] * len(adjacency)
    dist[source] = 0.0
    heap = [(0.0, source)]
    while heap:
        d, u = heappop(heap)
        if d > dist[u]:
            continue  # a stale entry: u came out earlier at a shorter distance
        for v, w in adjacency[u]:
            nd = d + w
            if nd < dist[v]:
                dist[v] = nd
                heappush(heap, (nd, v))
    return dist


def with_keyed_stale(adjacency, source, queue):
    dist = [INF] * len(adjacency)
    dist[source] = 0.0
    push, pop = queue.push, queue.pop
    push(0.0, source)
    while queue:
        d, u = pop()
        if d > dist[u]:
            continue
        for v, w in adjacency[u]:
            nd = d + w
            if nd < dist[v]:
                dist[v] = nd
                push(nd, v)
    return dist


def with_keyed_update(adjacency, source, queue):
    dist = [INF] * len(adjacency)
    dist[source] = 0.0
    handles = [None] * len(adjacency)
    push, pop, update = queue.push, queue.pop, queue.update
    handles[source] = push(0.0, source)
    while queue:
        d, u = pop()
        for v, w in adjacency[u]:
            nd = d + w
            if nd < dist[v]:
                # A node that came out has its final distance, so an
                # improvement always finds its entry still queued.
                dist[v] = nd
                handle = handles[v]
                if handle is None:
                    handles[v] = push(nd, v)
                else:
                    update(handle, nd)
    return dist


def with_mapping(adjacency, source, queue, popitem):
    """A decrease-key queue that maps node -> priority (heapdict, PQDict)."""
    dist = [INF] * len(adjacency)
    dist[source] = 0.0
    queue[source] = 0.0
    while queue:
        u, d = popitem()
        for v, w in adjacency[u]:
            nd = d + w
            if nd < dist[v]:
                dist[v] = nd
                queue[v] = nd
    return dist


def with_indexed(adjacency, source, queue):
    """iheap.IndexedHeap: float priorities by handle; handles are recycled,
    so the node of a handle is set at each push."""
    dist = [INF] * len(adjacency)
    dist[source] = 0.0
    handles = [None] * len(adjacency)
    node = [0] * (len(adjacency) + 1)
    push, pop, update = queue.push, queue.pop, queue.update
    handle = handles[source] = push(0.0)
    node[handle] = source
    while queue:
        handle, d = pop()
        u = node[handle]
        for v, w in adjacency[u]:
            nd = d + w
            if nd < dist[v]:
                dist[v] = nd
                known = handles[v]
                if known is None:
                    handle = handles[v] = push(nd)
                    node[handle] = v
                else:
                    update(known, nd)
    return dist


def replayed(adjacency, source, order):
    """The search with a queue that costs nothing: the recorded (distance,
    node) entries in the order the queue gave them, stale ones included."""
    dist = [INF] * len(adjacency)
    dist[source] = 0.0
    for d, u in order:
        if d > dist[u]:
            continue
        for v, w in adjacency[u]:
            nd = d + w
            if nd < dist[v]:
                dist[v] = nd
    return dist


# -- recording -----------------------------------------------------------------


class Recorder:
    """Wraps a queue's operations: keeps what each pop gives as (distance,
    node) and the largest size the queue reached."""

    def __init__(self, size, as_entry):
        self.order, self.peak = [], 0
        self.size, self.as_entry = size, as_entry

    def pushed(self, result):
        self.peak = max(self.peak, self.size())
        return result

    def popped(self, result):
        self.order.append(self.as_entry(result))
        return result


class RecordingQueue:
    """A queue object whose push/pop/update go through a Recorder."""

    def __init__(self, queue, as_entry):
        self.queue = queue
        self.recorder = Recorder(lambda: len(queue), as_entry)

    def __len__(self):
        return len(self.queue)

    def push(self, *args):
        return self.recorder.pushed(self.queue.push(*args))

    def update(self, *args):
        return self.recorder.pushed(self.queue.update(*args))

    def pop(self):
        return self.recorder.popped(self.queue.pop())


class Variant:
    """One way of running the search: a timed run and a recording run."""

    def __init__(self, name, run, record):
        self.name, self.run, self.record = name, run, record


def variants(korvel, log):
    found = []
    m = korvel

    def lists_record(adjacency, source):
        recorder = None

        def push(heap, entry):
            m.heappush(heap, entry)
            recorder.peak = max(recorder.peak, len(heap))

        def pop(heap):
            return recorder.popped(m.heappop(heap))

        recorder = Recorder(None, lambda entry: entry)
        dist = with_lists(adjacency, source, push, pop)
        return dist, recorder

    found.append(Variant("lists, stale",
                         lambda a, s: with_lists(a, s, m.heappush, m.heappop), lists_record))
    keyed = getattr(korvel, "KeyedHeap", None)
    if keyed is None:
        log("KeyedHeap: not in this build of _korvel; its variants are left out")
    else:
        def keyed_record(search, make=keyed):
            def record(adjacency, source):
                queue = RecordingQueue(make(), lambda pair: pair)
                return search(adjacency, source, queue), queue.recorder
            return record

        found.append(Variant("KeyedHeap, stale",
                             lambda a, s: with_keyed_stale(a, s, keyed()),
                             keyed_record(with_keyed_stale)))
        if hasattr(keyed, "update"):
            def tracked():
                return keyed(handles=True)  # push returns handles only then

            found.append(Variant("KeyedHeap, update",
                                 lambda a, s: with_keyed_update(a, s, tracked()),
                                 keyed_record(with_keyed_update, tracked)))
        else:
            log("KeyedHeap: no update (no handles yet); its update variant is left out")
    found += peer_variants(log)
    return found


class RecordingMapping:
    """A node -> priority queue whose settings and pops go through a Recorder."""

    def __init__(self, queue):
        self.queue = queue
        self.recorder = Recorder(lambda: len(queue), lambda pair: (pair[1], pair[0]))

    def __len__(self):
        return len(self.queue)

    def __setitem__(self, node, priority):
        self.queue[node] = priority
        self.recorder.pushed(None)

    def popitem(self):
        return self.recorder.popped(self.queue.popitem())


def mapping_variant(name, make):
    def run(adjacency, source):
        queue = make()
        return with_mapping(adjacency, source, queue, queue.popitem)

    def record(adjacency, source):
        queue = RecordingMapping(make())
        return with_mapping(adjacency, source, queue, queue.popitem), queue.recorder

    return Variant(name, run, record)


def peer_variants(log):
    found = []
    try:
        from heapdict import heapdict
    except ImportError:
        log("heapdict: not installed; left out")
    else:
        found.append(mapping_variant("heapdict", heapdict))
    try:
        from iheap import IndexedHeap, PQDict
    except ImportError:
        log("iheap: not installed for this interpreter; left out")
    else:
        found.append(mapping_variant("iheap.PQDict", PQDict))

        def indexed_record(adjacency, source):
            # Its pops name handles, not nodes: only the peak size is kept,
            # and its replay is another decrease-key queue's.
            queue = RecordingQueue(IndexedHeap(), lambda result: None)
            return with_indexed(adjacency, source, queue), queue.recorder

        found.append(Variant("iheap.IndexedHeap",
                             lambda a, s: with_indexed(a, s, IndexedHeap()), indexed_record))
    return found


# -- the run ------------------------------------------------------------------


def parse_arguments(argv):
    parser = argparse.ArgumentParser(description=__doc__,
                                     formatter_class=argparse.RawDescriptionHelpFormatter)
    which = parser.add_mutually_exclusive_group()
    which.add_argument("--quick", action="store_true", help="a small graph, for CI (default)")
    which.add_argument("--full", action="store_true", help="10**5 nodes, 10**6 edges")
    parser.add_argument("--rounds", type=int, help="samples per variant (default 3 quick,"
                        " 5 full)")
    parser.add_argument("--only", type=lambda text: text.split(","), metavar="ROWS",
                        help="run only these variants, by their names in the table"
                        " (e.g. keyed_update,iheap_indexed; the lists variant always"
                        " runs, as the reference); not with --write-results")
    parser.add_argument("--seed", type=int, default=20270104)
    parser.add_argument("--out", type=Path, default=BENCH_DIR / "out")
    parser.add_argument("--write-results", action="store_true",
                        help="store the figures in bench/results.json")
    machine_load.add_argument(parser)
    args = parser.parse_args(argv)
    if args.only is not None:
        unknown = sorted(set(args.only) - set(ROW_NAMES.values()))
        if unknown:
            parser.error(f"--only: no variant named {', '.join(unknown)}")
        if args.write_results:
            parser.error("--only leaves rows out, and bench/results.json needs them all")
    return args


def selected(found, only):
    """The lists variant (every other row is measured against it) and those
    named in `only`, or every variant."""
    if only is None:
        return found
    return found[:1] + [variant for variant in found[1:] if ROW_NAMES[variant.name] in only]


def recorded_order(variant, adjacency, source, reference):
    """The variant's (distance, node) pop order and peak size; its distances
    checked against the reference's."""
    dist, recorder = variant.record(adjacency, source)
    if dist != reference:
        raise AssertionError(f"{variant.name}: distances differ from the lists variant's")
    order = recorder.order
    return dist, (None if None in order[:1] else order), recorder.peak


def main(argv=None):
    args = parse_arguments(argv)
    nodes, edges = (10**5, 10**6) if args.full else (10**3, 10**4)
    rounds = args.rounds or (5 if args.full else 3)
    started = time.monotonic()

    import _korvel

    env = environment.describe(_korvel)
    log(environment.summary(env))
    watch = machine_load.start(args.write_results, args.allow_loaded, log)
    adjacency = random_graph(nodes, edges, args.seed)
    source = 0
    found = selected(variants(_korvel, log), args.only)
    reference = found[0].run(adjacency, source)
    reached = sum(d < INF for d in reference)
    log(f"graph: {nodes} nodes, {edges} edges, {reached} reached from node {source}")

    pending, peaks, replays = [], {}, {}
    for variant in found:
        dist, order, peak = recorded_order(variant, adjacency, source, reference)
        peaks[variant.name] = peak
        pending.append((Measurement("graph", "dijkstra", nodes, variant.name, 1, 1),
                        Plan(lambda: None, lambda _, run=variant.run: run(adjacency, source),
                             lambda _: [])))
        if order is not None:
            if replayed(adjacency, source, order) != reference:
                raise AssertionError(f"{variant.name}: the replay's distances differ")
            replays[variant.name] = f"replay of {variant.name}"
            pending.append((Measurement("graph", "dijkstra", nodes, replays[variant.name], 1, 1),
                            Plan(lambda: None,
                                 lambda _, order=order: replayed(adjacency, source, order),
                                 lambda _: [])))
        log(f"  {variant.name}: distances agree; peak queue size {peak}")

    times = {}
    for measured in time_round_robin(pending, rounds):
        times[measured.contender] = measured.median / 1e6  # ms per search
        log(f"  {measured.contender:<28} {times[measured.contender]:9.1f} ms")
    rows = table_rows(found, times, peaks, replays)
    load = machine_load.record(watch, args.allow_loaded)
    env.update(elapsed_s=round(time.monotonic() - started, 1), load=load,
               graph={"nodes": nodes, "edges": edges, "reached": reached, "seed": args.seed})
    args.out.mkdir(parents=True, exist_ok=True)
    (args.out / "shortest_path.json").write_text(json.dumps(
        {"environment": env, "rows": rows}, indent=1))
    for name, row in rows.items():
        log(f"{name}: " + ", ".join(f"{k} {v}" for k, v in row.items()))
    log(f"{machine_load.describe(load)}; {env['elapsed_s']} s")
    if args.write_results:
        machine_load.refuse_if_loaded(load, "bench/results.json")
        import results_file

        command = " ".join(["bench/shortest_path.py"]
                           + list(sys.argv[1:] if argv is None else argv))
        entry = dict(results_file.provenance(BENCH_DIR.parent, command),
                     machine=f"{env['cpu_model']}, {environment.usable_cpus(env)}",
                     load=load, graph=env["graph"], rounds=rounds, rows=rows)
        log(f"figures: {results_file.store('shortest_path', entry)}")


def table_rows(found, times, peaks, replays):
    """Per variant: ms per search, ÷ the lists variant, the queue's peak
    size, and the share of the run spent outside the queue."""
    lists = times[found[0].name]
    rows = {}
    for variant in found:
        ms = times[variant.name]
        row = {"ms": round(ms, 1), "/lists": round(ms / lists, 3), "peak": peaks[variant.name]}
        replay = replays.get(variant.name)
        if replay is None:
            # Every decrease-key queue gives the nodes out in the same order
            # (ties aside), so their replays are one another's.
            replay = next((replays[name] for name in DECREASE_KEY if name in replays), None)
        if replay is not None:
            row["outside"] = round(times[replay] / ms, 3)
        rows[ROW_NAMES[variant.name]] = row
    return rows


if __name__ == "__main__":
    main()

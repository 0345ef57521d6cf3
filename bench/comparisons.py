"""Less-than calls per operation, counted by items that count their own __lt__."""

from dataclasses import dataclass

from items import CountedItem, ItemType, _int_steps, _ints, _key_of
from workloads import Inputs, applies, operations


def _counted_ints(rng, n):
    return [CountedItem(k) for k in _ints(rng, n)]


def _advance_counted(event, step):
    return CountedItem(event.key + step)


COUNTED = ItemType("counted", "int key, counting __lt__", _counted_ints, _int_steps,
                   _advance_counted, (), key=_key_of)


@dataclass
class Count:
    workload: str
    n: int
    contender: str
    per_op: float
    reference_name: str
    reference: float


def count_plan(contender, workload, inputs):
    """Comparisons made by one run of the plan, or None if declined."""
    plan = contender.plan(workload, inputs)
    if plan is None:
        return None
    state = plan.prepare()
    CountedItem.calls[0] = 0
    plan.run(state)
    return CountedItem.calls[0]


def count_all(contenders, workloads, sizes, stream_length, seed, arrange, log=print,
              pure_python_max_n=None):
    """Counts for every (workload, n, contender); `arrange` heapifies inputs.

    Python-level contenders are counted only up to `pure_python_max_n`: they
    make the same comparisons as the native ones there, and take far longer.
    """
    counts = []
    for workload in workloads:
        if not applies(workload, COUNTED):
            continue
        for n in (stream_length,) if workload.streaming else sizes:
            inputs = Inputs(COUNTED, n, seed, heapify=arrange.heapify,
                            heapify_max=arrange.heapify_max)
            ops = operations(workload, n)
            ref_name, ref = workload.reference(n)
            for contender in contenders:
                too_big = pure_python_max_n is not None and n > pure_python_max_n
                if contender.python_level and too_big and not workload.streaming:
                    continue
                calls = count_plan(contender, workload, inputs)
                if calls is None:
                    continue
                counts.append(Count(workload.name, n, contender.name, calls / ops,
                                    ref_name, ref))
            log(f"  counted {workload.name} n={n}")
    return counts

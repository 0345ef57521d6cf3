"""Timing and verification of one plan; nothing here judges a figure."""

import gc
import statistics
from dataclasses import dataclass, field
from time import perf_counter_ns
from typing import List

from workloads import Collector, expected, is_heap, operations


@dataclass
class Measurement:
    item: str
    workload: str
    n: int
    contender: str
    ops: int  # operations per copy
    copies: int
    ns_per_op: List[float] = field(default_factory=list)  # one per sample

    @property
    def median(self):
        return statistics.median(self.ns_per_op)


def time_plan(plan, repeats):
    """Wall time in ns of `repeats` runs, each on freshly prepared state."""
    samples = []
    for _ in range(repeats):
        state = plan.prepare()
        gc.collect()
        gc.disable()
        try:
            start = perf_counter_ns()
            plan.run(state)
            samples.append(perf_counter_ns() - start)
        finally:
            gc.enable()
        del state
    return samples


def measure(contender, workload, inputs, repeats, target_ops):
    """Times a contender on a workload, or returns None if it declines."""
    ops = operations(workload, inputs.n)
    copies = max(1, target_ops // max(ops, 1))
    plan = contender.plan(workload, inputs.with_drain(inputs.drain, copies))
    if plan is None:
        return None
    samples = time_plan(plan, repeats)
    result = Measurement(inputs.item.name, workload.name, inputs.n, contender.name, ops, copies)
    result.ns_per_op = [s / (ops * copies) for s in samples]
    return result


class WrongResult(AssertionError):
    pass


def verify(contender, workload, inputs):
    """Runs the plan once, collecting outputs, and checks them against the model.

    Returns False if the contender declines the workload.
    """
    collector = Collector()
    plan = contender.plan(workload, inputs.with_drain(collector))
    if plan is None:
        return False
    state = plan.prepare()
    plan.run(state)
    want = expected(workload, inputs)
    key = inputs.item.key
    where = f"{contender.name} on {workload.name} ({inputs.item.name}, n={inputs.n})"
    if want.outputs is not None and plan.yields_outputs:
        if list(map(key, collector.outputs)) != list(map(key, want.outputs)):
            raise WrongResult(f"{where}: wrong outputs")
    got = list(map(key, plan.contents(state)))
    if not want.ordered:
        got.sort()
    if got != list(map(key, want.contents)):
        raise WrongResult(f"{where}: wrong final contents")
    if plan.form_of is not None and workload.form is not None:
        if not is_heap(plan.form_of(state), workload.form):
            raise WrongResult(f"{where}: not in {workload.form}-heap form")
    return True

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


def time_once(plan):
    """Wall time in ns of one run on freshly prepared state."""
    state = plan.prepare()
    gc.collect()
    gc.disable()
    try:
        start = perf_counter_ns()
        plan.run(state)
        return perf_counter_ns() - start
    finally:
        gc.enable()


def plan_measurement(contender, workload, inputs, target_ops):
    """A (Measurement, Plan) pair ready for timing, or None if declined."""
    ops = operations(workload, inputs.n)
    copies = max(1, target_ops // max(ops, 1))
    plan = contender.plan(workload, inputs.with_drain(inputs.drain, copies))
    if plan is None:
        return None
    return Measurement(inputs.item.name, workload.name, inputs.n, contender.name, ops,
                       copies), plan


def time_round_robin(pending, repeats):
    """Takes one sample of every plan per round, starting each round one plan
    later, so that a change in the machine's load while a row is measured
    falls on all contenders alike instead of on whichever ran then."""
    for round_index in range(repeats):
        shift = round_index % max(len(pending), 1)
        for measurement, plan in pending[shift:] + pending[:shift]:
            elapsed = time_once(plan)
            measurement.ns_per_op.append(elapsed / (measurement.ops * measurement.copies))
    return [measurement for measurement, _ in pending]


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
        outputs = collector.outputs if plan.removed is None else plan.removed(state)
        if list(map(key, outputs)) != list(map(key, want.outputs)):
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

"""Hypothesis drives the module and its Python twin through the same calls.

Each rule runs one function in both worlds and demands the same outcome,
arrangement and comparison log; after every rule, each list's items must
hold exactly the list's reference, and every other item must have been
freed. A rule can also arm a hostile comparison for the next call, so that
shrinking ends on the shortest sequence of calls and the earliest hostile
comparison that make the two disagree.
"""
import gc

import hypothesis.strategies as st
from hypothesis import HealthCheck, settings
from hypothesis.stateful import RuleBasedStateMachine, initialize, invariant, precondition, rule

import _korvel
import heap_model as model
from harness import HOSTILE_ACTIONS, TAKES_ITEM, at_call, check_references, perform, twin_worlds

keys = st.integers(min_value=0, max_value=12)  # narrow, so that ties abound


class TwinHeaps(RuleBasedStateMachine):
    def __init__(self):
        super().__init__()
        self.native, self.twin = twin_worlds([])
        self.armed = None
        self.gc_was_enabled = gc.isenabled()
        gc.disable()

    def teardown(self):
        if self.gc_was_enabled:
            gc.enable()

    @initialize(start=st.lists(keys, max_size=40))
    def fill(self, start):
        self.native, self.twin = twin_worlds(start)

    def call(self, name, key=None):
        results = []
        for impl, world in ((_korvel, self.native), (model, self.twin)):
            item = world.new_item(key) if name in TAKES_ITEM else None
            world.reset_round()
            world.trap = self.armed
            outcome, _ = perform(impl, name, world.heap, item)
            world.trap = None
            results.append((outcome, world.tags(), world.log))
        self.armed = None
        native, twin = results
        assert native == twin

    @rule(key=keys)
    def heappush(self, key):
        self.call("heappush", key)

    @rule(key=keys)
    def heappushpop(self, key):
        self.call("heappushpop", key)

    @rule(key=keys)
    def heapreplace(self, key):
        self.call("heapreplace", key)

    @rule(key=keys)
    def heapreplace_max_underscore(self, key):
        self.call("_heapreplace_max", key)

    @rule()
    def heappop(self):
        self.call("heappop")

    @rule()
    def heappop_max_underscore(self):
        self.call("_heappop_max")

    @rule()
    def heapify(self):
        self.call("heapify")

    @rule()
    def heapify_max_underscore(self):
        self.call("_heapify_max")

    # The public max-heap set.
    @rule(key=keys)
    def heappush_max(self, key):
        self.call("heappush_max", key)

    @rule(key=keys)
    def heappushpop_max(self, key):
        self.call("heappushpop_max", key)

    @rule(key=keys)
    def heapreplace_max(self, key):
        self.call("heapreplace_max", key)

    @rule()
    def heappop_max(self):
        self.call("heappop_max")

    @rule()
    def heapify_max(self):
        self.call("heapify_max")

    @precondition(lambda self: self.armed is None)
    @rule(k=st.integers(min_value=1, max_value=8),
          action=st.sampled_from(sorted(HOSTILE_ACTIONS)),
          answer=st.sampled_from([None, True, False]))
    def arm_hostile_comparison(self, k, action, answer):
        self.armed = at_call(k, HOSTILE_ACTIONS[action], answer)

    @invariant()
    def every_item_is_held_by_its_list_alone(self):
        # The rules compare the two sides with each other; a reference kept
        # or dropped once too often is seen by neither (the results compare
        # by tag), and it may take several calls to build up.
        check_references(self.native)
        check_references(self.twin)


TwinHeaps.TestCase.settings = settings(
    max_examples=60,
    stateful_step_count=30,
    deadline=None,  # sanitizer builds are slow; speed is not under test here
    suppress_health_check=[HealthCheck.too_slow],
)
test_twin_heaps = TwinHeaps.TestCase

import gc
import random

import pytest

from harness import Overriding

# Checked by mypy in test_typing.py; never imported or run.
collect_ignore = ["typing_client.py"]


@pytest.fixture
def rng(request):
    # A seed per test, stable across runs, so a failure reproduces.
    return random.Random(request.node.nodeid)


@pytest.fixture
def collector_off():
    # The twin runs Python code between comparisons, where a collection could
    # run finalizers that the native side never meets; keep the collector
    # out of a test that compares the two, and tidy up after it.
    was_enabled = gc.isenabled()
    gc.disable()
    yield
    if was_enabled:
        gc.enable()
    gc.collect(0)  # this test's young garbage; older garbage waits for the collector


@pytest.fixture
def overrides_watched():
    # The module must reach a list subclass only through the base list.
    Overriding.called.clear()
    yield
    assert Overriding.called == []

import random

import pytest


@pytest.fixture
def rng(request):
    # A seed per test, stable across runs, so a failure reproduces.
    return random.Random(request.node.nodeid)


@pytest.fixture
def log():
    return []

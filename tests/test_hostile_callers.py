"""Callers that let go of the arguments while the call is still running.

A function called through `functools.partial` receives the partial's own
argument tuple, and `partial.__setstate__` can swap that tuple for another
from inside a comparison. When nothing else refers to the list (or to
heappushpop's item), the swap drops the last reference to it while the
function is still sifting; the function must hold its own reference for the
length of the call.

Each case records, without keeping anything alive itself:
  * the moment the list dies (a list subclass whose finalizer snapshots its
    items) and how many comparisons had run by then: none may follow;
  * the moment heappushpop's item dies: not before the list holding it.
Every case runs first in a child interpreter, so that a crash is reported
as a failure, and then, if the child survived, in this process too, where
the sanitizer build sees every access.
"""
import os
import subprocess
import sys

import pytest

from dropped_arguments import SCENARIOS

HELPER = os.path.join(os.path.dirname(os.path.abspath(__file__)), "dropped_arguments.py")


def run_in_child(scenario):
    return subprocess.run(
        [sys.executable, HELPER, scenario], cwd=os.path.dirname(HELPER),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=120)


@pytest.mark.parametrize("scenario", list(SCENARIOS))
def test_function_holds_what_the_caller_drops(scenario):
    child = run_in_child(scenario)
    assert child.returncode == 0, (
        f"child interpreter ended with status {child.returncode}:\n{child.stdout}")
    SCENARIOS[scenario]()


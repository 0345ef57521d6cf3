"""A less-than that declines to answer (NotImplemented) sends the interpreter
to the other operand's reflected greater-than, with the first operand as its
argument, after the first operand's own method has returned.

Here that method empties the list before it declines, so that the list no
longer holds either operand: whatever the function, the one comparison of
push-pop or one inside a sift, both operands must stay alive until the
reflected call is over, and be released after it.

Each case runs in a child interpreter: an operand freed too early is still
handed to the reflected call, and the interpreter goes on with freed memory,
which can crash it rather than fail a test.
"""
import json
import subprocess
import sys
from pathlib import Path

import pytest

CHILD = r"""
import gc, importlib, json, os, sys
sys.path.insert(0, sys.argv[1])
case = json.loads(sys.argv[2])
gc.disable()  # no collection in the twin's frames; only reference counts free items here
impl = importlib.import_module(case["impl"])
from harness import Reflecting, World, clear, perform

world = World.of(case["keys"], kind=Reflecting)
push_key = case["push_key"]
item = None if push_key is None else world.new_item(push_key, kind=Reflecting)

def decline_after_emptying(world, a, b):
    world.operands = (a.tag, b.tag)
    clear(world)  # the list's references to the operands were the only others
    return NotImplemented

def reflected(world, itself, other):
    # `other` is the first operand: touch it only once it is known to be alive.
    if ("finalized", world.operands[0]) in world.log:
        print("the first operand was freed before the reflected comparison", flush=True)
        os._exit(3)
    answer = case["answer"]
    return other.key < itself.key if answer is None else answer

world.trap, world.on_reflected = decline_after_emptying, reflected
outcome, result = perform(impl, case["name"], world.heap, item)
del item, result
made = world.next_tag
world.dispose()
if outcome[0] == "raised":
    outcome = ("raised", outcome[1].__name__, outcome[2])
print(json.dumps({"outcome": outcome, "log": world.log, "made": made}))
"""

SIZE_CHANGED = ["raised", "RuntimeError", "list changed size during iteration"]

# function, keys, key of the item passed in, the reflected call's answer to
# "is the first operand less?" (None: by key), the first comparison's pair
# of tags (the item passed in is tagged last), the outcome
CASES = [
    pytest.param("heappushpop", [1, 2, 3], 5, None, [0, 3],
                 ["raised", "IndexError", "index out of range"], id="heappushpop-root-less"),
    pytest.param("heappushpop", [1, 2, 3], 5, True, [0, 3],
                 ["raised", "IndexError", "index out of range"], id="heappushpop-says-less"),
    pytest.param("heappushpop", [1, 2, 3], 5, False, [0, 3], ["returned", 3],
                 id="heappushpop-says-not-less"),
    pytest.param("heappush", [0, 1, 2], -1, None, [3, 1], SIZE_CHANGED, id="heappush"),
    pytest.param("heappop", [0, 1, 2, 3], None, None, [1, 2], SIZE_CHANGED, id="heappop"),
    pytest.param("heapreplace", [0, 1, 2, 3], 9, None, [1, 2], SIZE_CHANGED, id="heapreplace"),
    pytest.param("heapify", [2, 1, 3], None, None, [1, 2], SIZE_CHANGED, id="heapify"),
    pytest.param("_heappop_max", [3, 2, 1, 0], None, None, [2, 1], SIZE_CHANGED,
                 id="_heappop_max"),
    pytest.param("_heapreplace_max", [3, 2, 1, 0], -1, None, [2, 1], SIZE_CHANGED,
                 id="_heapreplace_max"),
    pytest.param("_heapify_max", [2, 1, 3], None, None, [2, 1], SIZE_CHANGED,
                 id="_heapify_max"),
]


@pytest.mark.parametrize("name, keys, push_key, answer, pair, outcome", CASES)
def test_operands_outlive_the_reflected_comparison(impl, tmp_path, name, keys, push_key, answer,
                                                   pair, outcome):
    case = {"impl": impl.__name__, "name": name, "keys": keys, "push_key": push_key,
            "answer": answer}
    child = subprocess.run(
        [sys.executable, "-X", "faulthandler", "-c", CHILD, str(Path(__file__).resolve().parent),
         json.dumps(case)],
        cwd=str(tmp_path), stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
        universal_newlines=True, timeout=120)
    assert child.returncode == 0, child.stdout
    report = json.loads(child.stdout.splitlines()[-1])
    assert report["outcome"] == outcome
    log = [tuple(event) for event in report["log"]]
    first, second = pair
    assert log[0] == (first, second)
    reflected = log.index(("reflected", second))
    for operand in pair:
        assert log.index(("finalized", operand)) > reflected, operand
    # Released once the call is over: nothing outlives the world.
    finalized = {event[1] for event in log if event[0] == "finalized"}
    assert finalized == set(range(report["made"]))

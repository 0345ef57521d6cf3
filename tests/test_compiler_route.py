"""The compiler's half-built list, reached from Python code, in a fresh
interpreter per function and build.

While the compiler turns a list display into syntax-tree nodes, it makes
the list with all its slots and fills them one node at a time, setting each
node's attributes as it goes; a __setattr__ set on ast.Constant runs then,
and gc.get_objects() finds the list with its last slots empty. When the
call made there has moved an empty slot, the compiler's next store goes
where it expects an empty slot and is not: one node leaks, another slot
stays empty in the finished tree, and reading it crashes the interpreter.
So each run is a child interpreter: it must exit normally, and the finished
tree must hold the nodes that the model (test_hole_patterns.Model) says the
call left in place.

Every function but heappush is run: a push that fails keeps its item in the
list, where the compiler's count of elements no longer holds it; the
ctypes table covers push. A replace takes the root out of the list before it
fails, so its finished tree holds the newcomer in the root's place.
"""
import json
import subprocess
import sys

import pytest

import _korvel
from test_hole_patterns import MAX_FUNCTIONS, Model

NAMES = ("heappop", "heapreplace", "heappushpop", "heapify",
         "_heappop_max", "_heapify_max", "_heapreplace_max")
SIZES = range(2, 9)

# argv: the module's file, the function, then JSON of the written values
# (one list display per size) and of the newcomer's value (or null).
CHILD = r'''
import ast, gc, importlib.util, json, sys

path, name, displays, newcomer = sys.argv[1], sys.argv[2], *map(json.loads, sys.argv[3:])
found = importlib.util.spec_from_file_location("_korvel", path)
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)
function = getattr(module, name)

def call_on_half_built(values, at):
    """Compiles the display of `values`; while the node of values[at] gets
    its value, calls the function on the list of nodes. Returns the call's
    outcome and the finished tree's values."""
    seen = {}

    def watch(node, attribute, value):
        object.__setattr__(node, attribute, value)
        if attribute != "value" or value != values[at] or seen:
            return
        for heap in gc.get_objects():
            if (type(heap) is list and len(heap) == len(values)
                    and len(gc.get_referents(heap)) == at
                    and all(type(x) is ast.Constant for x in gc.get_referents(heap))):
                args = (heap,) if newcomer is None else (heap, ast.Constant(value=newcomer))
                try:
                    result = function(*args)
                except Exception as error:
                    seen["outcome"] = ["raised", type(error).__name__, str(error)]
                else:
                    seen["outcome"] = ["returned",
                                       None if result is None else result.value]
                return

    source = "[" + ", ".join(map(str, values)) + "]"
    ast.Constant.__setattr__ = watch
    try:
        tree = compile(source, "<display>", "eval", ast.PyCF_ONLY_AST)
    finally:
        del ast.Constant.__setattr__
    # A slot left empty in the finished tree crashes here.
    return seen.get("outcome"), [node.value for node in tree.body.elts]

# Nodes order by their values, as the model's keys do.
ast.Constant.__lt__ = lambda a, b: a.value < b.value
for values in displays:
    for at in range(len(values)):
        outcome, finished = call_on_half_built(values, at)
        print(json.dumps([len(values), at, outcome, finished]), flush=True)
'''


def _written(name, size):
    # Already in heap order, so that a sift has reasons not to move.
    if name in MAX_FUNCTIONS:
        return [200 - i for i in range(size)]
    return [100 + i for i in range(size)]


def _newcomer(name):
    # One that sinks to a leaf, and exceeds the root for push-pop.
    return {"heapreplace": 999, "heappushpop": 999, "_heapreplace_max": 0}.get(name)


def expected(name, values, at, newcomer):
    """The call's outcome and the finished tree's values: the model run on
    the list with slots at.. empty, the compiler then filling those."""
    found, slots = Model(name, values, range(at, len(values)), newcomer).outcome()
    kind, *detail = found
    if kind == "returned":
        label = detail[0]
        detail = [None if label == "None" else
                  newcomer if label == "item" else values[label]]
    finished = [values[pos] if label is None else
                newcomer if label == "item" else values[label]
                for pos, label in enumerate(slots)]
    return [kind, *detail], finished


@pytest.fixture(scope="module")
def module_files(generic):
    return {"native": _korvel.__file__, "generic": generic.__file__}


@pytest.mark.parametrize("name", NAMES)
@pytest.mark.parametrize("build", ["native", "generic"])
def test_a_call_on_the_compilers_half_built_list_leaves_the_tree_whole(
        module_files, build, name):
    displays = [_written(name, size) for size in SIZES]
    newcomer = _newcomer(name)
    done = subprocess.run(
        [sys.executable, "-c", CHILD, module_files[build], name,
         json.dumps(displays), json.dumps(newcomer)],
        stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, timeout=120)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    rows = [json.loads(line) for line in done.stdout.splitlines()]
    assert [(size, at) for size, at, *_ in rows] == [
        (len(values), at) for values in displays for at in range(len(values))]
    if all(outcome is None for _, _, outcome, _ in rows):
        pytest.skip(f"the compiler hands out no half-built list on Python "
                    f"{sys.version.split()[0]}")
    wrong = []
    refused = 0
    for size, at, outcome, finished in rows:
        values = displays[size - SIZES[0]]
        want = list(expected(name, values, at, newcomer))
        refused += want[0][0] == "raised"
        if [outcome, finished] != want:
            wrong.append(f"size {size}, filled {at}: got {outcome}, {finished}; want {want}")
    assert not wrong, "\n".join(wrong)
    assert refused > 0  # the route reached an empty slot at least once


# argv: the module's file. A push onto the compiler's list of six nodes with
# four filled, whose items' less-than reverses that list at its first call;
# the caller puts the list back the right way round once the call is over,
# so that every slot the compiler has yet to fill is empty again, unless the
# call moved one.
REVERSING_CHILD = r'''
import ast, gc, importlib.util, json, sys

found = importlib.util.spec_from_file_location("_korvel", sys.argv[1])
module = importlib.util.module_from_spec(found)
found.loader.exec_module(module)

class Reversing:
    reversed = False

    def __init__(self, key, heap):
        self.key, self.heap = key, heap

    def __lt__(self, other):
        if not Reversing.reversed:
            Reversing.reversed = True
            list.reverse(self.heap)
        return self.key < other.key

seen = {}

def watch(node, attribute, value):
    object.__setattr__(node, attribute, value)
    if seen:
        return
    for heap in gc.get_objects():
        if type(heap) is list and len(heap) == 6 and len(gc.get_referents(heap)) == 4:
            for i in range(4):
                heap[i] = Reversing(10 + i, heap)
            try:
                module.heappush(heap, Reversing(0, heap))
            except Exception as error:
                seen["outcome"] = ["raised", type(error).__name__, str(error)]
            else:
                seen["outcome"] = ["returned"]
            if Reversing.reversed:
                list.reverse(heap)
            return

ast.Constant.__setattr__ = watch
try:
    tree = compile("[0, 0, 0, 0, 0, 0]", "<display>", "eval", ast.PyCF_ONLY_AST)
finally:
    del ast.Constant.__setattr__
# A slot left empty in the finished tree crashes here.
print(json.dumps([seen.get("outcome"), Reversing.reversed,
                  [node.key if type(node) is Reversing else type(node).__name__
                   for node in tree.body.elts]]))
'''


@pytest.mark.parametrize("build", ["native", "generic"])
def test_a_push_whose_comparison_reverses_the_half_built_list_moves_no_empty_slot(
        module_files, build):
    # The push appends its item (key 0) as slot 6 and compares it with its
    # parent, slot 2 (key 12); the comparison's reversal brings an empty
    # slot there, which the climb would swap into the item's place, and the
    # finished tree would have an empty slot. It must refuse instead.
    done = subprocess.run([sys.executable, "-c", REVERSING_CHILD, module_files[build]],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          timeout=60)
    assert done.returncode == 0, (done.returncode, done.stdout[-2000:], done.stderr[-2000:])
    outcome, reversed_once, finished = json.loads(done.stdout)
    if outcome is None:
        pytest.skip(f"the compiler hands out no half-built list on Python "
                    f"{sys.version.split()[0]}")
    assert reversed_once
    assert outcome == ["raised", "SystemError", "bad argument to internal function"]
    # The four items where they were put, the compiler's last two nodes,
    # and the item pushed, which stays at the end when the climb refuses.
    assert finished == [10, 11, 12, 13, "Constant", "Constant", 0]

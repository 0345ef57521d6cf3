"""Client code is type-checked against the stubs that the package installs.

mypy runs in a subprocess of this very interpreter, from a scratch directory
and with no configuration file, so the only place it can find type
information for _korvel is the stub package in site-packages.
"""

import os
import re
import subprocess
import sys

import pytest

pytest.importorskip("mypy", reason="mypy is not installed")

# Every client starts with the same imports; the line numbers that the tests
# expect are counted from the first line after this preamble.
PREAMBLE = """\
from typing import List, Tuple
import _korvel
from _korvel import (
    heappush, heappushpop, heappop, heapreplace, heapify,
    _heappop_max, _heapify_max, _heapreplace_max,
)
"""
PREAMBLE_LINES = PREAMBLE.count("\n")

CORRECT_CLIENT = """\
def k_smallest(values: List[int], k: int) -> List[int]:
    heap = list(values)
    heapify(heap)
    return [heappop(heap) for _ in range(min(k, len(heap)))]

def running_top(values: List[float], size: int) -> List[float]:
    heap: List[float] = []
    for value in values:
        if len(heap) < size:
            heappush(heap, value)
        else:
            heappushpop(heap, value)
    return heap

def drain_largest_first(words: List[str]) -> List[str]:
    heap = list(words)
    _heapify_max(heap)
    out: List[str] = []
    while heap:
        out.append(_heappop_max(heap))
    return out

def swap_roots(tasks: List[Tuple[int, str]], task: Tuple[int, str]) -> Tuple[int, str]:
    if not tasks:
        return task
    heapreplace(tasks, task)
    return _heapreplace_max(tasks, task)

class Job:
    def __init__(self, priority: int) -> None:
        self.priority = priority
    def __lt__(self, other: "Job") -> bool:
        return self.priority < other.priority

def next_job(jobs: List[Job]) -> Job:
    return heappop(jobs)

class JobList(List[Job]):
    pass

def next_from_subclass(jobs: JobList) -> Job:
    return heappop(jobs)

ABOUT: str = _korvel.__about__
"""

# (expression, type mypy must infer for it): the stubs are generic, so the
# item type flows from the list to the result instead of decaying to Any.
INFERRED_TYPES = [
    ("heappop(ints)", "int"),
    ("heappushpop(strs, 'x')", "str"),
    ("heapreplace(pairs, (1, 'a'))", "tuple[int, str]"),
    ("_heappop_max(floats)", "float"),
    ("_heapreplace_max(ints, 3)", "int"),
    ("heappush(ints, 1)", "None"),
    ("heapify(ints)", "None"),
    ("_korvel.__about__", "str"),
]

REVEAL_PREAMBLE = """\
ints: List[int] = [3, 1, 2]
strs: List[str] = ['b', 'a']
floats: List[float] = [1.5]
pairs: List[Tuple[int, str]] = [(2, 'b')]
"""

# (case id, one line of client code, error code mypy must give for it).
MISTAKES = [
    ("pop-into-wrong-type", "x: str = heappop(ints)", "assignment"),
    # A list is invariant in its item type, so a foreign item leaves no type
    # to solve the item variable with; mypy says so under its "misc" code.
    ("push-wrong-item-type", "heappush(ints, 'x')", "misc"),
    ("replace-wrong-item-type", "heapreplace(ints, 1.5)", "misc"),
    ("heap-is-a-tuple", "heapify((3, 1, 2))", "arg-type"),
    ("items-not-comparable", "heappush(objects, object())", "type-var"),
    ("max-pop-into-wrong-type", "y: bytes = _heappop_max(ints)", "assignment"),
    ("too-many-arguments", "heappop(ints, 0)", "call-arg"),
    ("missing-item", "heappushpop(ints)", "call-arg"),
    ("item-by-keyword", "heappush(ints, item=1)", "call-arg"),
    ("about-is-text", "n: int = _korvel.__about__", "assignment"),
    ("no-such-function", "_korvel.heappeek(ints)", "attr-defined"),
]

MISTAKE_PREAMBLE = """\
ints: List[int] = [3, 1, 2]
objects: List[object] = []
"""

MESSAGE = re.compile(
    r"^(?P<file>[^:\s]+\.py):(?P<line>\d+): (?P<severity>error|note): "
    r"(?P<text>.*?)(?:  \[(?P<code>[a-z-]+)\])?$"
)


def environment_without_mypypath():
    # MYPYPATH would let another copy of the stubs take precedence.
    return {name: value for name, value in os.environ.items() if name != "MYPYPATH"}


def run_mypy(directory, files, *options):
    command = [
        sys.executable, "-m", "mypy",
        "--config-file=", "--no-incremental", "--show-error-codes",
        "--no-color-output", "--no-error-summary", "--hide-error-context",
        "--cache-dir", os.path.join(str(directory), ".mypy_cache"),
        *options, *files,
    ]
    return subprocess.run(
        command, cwd=str(directory), env=environment_without_mypypath(),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
    )


def parse_messages(output):
    found = {}
    for line in output.splitlines():
        match = MESSAGE.match(line)
        if match:
            found.setdefault(match["file"], []).append(match)
    return found


def plain_type_names(text):
    # Older mypy releases qualify builtins and capitalise Tuple in revealed
    # types; newer ones print the names as written in source.
    return re.sub(r"\bTuple\[", "tuple[", text.replace("builtins.", ""))


def write_client(directory, name, body):
    (directory / name).write_text(PREAMBLE + body)
    return name


@pytest.fixture(scope="module")
def client_dir(tmp_path_factory):
    return tmp_path_factory.mktemp("typing_clients")


def first_body_line(client_preamble):
    return PREAMBLE_LINES + client_preamble.count("\n") + 1


@pytest.fixture(scope="module")
def revealed(client_dir):
    lines = [f"reveal_type({expression})" for expression, _ in INFERRED_TYPES]
    name = write_client(client_dir, "reveal.py", REVEAL_PREAMBLE + "\n".join(lines) + "\n")
    result = run_mypy(client_dir, [name])
    first = first_body_line(REVEAL_PREAMBLE)
    notes = {expression: [] for expression, _ in INFERRED_TYPES}
    for message in parse_messages(result.stdout).get(name, []):
        index = int(message["line"]) - first
        if 0 <= index < len(INFERRED_TYPES):
            notes[INFERRED_TYPES[index][0]].append(plain_type_names(message["text"]))
    return result.stdout, notes


@pytest.fixture(scope="module")
def reported(client_dir):
    names = {
        case: write_client(client_dir, f"mistake_{case.replace('-', '_')}.py",
                           MISTAKE_PREAMBLE + line + "\n")
        for case, line, _ in MISTAKES
    }
    result = run_mypy(client_dir, sorted(names.values()))
    messages = parse_messages(result.stdout)
    errors = {
        case: [(int(m["line"]), m["code"]) for m in messages.get(name, [])
               if m["severity"] == "error"]
        for case, name in names.items()
    }
    return result, errors


def test_correct_client_passes_strict_checking(client_dir):
    name = write_client(client_dir, "correct.py", CORRECT_CLIENT)
    result = run_mypy(client_dir, [name], "--strict")
    assert result.returncode == 0, result.stdout
    assert "error" not in result.stdout


@pytest.mark.parametrize(("expression", "expected"), INFERRED_TYPES,
                         ids=[expression for expression, _ in INFERRED_TYPES])
def test_result_type_follows_the_item_type(revealed, expression, expected):
    output, notes = revealed
    assert notes[expression] == [f'Revealed type is "{expected}"'], output


@pytest.mark.parametrize(("case", "line", "code"), MISTAKES,
                         ids=[case for case, _, _ in MISTAKES])
def test_mistake_is_reported_with_its_error_code(reported, case, line, code):
    result, errors = reported
    assert errors[case] == [(first_body_line(MISTAKE_PREAMBLE), code)], result.stdout
    assert result.returncode == 1


def test_stubs_agree_with_the_runtime_module(tmp_path):
    # stubtest reports success when it finds no stubs at all, so first make
    # sure that the ones it is about to compare are the installed ones.
    import _korvel

    stubs = os.path.join(os.path.dirname(_korvel.__file__), "_korvel-stubs", "__init__.pyi")
    assert os.path.isfile(stubs)
    # It imports the compiled module and compares every stubbed name,
    # parameter kind and arity with what the interpreter reports for it.
    result = subprocess.run(
        [sys.executable, "-m", "mypy.stubtest", "--concise", "_korvel"],
        cwd=str(tmp_path), env=environment_without_mypypath(),
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
    )
    assert result.returncode == 0, result.stdout

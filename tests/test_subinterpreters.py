"""The module in sub-interpreters: legacy ones on every version that has
them, isolated ones (each with its own lock) from 3.12, and from 3.14 the
standard library's own front ends. Every check runs inside the
sub-interpreter against the Python twin there (subinterpreter_checks.py);
subinterpreters.py makes the interpreters."""
import sys

import pytest

import _korvel
import subinterpreters
from harness import FUNCTION_NAMES, HOSTILE_ACTIONS

KINDS = subinterpreters.kinds()
ISOLATED = "isolated" in KINDS

pytestmark = pytest.mark.skipif(not KINDS, reason=f"Python {sys.version.split()[0]} "
                                "has no sub-interpreters to test in")
each_kind = pytest.mark.parametrize("kind", KINDS or ["none"])
isolated_only = pytest.mark.skipif(not ISOLATED, reason="isolated interpreters came in 3.12")


@each_kind
def test_the_import_makes_the_interpreters_own_module(kind):
    assert subinterpreters.run_check(kind, "is_the_installed_module",
                                     _korvel.__file__) == str(len(FUNCTION_NAMES))


@isolated_only
def test_the_interpreters_made_here_refuse_a_single_phase_module():
    # Shows that the isolated kind is what it claims: the interpreter's own
    # single-phase test module cannot be imported there.
    pytest.importorskip("_testsinglephase")
    with subinterpreters.Interpreter("isolated") as interpreter:
        interpreter.run(
            "try:\n"
            "    import _testsinglephase\n"
            "except ImportError as refused:\n"
            "    assert 'does not support loading in subinterpreters' in str(refused)\n"
            "else:\n"
            "    raise AssertionError('a single-phase module was imported')\n")


@each_kind
def test_every_function_agrees_with_the_twin_inside(kind):
    calls = int(subinterpreters.run_check(kind, "main_paths", f"main/{kind}"))
    assert calls == len(FUNCTION_NAMES) * (23 + len(HOSTILE_ACTIONS)) * 3


@each_kind
def test_keyed_heap_inside_is_the_interpreters_own_and_agrees_with_its_model(kind):
    calls = int(subinterpreters.run_check(kind, "keyed_heap_paths", f"keyed/{kind}",
                                          id(_korvel.KeyedHeap)))
    assert calls == 2 * 2 * 401


@each_kind
def test_keyed_handles_inside_are_the_interpreters_own_and_agree_with_the_model(kind):
    calls = int(subinterpreters.run_check(kind, "keyed_handles_paths", f"handles/{kind}",
                                          id(_korvel.KeyedHeap.Handle)))
    assert calls == 2 * 400


@each_kind
def test_errors_inside_are_the_main_interpreters(kind):
    assert int(subinterpreters.run_check(kind, "errors")) > 3 * len(FUNCTION_NAMES)


# 100,000 calls in each isolated interpreter, all four running at once
# under their own locks; legacy ones share the main lock, so they take
# turns, and fewer calls show the same.
AT_ONCE = {"isolated": 100_000, "legacy": 20_000}


@each_kind
def test_four_interpreters_run_heaps_at_once(kind):
    operations = AT_ONCE[kind]
    arguments = [(f"at-once/{kind}/{n}", operations) for n in range(4)]
    results = subinterpreters.run_at_once(kind, "mixed_run", arguments)
    assert results == [str(operations)] * 4


# Each round creates an interpreter, imports the module, uses it and
# destroys the interpreter; the control round does the same with the twin
# alone. Before 3.14 an isolated interpreter leaves much of its memory
# behind when destroyed (about 2 MB a round on 3.12 here, with or without
# the module), so the resident-memory figure can only catch a large leak:
# the module's rounds may grow by a tenth more than the control's, plus
# 4 MiB. On a debug build the total reference count is exact: a round that
# left one reference more than the control's would add 200.
ROUNDS = 200


@each_kind
def test_rounds_of_create_and_destroy_grow_no_more_than_without_the_module(kind):
    control_memory, control_references = subinterpreters.measure_in_child(
        kind, "control", ROUNDS)
    memory, references = subinterpreters.measure_in_child(kind, "module", ROUNDS)
    print(f"{kind}: memory {memory} against {control_memory} bytes, references "
          f"{references} against {control_references}")
    assert memory <= max(control_memory, 0) * 1.1 + 4 * 2 ** 20
    if references is not None:
        assert references - control_references < ROUNDS // 2


@pytest.mark.skipif(sys.version_info < (3, 14),
                    reason="concurrent.interpreters came in 3.14")
def test_the_standard_librarys_interpreter_pool_runs_the_checks():
    from concurrent.futures import InterpreterPoolExecutor

    import subinterpreter_checks

    # The workers start with the main interpreter's initial path; the
    # module under test and the tests' folder go first, as everywhere here.
    extend_path = (f"import sys; sys.path[:0] = [{subinterpreters.korvel_dir()!r}, "
                   f"{subinterpreters.TESTS_DIR!r}]")
    seeds = [f"pool/{n}" for n in range(4)]
    with InterpreterPoolExecutor(4, initializer=exec, initargs=(extend_path,)) as pool:
        done = list(pool.map(subinterpreter_checks.mixed_run, seeds, [AT_ONCE["isolated"]] * 4))
        errors = pool.submit(subinterpreter_checks.errors).result()
    assert done == [AT_ONCE["isolated"]] * 4
    assert errors > 3 * len(FUNCTION_NAMES)

import gc
import importlib
import random
import sys

import pytest

from harness import Overriding

# Checked by mypy in test_typing.py; never imported or run.
collect_ignore = ["typing_client.py"]

TEST_COMMAND = "python3.8 -m pip install . -r tests/requirements.txt && python3.8 -m pytest"


def pytest_configure(config):
    config.addinivalue_line(
        "markers", "module_only(what): a behaviour test that calls the native module alone, "
        "because what it observes (reference counts, say) the twin, being Python, cannot get "
        "wrong")
    # The suite tests the installed module; without it every test file would
    # fail to import, each with its own error and no word on what to do.
    try:
        import _korvel  # noqa: F401
    except ImportError as error:
        if not isinstance(error, ModuleNotFoundError) or error.name != "_korvel":
            return  # a broken build: each test file's collection error says why
        raise pytest.UsageError(
            f"_korvel is not installed for {sys.executable}. From the root of the "
            f"clone, build and install it, then run the suite:\n    {TEST_COMMAND}\n"
            "(name another interpreter in place of python3.8 to test that one)") from None


# The behaviour tests hold the module and its Python twin (heap_model.py) to
# the same expectations, each on its own: a test that takes `impl` runs once
# with each of them. The side-by-side runs compare the two with each other,
# which cannot see a fault that both share; these can.
IMPLEMENTATIONS = {"module": "_korvel", "twin": "heap_model"}


def pytest_generate_tests(metafunc):
    if "impl" not in metafunc.fixturenames:
        return
    metafunc.parametrize("impl", list(IMPLEMENTATIONS), indirect=True)


@pytest.fixture
def impl(request):
    """The module or its twin, named by the test's parameter."""
    if request.param == "twin":
        # The twin runs Python code between comparisons; see collector_off.
        request.getfixturevalue("collector_off")
    return importlib.import_module(IMPLEMENTATIONS[request.param])


@pytest.fixture
def rng(request):
    # A seed per test, stable across runs, so a failure reproduces.
    return random.Random(request.node.nodeid)


def load_test_copy(**option):
    """A copy of the module built with a test-only option (generic_build.py),
    loaded beside the installed one. Each copy is loaded once, by a session
    fixture: a second load of the same file would refill the installed
    module's namespace from the copy's."""
    import _korvel
    import generic_build
    module = generic_build.load(generic_build.build_for_tests(**option))
    assert sys.modules["_korvel"] is _korvel
    assert module is not _korvel and module.__file__ != _korvel.__file__
    return module


@pytest.fixture(scope="session")
def generic():
    # The generic-comparison copy, for every test file that compares the two
    # builds.
    return load_test_copy()


@pytest.fixture(scope="session")
def foreign_int_layout():
    # The copy built with KORVEL_FOREIGN_INT_LAYOUT=ON: the second table of
    # functions, the one an interpreter whose int layout the native order
    # cannot read gets.
    return load_test_copy(option="KORVEL_FOREIGN_INT_LAYOUT", what="foreign-int-layout")


@pytest.fixture(scope="session")
def small_push_limits():
    # The copy built with KORVEL_SMALL_PUSH_LIMITS=ON, whose keyed heaps
    # renumber their entries after 64 push numbers instead of 2^63 (2^31
    # with handles).
    return load_test_copy(option="KORVEL_SMALL_PUSH_LIMITS", what="small-push-limits")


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

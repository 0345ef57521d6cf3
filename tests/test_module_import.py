"""What importing the module does, beyond the attributes it makes."""
import importlib.machinery
import os
import subprocess
import sys
import sysconfig

import _korvel

from test_surface import NAMES

KORVEL_DIR = os.path.dirname(os.path.abspath(_korvel.__file__))


def test_import_raises_no_warning():
    # -W error turns any warning into an exception: a mismatch between the
    # API version the module declares and the interpreter's, for one.
    child = subprocess.run(
        [sys.executable, "-W", "error", "-S", "-c",
         "import sys; sys.path.insert(0, sys.argv[1]); import _korvel", KORVEL_DIR],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=120)
    assert child.returncode == 0 and child.stdout == "", child.stdout


# The namespace that the single-phase module of the first releases had,
# key by key in order, and what each value was; the module is made by
# multi-phase init now, and a caller in the main interpreter must see no
# difference. Functions added since sit after the first eight.
FIRST_RELEASE_FUNCTIONS = [
    "heappush", "heappushpop", "heappop", "heapreplace", "heapify",
    "_heappop_max", "_heapify_max", "_heapreplace_max"]
NAMESPACE_BEFORE_FUNCTIONS = [
    ("__name__", lambda module, value: value == "_korvel"),
    ("__doc__", lambda module, value: value.startswith(
        "Binary heap queue functions, also known as a priority queue.\n")),
    ("__package__", lambda module, value: value == ""),
    ("__loader__", lambda module, value: value is module.__spec__.loader
     and isinstance(value, importlib.machinery.ExtensionFileLoader)),
    ("__spec__", lambda module, value: value.name == "_korvel"
     and value.origin == module.__file__),
]
NAMESPACE_AFTER_FUNCTIONS = [
    ("__about__", lambda module, value: isinstance(value, str)
     and value.startswith("Heap queues\n\n")),
    # Types added since sit after __about__.
    ("KeyedHeap", lambda module, value: isinstance(value, type)
     and value.__module__ == "_korvel" and value.__name__ == "KeyedHeap"),
    ("__file__", lambda module, value: os.path.basename(value)
     == "_korvel" + sysconfig.get_config_var("EXT_SUFFIX")),
]


def test_namespace_keeps_the_first_releases_order_and_values():
    expected = ([key for key, _ in NAMESPACE_BEFORE_FUNCTIONS] + NAMES
                + [key for key, _ in NAMESPACE_AFTER_FUNCTIONS])
    assert list(vars(_korvel)) == expected
    assert NAMES[:len(FIRST_RELEASE_FUNCTIONS)] == FIRST_RELEASE_FUNCTIONS
    for key, holds in NAMESPACE_BEFORE_FUNCTIONS + NAMESPACE_AFTER_FUNCTIONS:
        assert holds(_korvel, getattr(_korvel, key)), key
    for name in NAMES:
        function = getattr(_korvel, name)
        assert (function.__name__, function.__qualname__) == (name, name)
        assert function.__module__ == "_korvel" and function.__self__ is _korvel, name


def test_a_fresh_import_in_a_new_interpreter_lists_the_same_namespace():
    # The pytest process has imported much else first; a bare interpreter
    # must build the same namespace from nothing.
    child = subprocess.run(
        [sys.executable, "-S", "-c",
         "import sys; sys.path.insert(0, sys.argv[1]); import _korvel; "
         "print(' '.join(vars(_korvel)))", KORVEL_DIR],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=120)
    assert child.returncode == 0, child.stdout
    assert child.stdout.split() == list(vars(_korvel))


def test_import_after_removal_makes_a_new_module_with_the_same_contents():
    # Each import runs the definition's exec step on a module object of its
    # own (as each interpreter does): new function objects bound to the new
    # module, the same texts, and the first module still works.
    first = sys.modules.pop("_korvel")
    try:
        again = __import__("_korvel")
        assert again is not first
        assert list(vars(again)) == list(vars(first))
        for name in NAMES:
            function = getattr(again, name)
            assert function is not getattr(first, name) and function.__self__ is again
            assert function.__doc__ == getattr(first, name).__doc__, name
        assert again.__about__ == first.__about__ and again.__doc__ == first.__doc__
        heap = [3, 1, 2]
        first.heapify(heap)
        assert again.heappop(heap) == 1 and first.heappop(heap) == 2
    finally:
        sys.modules["_korvel"] = first

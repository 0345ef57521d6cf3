"""A build for an interpreter other than CPython stops at once, with one
sentence that says why, in the build backend and in CMake alike: the module
reads CPython's own object layouts, which such an interpreter lacks, and
without the check its compiler would stop on dozens of errors instead."""

import os
import subprocess
import sys

import pytest

from generic_build import SOURCE_DIR, _tool

SENTENCE = "korvel builds only for CPython, because it reads CPython's own object layouts"

# The backend as a PyPy would import it: only what it asks of the
# interpreter is changed.
AS_PYPY = """
import platform, sys, types
sys.implementation = types.SimpleNamespace(**dict(vars(sys.implementation), name="pypy"))
platform.python_implementation = lambda: "PyPy"
sys.path.insert(0, "build_backend")
import korvel_build
"""


def test_the_build_backend_refuses_another_interpreter_in_one_sentence():
    if not (SOURCE_DIR / "build_backend" / "korvel_build.py").exists():
        pytest.skip(f"no build backend in {SOURCE_DIR}")
    done = subprocess.run([sys.executable, "-c", AS_PYPY], cwd=str(SOURCE_DIR),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 1
    assert done.stderr.startswith(SENTENCE)
    assert "this interpreter is PyPy" in done.stderr
    assert done.stderr.count("\n") == 1, done.stderr


@pytest.fixture
def fake_pypy(tmp_path):
    """An executable that answers CMake's question as PyPy's would."""
    script = tmp_path / "pypy3"
    script.write_text("#!/bin/sh\necho pypy PyPy 3.9.16\n")
    script.chmod(0o755)
    return str(script)


@pytest.mark.parametrize("interpreter, refused", [("fake PyPy", True), ("this CPython", False)])
def test_cmake_refuses_only_an_interpreter_other_than_cpython(interpreter, refused, request):
    check = SOURCE_DIR / "cmake" / "require_cpython.cmake"
    cmake = _tool("cmake")
    if cmake is None or not check.exists():
        pytest.skip("no cmake, or no cmake/require_cpython.cmake in the tree")
    python = request.getfixturevalue("fake_pypy") if refused else sys.executable
    done = subprocess.run([cmake, f"-DPython_EXECUTABLE={python}", "-P", str(check)],
                          stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, env=dict(os.environ, LANG="C"))
    if refused:
        assert done.returncode != 0
        # CMake wraps long messages; the sentence is checked with its spacing undone.
        said = " ".join(done.stdout.split())
        assert f"{SENTENCE}; {python} is PyPy (Python 3.9.16)." in said
    else:
        assert done.returncode == 0, done.stdout
        assert SENTENCE not in done.stdout

"""A build for an interpreter other than CPython stops at once, with one
sentence that says why, in the build backend and in CMake alike: the module
reads CPython's own object layouts, which such an interpreter lacks, and
without the check its compiler would stop on dozens of errors instead."""

import os
import platform
import shutil
import subprocess
import sys

import pytest

from generic_build import SOURCE_DIR, _tool

SENTENCE = "korvel builds only for CPython, because it reads CPython's own object layouts"

# What other interpreters say of themselves: sys.implementation.name,
# platform.python_implementation() and a version with its patch level, so
# that a shortened one shows.
OTHERS = {
    "PyPy": ("pypy", "PyPy", "3.10.14"),
    "GraalPy": ("graalpy", "GraalVM", "3.11.7"),
    "an unknown implementation": ("quokka", "Quokka", "3.12.31"),
}

# The backend as another interpreter would import it: only what it asks of
# the interpreter is changed.
AS_OTHER = """
import platform, sys, types
sys.implementation = types.SimpleNamespace(**dict(vars(sys.implementation), name={name!r}))
platform.python_implementation = lambda: {implementation!r}
platform.python_version = lambda: {version!r}
"""
# As a sitecustomize module: in every process of the wrapper's interpreter,
# or only in pip's process that runs the backend's hooks (pip itself, told
# it runs on PyPy, would look for PyPy's own modules).
POSE = """
import sys
only_in = {only_in!r}
if only_in is None or sys.argv[0].endswith(only_in):
    exec({pose!r})
"""
PIP_HOOK_RUNNER = "_in_process.py"


def _has_backend():
    if not (SOURCE_DIR / "build_backend" / "korvel_build.py").exists():
        pytest.skip(f"no build backend in {SOURCE_DIR}")


@pytest.mark.parametrize("other", list(OTHERS))
def test_the_build_backend_refuses_another_interpreter_in_one_sentence(other):
    _has_backend()
    name, implementation, version = OTHERS[other]
    script = AS_OTHER.format(name=name, implementation=implementation, version=version) + (
        "sys.path.insert(0, 'build_backend')\nimport korvel_build\n")
    done = subprocess.run([sys.executable, "-c", script], cwd=str(SOURCE_DIR),
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, universal_newlines=True)
    assert done.returncode == 1
    assert done.stderr == f"{SENTENCE}; this interpreter is {implementation} (Python {version}).\n"


@pytest.fixture
def posing_as(tmp_path):
    """posing_as(other) is an executable that runs this interpreter made to
    answer as `other` of OTHERS, and so do the interpreters it starts (pip's
    hooks run in one); with `only_in`, only those whose script is named so.
    posing_as(None) is one that fails to run at all."""
    def make(other, only_in=None):
        folder = tmp_path / (other or "failing").replace(" ", "-")
        folder.mkdir()
        wrapper = folder / "python3"
        if other is None:
            wrapper.write_text("#!/bin/sh\necho 'error while loading shared libraries' >&2\nexit 127\n")
        else:
            name, implementation, version = OTHERS[other]
            pose = AS_OTHER.format(name=name, implementation=implementation, version=version)
            (folder / "sitecustomize.py").write_text(POSE.format(only_in=only_in, pose=pose))
            wrapper.write_text(f"#!/bin/sh\nexport PYTHONPATH='{folder}'${{PYTHONPATH:+:$PYTHONPATH}}\n"
                               f"exec '{sys.executable}' \"$@\"\n")
        wrapper.chmod(0o755)
        return str(wrapper)
    return make


def _refusal(other, python):
    """The sentence a refusal of `python` must hold, its wrapping undone."""
    if other is None:
        return (f"korvel cannot tell which interpreter {python} is, so it cannot build for it: "
                f"running it failed (exit status 127).")
    _, implementation, version = OTHERS[other]
    return f"{SENTENCE}; {python} is {implementation} (Python {version})."


@pytest.mark.parametrize("other", list(OTHERS))
def test_pip_building_for_another_interpreter_stops_with_the_backends_sentence(
        other, posing_as, tmp_path):
    # pip's own way in, with the backend this tree declares; without build
    # isolation nothing is fetched, and the backend refuses before it
    # imports scikit-build-core.
    _has_backend()
    python = posing_as(other, only_in=PIP_HOOK_RUNNER)
    if subprocess.run([python, "-m", "pip", "--version"], stdout=subprocess.DEVNULL,
                      stderr=subprocess.DEVNULL).returncode != 0:
        pytest.skip("no pip for this interpreter")
    done = subprocess.run(
        [python, "-m", "pip", "wheel", "--no-build-isolation", "--no-deps", "--no-cache-dir",
         "--no-index", "-w", str(tmp_path / "wheels"), str(SOURCE_DIR)],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        timeout=300)
    assert done.returncode != 0, done.stdout[-3000:]
    _, implementation, version = OTHERS[other]
    assert f"{SENTENCE}; this interpreter is {implementation} (Python {version})." in done.stdout
    assert not list(tmp_path.glob("wheels/*.whl"))


@pytest.fixture
def fake_pypy(tmp_path):
    """An executable that answers CMake's question as PyPy's would."""
    script = tmp_path / "pypy3"
    script.write_text("#!/bin/sh\necho pypy PyPy 3.9.16\n")
    script.chmod(0o755)
    return str(script)


def _cmake():
    cmake = _tool("cmake")
    if cmake is None or not (SOURCE_DIR / "cmake" / "require_cpython.cmake").exists():
        pytest.skip("no cmake, or no cmake/require_cpython.cmake in the tree")
    return cmake


@pytest.mark.parametrize("interpreter, refused", [("fake PyPy", True), ("this CPython", False)])
def test_cmake_refuses_only_an_interpreter_other_than_cpython(interpreter, refused, request):
    check = SOURCE_DIR / "cmake" / "require_cpython.cmake"
    cmake = _cmake()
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


INTERPRETERS = [*OTHERS, "one that fails to run"]


@pytest.mark.parametrize("other", INTERPRETERS)
def test_cmakes_check_alone_names_what_it_found(other, posing_as):
    other = OTHERS.get(other) and other
    python = posing_as(other)
    done = subprocess.run(
        [_cmake(), f"-DPython_EXECUTABLE={python}", "-P",
         str(SOURCE_DIR / "cmake" / "require_cpython.cmake")],
        stdout=subprocess.PIPE, stderr=subprocess.STDOUT, universal_newlines=True,
        env=dict(os.environ, LANG="C"))
    assert done.returncode != 0
    assert _refusal(other, python) in " ".join(done.stdout.split()), done.stdout


# A cross build's toolchain: the host's compilers and machine, but named,
# so that CMake takes the build for a cross build; the "emulator" that runs
# the target's interpreter is env, which runs it as it is.
CROSS_TOOLCHAIN = """
set(CMAKE_SYSTEM_NAME Linux)
set(CMAKE_SYSTEM_PROCESSOR {machine})
set(CMAKE_C_COMPILER {cc})
set(CMAKE_CXX_COMPILER {cxx})
set(CMAKE_CROSSCOMPILING_EMULATOR {env})
"""


def configure(tmp_path, cross, python=None, path=None):
    """A real configuration of the tree (`cmake -S`), native or cross, with
    the interpreter named on the command line, or left for FindPython to
    find first on `path`. Returns (status, output with wrapping undone)."""
    cmake = _cmake()
    command = [cmake, "-S", str(SOURCE_DIR), "-B", str(tmp_path / "build")]
    ninja = _tool("ninja")
    if ninja is not None:
        command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    if cross:
        compilers = [shutil.which(name) for name in ("gcc", "g++", "env")]
        if None in compilers:
            pytest.skip("no gcc and g++ for the cross configuration")
        toolchain = tmp_path / "toolchain.cmake"
        toolchain.write_text(CROSS_TOOLCHAIN.format(
            machine=platform.machine(), cc=compilers[0], cxx=compilers[1], env=compilers[2]))
        command += [f"--toolchain={toolchain}", "-DCMAKE_POLICY_DEFAULT_CMP0190=NEW"]
    if python is not None:
        command.append(f"-DPython_EXECUTABLE={python}")
    env = dict(os.environ, LANG="C")
    if path is not None:
        env["PATH"] = f"{path}{os.pathsep}{env['PATH']}"
        # FindPython looks in an active virtual environment before PATH (as
        # in nox's sessions), which would hide the interpreter put first.
        for variable in ("VIRTUAL_ENV", "CONDA_PREFIX"):
            env.pop(variable, None)
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          universal_newlines=True, env=env, timeout=300)
    return done.returncode, " ".join(done.stdout.split())


@pytest.mark.parametrize("other", INTERPRETERS)
@pytest.mark.parametrize("cross", [False, True], ids=["native", "cross"])
def test_a_configuration_for_a_named_interpreter_stops_with_one_sentence(
        tmp_path, posing_as, cross, other):
    # As pip's backend configures: the interpreter named. The sentence
    # comes before FindPython looks at it, so that it also names one that
    # cannot be run.
    other = OTHERS.get(other) and other
    python = posing_as(other)
    status, said = configure(tmp_path, cross, python=python)
    assert status != 0
    assert _refusal(other, python) in said, said[-3000:]
    assert "Configuring done" not in said
    assert said.count(_refusal(other, python)) == 1  # said once


@pytest.mark.parametrize("other", list(OTHERS))
@pytest.mark.parametrize("cross", [False, True], ids=["native", "cross"])
def test_a_configuration_that_finds_another_interpreter_stops_with_one_sentence(
        tmp_path, posing_as, cross, other):
    # No interpreter named: FindPython takes the first python3 on PATH,
    # and the check asks the one it found. (One that fails to run is never
    # taken: FindPython goes on to the next.)
    python = posing_as(other)
    status, said = configure(tmp_path, cross, path=os.path.dirname(python))
    assert f"Found Python: {python}" in said, said[-3000:]
    assert status != 0
    assert _refusal(other, python) in said, said[-3000:]
    assert "Configuring done" not in said


@pytest.mark.parametrize("cross", [False, True], ids=["native", "cross"])
def test_a_configuration_for_this_cpython_goes_through(tmp_path, cross):
    # The control: the same configurations are made for a CPython.
    status, said = configure(tmp_path, cross, python=sys.executable)
    assert status == 0, said[-3000:]
    assert "Configuring done" in said
    assert SENTENCE not in said and "korvel cannot tell" not in said

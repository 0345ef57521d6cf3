"""Client code is type-checked against the stubs that the package installs.

mypy runs in a subprocess of this very interpreter, from a scratch directory
and with no configuration file, so the only place it can find type
information for _korvel is the stub package in site-packages.
"""

import os
import shutil
import subprocess
import sys
from pathlib import Path

import pytest

pytest.importorskip("mypy", reason="mypy is not installed")

# The inferred types and the rejected mistakes are stated in the client
# itself (assert_type, and "type: ignore[code]" on each line that must fail).
CLIENT = Path(__file__).resolve().with_name("typing_client.py")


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


def test_client_checks_with_the_types_and_errors_it_states(tmp_path):
    # Unused ignores are errors: a mistake that mypy stops rejecting, or
    # rejects under another code, fails the check as a wrong type does.
    shutil.copy(str(CLIENT), str(tmp_path))
    result = run_mypy(tmp_path, [CLIENT.name], "--strict", "--warn-unused-ignores")
    assert result.returncode == 0, result.stdout
    assert "error" not in result.stdout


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

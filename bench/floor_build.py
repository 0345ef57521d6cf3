"""Builds the benchmark-only native floor (bench/floor) for this interpreter."""

import importlib
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

FLOOR_SOURCE = Path(__file__).resolve().parent / "floor"


def _tool(name):
    """The tool beside this interpreter (a venv's pip-installed cmake) or on PATH."""
    beside = Path(sys.executable).parent / name
    if beside.exists():
        return str(beside)
    return shutil.which(name)


def _configure_command(build_dir):
    cmake = _tool("cmake")
    if cmake is None:
        raise RuntimeError("cmake not found: pip install -r bench/requirements.txt")
    command = [cmake, "-S", str(FLOOR_SOURCE), "-B", str(build_dir),
               f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"]
    ninja = _tool("ninja")
    if ninja is not None and not (build_dir / "CMakeCache.txt").exists():
        command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
    return cmake, command


def build_floor(out_dir, log=print):
    """Builds (or reuses) the floor extension and returns the imported module."""
    tag = sysconfig.get_config_var("SOABI") or sys.implementation.cache_tag
    build_dir = Path(out_dir) / "build" / f"floor-{tag}"
    build_dir.mkdir(parents=True, exist_ok=True)
    cmake, configure = _configure_command(build_dir)
    quiet = {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT, "text": True}
    for step in (configure, [cmake, "--build", str(build_dir)]):
        done = subprocess.run(step, env=dict(os.environ), **quiet)
        if done.returncode != 0:
            log(done.stdout)
            raise RuntimeError(f"building the native floor failed: {' '.join(step)}")
    sys.path.insert(0, str(build_dir / "lib"))
    module = importlib.import_module("_stdheap_floor")
    log(f"native floor: {module.__file__}")
    return module

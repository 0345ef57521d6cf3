"""Builds the benchmark's own native extensions for this interpreter, into
bench/out/build/, never installing them:

- the native floor (bench/floor), the unguarded std-heap baseline, and
  beside it the limit's do-nothing calls and boxed heap (limit.cpp);
- the generic-path copy of _korvel: the module's own sources with
  KORVEL_GENERIC_COMPARE=ON, which sends every comparison through the
  generic guarded path, so that native ÷ generic is what the native
  less-than saves and generic ÷ floor what the guards cost;
- on request, a copy of _korvel with the default options, the same code as
  the installed module but with its symbols kept, for profiles.

Both copies of _korvel are loaded from their files under the name _korvel
(their init function is PyInit__korvel) without taking the installed
module's place in sys.modules.
"""

import hashlib
import importlib
import os
import shutil
import subprocess
import sys
import sysconfig
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
# The suite's loader for a second copy of _korvel serves here too; appended,
# so that no module of the suite can shadow one of the benchmark's.
sys.path.append(str(BENCH_DIR.parent / "tests"))
import generic_build  # noqa: E402
FLOOR_SOURCE = BENCH_DIR / "floor"
MODULE_SOURCE = BENCH_DIR.parent
GENERIC_OPTION = "KORVEL_GENERIC_COMPARE"


def _tool(name):
    """The tool beside this interpreter (a venv's pip-installed cmake) or on PATH."""
    beside = Path(sys.executable).parent / name
    if beside.exists():
        return str(beside)
    return shutil.which(name)


def _abi_tag():
    return sysconfig.get_config_var("SOABI") or sys.implementation.cache_tag


def _cmake_build(source, build_dir, defines, log, what):
    """Configures (once) and builds `source` in `build_dir`; returns the
    configure output, or "" when the directory was configured before."""
    cmake = _tool("cmake")
    if cmake is None:
        raise RuntimeError("cmake not found: pip install -r bench/requirements.txt")
    build_dir.mkdir(parents=True, exist_ok=True)
    quiet = {"stdout": subprocess.PIPE, "stderr": subprocess.STDOUT, "text": True,
             "env": dict(os.environ)}
    configured = ""
    if not (build_dir / "CMakeCache.txt").exists():
        command = [cmake, "-S", str(source), "-B", str(build_dir),
                   f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"]
        command += [f"-D{name}={value}" for name, value in defines.items()]
        ninja = _tool("ninja")
        if ninja is not None:
            command += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
        done = subprocess.run(command, **quiet)
        if done.returncode != 0:
            log(done.stdout)
            raise RuntimeError(f"configuring {what} failed: {' '.join(command)}")
        configured = done.stdout
    step = [cmake, "--build", str(build_dir)]
    done = subprocess.run(step, **quiet)
    if done.returncode != 0:
        log(done.stdout)
        raise RuntimeError(f"building {what} failed: {' '.join(step)}")
    return configured


def build_floor(out_dir, log=print):
    """Builds (or reuses) the floor extension and returns the imported module."""
    build_dir = Path(out_dir) / "build" / f"floor-{_abi_tag()}"
    _cmake_build(FLOOR_SOURCE, build_dir, {}, log, "the native floor")
    if str(build_dir / "lib") not in sys.path:
        sys.path.insert(0, str(build_dir / "lib"))
    module = importlib.import_module("_stdheap_floor")
    log(f"native floor: {module.__file__}")
    return module


def build_limit(out_dir, log=print):
    """The limit's extension (bench/floor/limit.cpp), built with the floor."""
    build_floor(out_dir, lambda message: None)
    module = importlib.import_module("_heap_limit")
    log(f"limit: {module.__file__}")
    return module


def _build_korvel_copy(out_dir, name, defines, log, what, source=MODULE_SOURCE):
    source = Path(source).resolve()
    if source != MODULE_SOURCE:
        # Another tree's copy (an older checkout, say) gets a folder of its own.
        name += "-" + hashlib.sha1(str(source).encode()).hexdigest()[:8]
    build_dir = Path(out_dir) / "build" / f"{name}-{_abi_tag()}"
    configured = _cmake_build(source, build_dir, defines, log, what)
    unused = configured.partition("not used by the project")[2]
    if any(option in unused for option in defines):
        # The copy would be the native build under another name.
        shutil.rmtree(build_dir, ignore_errors=True)
        raise RuntimeError(f"{what}: CMakeLists.txt ignores {', '.join(defines)}")
    built = sorted(build_dir.glob(f"_korvel{sysconfig.get_config_var('EXT_SUFFIX')}"))
    if len(built) != 1:
        raise RuntimeError(f"{what}: no _korvel module in {build_dir}")
    module = generic_build.load(built[0])
    log(f"{what}: {module.__file__}")
    return module


def build_generic(out_dir, log=print):
    """The _korvel sources built with every comparison on the generic path."""
    return _build_korvel_copy(out_dir, "generic", {GENERIC_OPTION: "ON"}, log,
                              "generic-path _korvel")


def build_native(out_dir, log=print, source=MODULE_SOURCE):
    """The _korvel sources built with the default options, symbols kept."""
    return _build_korvel_copy(out_dir, "native", {GENERIC_OPTION: "OFF"}, log,
                              "native _korvel (unstripped)", source)

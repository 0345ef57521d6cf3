"""Builds the benchmark's own native extensions for this interpreter, into
<out>/build/ (bench/out/build/ by default), never installing them:

- the native floor (bench/floor), the unguarded std-heap baseline, and
  beside it the limit's do-nothing calls and boxed heap (limit.cpp) and
  the keyed heap's limit (keyed_limit.cpp);
- the generic-path copy of _korvel: the module's own sources with
  KORVEL_GENERIC_COMPARE=ON, which sends every comparison through the
  generic guarded path, so that native ÷ generic is what the native
  less-than saves and generic ÷ floor what the guards cost;
- on request, a copy of _korvel with the default options, the same code as
  the installed module but with its symbols kept, for profiles.

CMake is driven by the suite's tests/generic_build.py, which builds the
suite's own copy the same way. Both copies of _korvel are loaded from their
files under the name _korvel (their init function is PyInit__korvel)
without taking the installed module's place in sys.modules.
"""

import hashlib
import importlib
import sys
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
# Appended, so that no module of the suite can shadow one of the benchmark's.
sys.path.append(str(BENCH_DIR.parent / "tests"))
import generic_build  # noqa: E402

FLOOR_SOURCE = BENCH_DIR / "floor"
MODULE_SOURCE = BENCH_DIR.parent


def _floor_dir(out_dir):
    return Path(out_dir) / "build" / f"floor-{generic_build.abi_tag()}"


def _import_from_floor_dir(out_dir, name, log):
    build_dir = _floor_dir(out_dir)
    generic_build.cmake_build(FLOOR_SOURCE, build_dir, {})
    module = generic_build.load(generic_build.extension_in(build_dir, name), name)
    log(f"{name}: {module.__file__}")
    return module


def build_floor(out_dir, log=print):
    """Builds (or reuses) the floor extension and returns the loaded module."""
    return _import_from_floor_dir(out_dir, "_stdheap_floor", log)


def build_limit(out_dir, log=print):
    """The limit's extension (bench/floor/limit.cpp), built with the floor."""
    return _import_from_floor_dir(out_dir, "_heap_limit", log)


def build_keyed_limit(out_dir, log=print):
    """The keyed heap's limit (bench/floor/keyed_limit.cpp), built with the floor."""
    return _import_from_floor_dir(out_dir, "_keyed_limit", log)


def _build_korvel_copy(out_dir, name, generic, log, source):
    source = Path(source).resolve()
    if source != MODULE_SOURCE:
        # Another tree's copy (an older checkout, say) gets a folder of its own.
        name += "-" + hashlib.sha1(str(source).encode()).hexdigest()[:8]
    build_dir = Path(out_dir) / "build" / f"{name}-{generic_build.abi_tag()}"
    generic_build.cmake_build(source, build_dir,
                              {generic_build.OPTION: "ON" if generic else "OFF"})
    module = generic_build.load(generic_build.extension_in(build_dir))
    log(f"{name} _korvel: {module.__file__}")
    return module


def build_generic(out_dir, log=print, source=MODULE_SOURCE):
    """The _korvel sources built with every comparison on the generic path."""
    return _build_korvel_copy(out_dir, "generic", True, log, source)


def build_native(out_dir, log=print, source=MODULE_SOURCE):
    """The _korvel sources built with the default options, symbols kept."""
    return _build_korvel_copy(out_dir, "native", False, log, source)

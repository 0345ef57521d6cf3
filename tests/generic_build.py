"""A second copy of _korvel, built from this tree with every comparison on
the generic guarded path (KORVEL_GENERIC_COMPARE=ON), for differential tests
against the installed module; or with another test-only option switched on
instead (KORVEL_FOREIGN_INT_LAYOUT).

The build goes to build/generic-compare-<ABI>/ (for another option, a folder
named after it) in the tree (or a temporary
directory when the tree is read-only) and is reused by later sessions; CMake
rebuilds only what changed. The copy is loaded from its file under the name
`_korvel`, as its init function requires, and sys.modules keeps the
installed module.
"""
import importlib.util
import os
import shutil
import subprocess
import sys
import sysconfig
import tempfile
from pathlib import Path

# The tree to build: this suite's own, unless the suite runs from a copy of
# tests/ alone (as the wheelhouse runs it) and KORVEL_SOURCE_TREE names it.
SOURCE_DIR = Path(os.environ.get("KORVEL_SOURCE_TREE") or Path(__file__).resolve().parent.parent)
OPTION = "KORVEL_GENERIC_COMPARE"


class CannotBuild(Exception):
    """The machine lacks what any build needs (not a fault of the sources)."""


class BuildFailed(Exception):
    """CMake ran and failed, or ignored the option."""


def _tool(name):
    # A venv's pip-installed cmake and ninja sit beside its interpreter and
    # are not on PATH unless the venv is activated.
    beside = Path(sys.executable).parent / name
    return str(beside) if beside.exists() else shutil.which(name)


def _compiler():
    named = os.environ.get("CXX")
    if named:
        return shutil.which(named.split()[0])
    return next(filter(None, map(shutil.which, ("c++", "g++", "clang++"))), None)


def _build_root():
    root = SOURCE_DIR / "build"
    try:
        root.mkdir(exist_ok=True)
        probe = tempfile.NamedTemporaryFile(dir=root)
        probe.close()
        return root
    except OSError:
        return Path(tempfile.gettempdir()) / f"korvel-build-{os.getuid()}"


def _build_environment():
    # Under the sanitizer run the interpreter has the ASan runtime preloaded;
    # the compiler and CMake must not inherit it, nor its report options.
    env = dict(os.environ)
    for name in ("LD_PRELOAD", "ASAN_OPTIONS", "UBSAN_OPTIONS", "PYTHONMALLOC"):
        env.pop(name, None)
    return env


def _run(command, log):
    done = subprocess.run(command, stdout=subprocess.PIPE, stderr=subprocess.STDOUT,
                          text=True, env=_build_environment())
    log.append(f"$ {' '.join(command)}\n{done.stdout}")
    if done.returncode != 0:
        raise BuildFailed("\n".join(log)[-6000:])
    return done.stdout


def _cache_matches(build_dir, ninja):
    """Whether an earlier configuration can be reused: it must name this
    interpreter and a build tool that still exists (another venv's ninja,
    say a wheelhouse venv's, may be gone by now)."""
    try:
        cache = (build_dir / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    entries = dict(line.split("=", 1) for line in cache.splitlines()
                   if "=" in line and not line.startswith(("#", "//")))
    def value(name):
        return next((v for k, v in entries.items() if k.split(":", 1)[0] == name), None)
    make_program = value("CMAKE_MAKE_PROGRAM")
    return (value("Python_EXECUTABLE") == sys.executable
            and make_program is not None and os.path.exists(make_program)
            and (ninja is None or make_program == ninja))


def build(sanitize=False, option=OPTION):
    """Builds (or brings up to date) the copy with `option` on (the generic
    variant by default); returns its path."""
    cmake, ninja = _tool("cmake"), _tool("ninja")
    if cmake is None:
        raise CannotBuild("cmake not found (pip install -r tests/requirements.txt)")
    if _compiler() is None:
        raise CannotBuild("no C++ compiler found")
    tag = sysconfig.get_config_var("SOABI") or sys.implementation.cache_tag
    name = option.lower().replace("korvel_", "", 1).replace("_", "-")
    build_dir = _build_root() / f"{name}-{tag}{'-sanitize' if sanitize else ''}"
    log = []
    if not _cache_matches(build_dir, ninja):
        shutil.rmtree(build_dir, ignore_errors=True)
    if not (build_dir / "CMakeCache.txt").exists():
        configure = [cmake, "-S", str(SOURCE_DIR), "-B", str(build_dir),
                     f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release",
                     f"-D{option}=ON", f"-DKORVEL_SANITIZE={'ON' if sanitize else 'OFF'}"]
        if ninja is not None:
            configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
        output = _run(configure, log)
        # CMake only warns about a definition that no option() takes up; the
        # copy would then be the native build and every comparison with it
        # would prove nothing.
        if option in output and "not used by the project" in output:
            shutil.rmtree(build_dir, ignore_errors=True)
            raise BuildFailed(f"CMakeLists.txt does not declare {option}:\n{output}")
    _run([cmake, "--build", str(build_dir)], log)
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    built = [p for p in build_dir.glob(f"_korvel{suffix}")] or list(build_dir.glob("_korvel*.so"))
    if len(built) != 1:
        raise BuildFailed(f"expected one _korvel module in {build_dir}, found {built}")
    return built[0]


def build_for_tests(option=OPTION, what="generic-comparison"):
    """The copy with `option` on, built for the running suite (sanitized under
    the sanitizer run); returns its path. Skips the calling test where the
    machine cannot build at all, and fails it where the build fails."""
    import pytest  # only the suite calls this; the benchmarks run without pytest
    try:
        return build(sanitize=bool(os.environ.get("KORVEL_SANITIZED")), option=option)
    except CannotBuild as why:
        pytest.skip(f"cannot build the {what} copy of _korvel: {why}")
    except BuildFailed as why:
        pytest.fail(f"building the {what} copy of _korvel failed:\n{why}", pytrace=False)


def load(path):
    """Imports the module at `path` as a second `_korvel`, leaving sys.modules alone."""
    location = importlib.util.spec_from_file_location("_korvel", str(path))
    had = "_korvel" in sys.modules
    installed = sys.modules.get("_korvel")
    try:
        module = importlib.util.module_from_spec(location)
        location.loader.exec_module(module)
    finally:
        # Loading a single-phase extension stores it in sys.modules.
        if had:
            sys.modules["_korvel"] = installed
        else:
            sys.modules.pop("_korvel", None)
    return module

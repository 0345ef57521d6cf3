"""A second copy of _korvel, built from this tree with every comparison on
the generic guarded path (KORVEL_GENERIC_COMPARE=ON), for differential tests
against the installed module; or with another test-only option switched on
instead (KORVEL_FOREIGN_INT_LAYOUT, KORVEL_SMALL_PUSH_LIMITS). And the CMake
driver behind it, which
the benchmarks (bench/floor_build.py) use for their own builds too: it lives
here because the source distribution ships tests/ and not bench/.

A copy built elsewhere stands in for the build where the environment
names it: KORVEL_GENERIC_COMPARE_BUILT, KORVEL_FOREIGN_INT_LAYOUT_BUILT,
KORVEL_SMALL_PUSH_LIMITS_BUILT (<option>_BUILT) give the path of the extension file, which must exist and
is loaded as a build of its own would be. A suite that runs under an
emulator takes its copies cross-compiled on the host this way, and builds
nothing itself.

The build goes to build/generic-compare-<ABI>/ (for another option, a folder
named after it) in the tree (or a temporary directory when the tree is
read-only) and is reused by later sessions; CMake
rebuilds only what changed. The copy is loaded from its file under the name
`_korvel`, as its init function requires, and sys.modules keeps the
installed module.
"""
import contextlib
import fcntl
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


def _cache_matches(build_dir, source, ninja):
    """Whether an earlier configuration can be reused: it must be of this
    source tree, name this interpreter and a build tool that still exists
    (another venv's ninja, say a wheelhouse venv's, may be gone by now)."""
    try:
        cache = (build_dir / "CMakeCache.txt").read_text(errors="replace")
    except OSError:
        return False
    entries = dict(line.split("=", 1) for line in cache.splitlines()
                   if "=" in line and not line.startswith(("#", "//")))
    def value(name):
        return next((v for k, v in entries.items() if k.split(":", 1)[0] == name), None)
    make_program = value("CMAKE_MAKE_PROGRAM")
    home = value("CMAKE_HOME_DIRECTORY")
    return (home is not None and os.path.realpath(home) == os.path.realpath(source)
            and value("Python_EXECUTABLE") == sys.executable
            and make_program is not None and os.path.exists(make_program)
            and (ninja is None or make_program == ninja))


def cmake_build(source, build_dir, options):
    """Configures `source` in `build_dir` for this interpreter with the CMake
    `options` (name -> value) unless a usable configuration is there, and
    builds it; CMake rebuilds only what changed. Used for the second copies
    of _korvel here and for the benchmark's own extensions alike."""
    cmake, ninja = _tool("cmake"), _tool("ninja")
    if cmake is None:
        raise CannotBuild("cmake not found (pip install -r tests/requirements.txt)")
    if _compiler() is None:
        raise CannotBuild("no C++ compiler found")
    build_dir = Path(build_dir)
    log = []
    if not _cache_matches(build_dir, source, ninja):
        shutil.rmtree(build_dir, ignore_errors=True)
    if not (build_dir / "CMakeCache.txt").exists():
        configure = [cmake, "-S", str(source), "-B", str(build_dir),
                     f"-DPython_EXECUTABLE={sys.executable}", "-DCMAKE_BUILD_TYPE=Release"]
        configure += [f"-D{name}={value}" for name, value in options.items()]
        if ninja is not None:
            configure += ["-G", "Ninja", f"-DCMAKE_MAKE_PROGRAM={ninja}"]
        output = _run(configure, log)
        # CMake only warns about a definition that no option() takes up; a
        # copy built without it would be the default build under another
        # name, and every comparison with it would prove nothing.
        unused = output.partition("not used by the project")[2]
        ignored = [name for name in options if name in unused]
        if ignored:
            shutil.rmtree(build_dir, ignore_errors=True)
            raise BuildFailed(f"{source}/CMakeLists.txt does not declare"
                              f" {', '.join(ignored)}:\n{output}")
    _run([cmake, "--build", str(build_dir)], log)


def extension_in(build_dir, name="_korvel"):
    """The one extension module `name` built in `build_dir`, for this interpreter."""
    suffix = sysconfig.get_config_var("EXT_SUFFIX")
    built = (sorted(Path(build_dir).rglob(f"{name}{suffix}"))
             or sorted(Path(build_dir).rglob(f"{name}*.so")))
    if len(built) != 1:
        raise BuildFailed(f"expected one {name}{suffix} in {build_dir}, found {built}")
    return built[0]


def abi_tag():
    return sysconfig.get_config_var("SOABI") or sys.implementation.cache_tag


def prebuilt(option):
    """The copy with `option` on named by <option>_BUILT, or None when the
    variable is unset or empty."""
    variable = f"{option}_BUILT"
    named = os.environ.get(variable)
    if not named:
        return None
    path = Path(named)
    if not path.is_file():
        raise BuildFailed(f"{variable} names {named}, which is not a file")
    return path


def build(sanitize=False, option=OPTION):
    """Builds (or brings up to date) the copy with `option` on (the generic
    variant by default); returns its path. A copy named by <option>_BUILT
    is taken as it is, sanitized or not."""
    given = prebuilt(option)
    if given is not None:
        return given
    name = option.lower().replace("korvel_", "", 1).replace("_", "-")
    build_dir = _build_root() / f"{name}-{abi_tag()}{'-sanitize' if sanitize else ''}"
    with _held(build_dir.with_name(build_dir.name + ".lock")):
        cmake_build(SOURCE_DIR, build_dir,
                    {option: "ON", "KORVEL_SANITIZE": "ON" if sanitize else "OFF"})
        return extension_in(build_dir)


@contextlib.contextmanager
def _held(lock_path):
    # pytest-xdist's workers share the build directory: one configures and
    # builds while the others wait, then find it up to date.
    with open(lock_path, "w") as lock:
        fcntl.flock(lock, fcntl.LOCK_EX)
        yield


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


def load(path, name="_korvel"):
    """Imports the extension at `path` as module `name` (its init function's
    name), leaving sys.modules as it was: for _korvel, the installed module."""
    location = importlib.util.spec_from_file_location(name, str(path))
    had = name in sys.modules
    installed = sys.modules.get(name)
    try:
        module = importlib.util.module_from_spec(location)
        location.loader.exec_module(module)
    finally:
        # A loader may store the module in sys.modules (single-phase ones did).
        if had:
            sys.modules[name] = installed
        else:
            sys.modules.pop(name, None)
    return module

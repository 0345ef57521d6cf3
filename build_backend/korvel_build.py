"""The build backend: scikit-build-core, once it is known to be new enough,
and only on CPython.

A scikit-build-core older than the project's minimum-version reads every
setting before it compares versions, so a setting it does not know stops it
with a traceback about that setting instead. Checking first turns that into
one line that names the version needed. Only pip's --no-build-isolation (or
another frontend told to trust the environment) can get this far with an old
one; an isolated build installs what build-system.requires asks for.
"""

import platform
import re
import sys
from importlib.metadata import PackageNotFoundError, version

# The same sentence as cmake/require_cpython.cmake's, said before anything
# is built: any other interpreter would meet dozens of compile errors.
if sys.implementation.name != "cpython":
    sys.exit("korvel builds only for CPython, because it reads CPython's own object layouts; "
             f"this interpreter is {platform.python_implementation()} (Python {platform.python_version()}).")

# Read without a TOML parser, which 3.8 to 3.10 lack unless scikit-build-core
# brought one; the key appears once, under [tool.scikit-build].
with open("pyproject.toml", encoding="utf-8") as pyproject:
    NEEDED = re.search(r'^minimum-version\s*=\s*"([^"]+)"', pyproject.read(), re.M).group(1)

try:
    FOUND = version("scikit-build-core")
except PackageNotFoundError:
    FOUND = None

if FOUND is not None:
    from packaging.version import Version  # a dependency of scikit-build-core

if FOUND is None or Version(FOUND) < Version(NEEDED):
    sys.exit(f"korvel needs scikit-build-core {NEEDED} or newer to build; "
             f"this environment has {'none' if FOUND is None else FOUND}")

from scikit_build_core.build import *  # noqa: E402,F401,F403  (the hooks themselves)

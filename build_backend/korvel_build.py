"""The build backend: scikit-build-core, once it is known to be new enough.

A scikit-build-core older than the project's minimum-version reads every
setting before it compares versions, so a setting it does not know stops it
with a traceback about that setting instead. Checking first turns that into
one line that names the version needed. Only pip's --no-build-isolation (or
another frontend told to trust the environment) can get this far with an old
one; an isolated build installs what build-system.requires asks for.
"""

import sys
from importlib.metadata import PackageNotFoundError, version

try:
    import tomllib
except ImportError:  # before 3.11; scikit-build-core itself depends on tomli there
    import tomli as tomllib

from packaging.version import Version

with open("pyproject.toml", "rb") as pyproject:
    NEEDED = tomllib.load(pyproject)["tool"]["scikit-build"]["minimum-version"]

try:
    FOUND = version("scikit-build-core")
except PackageNotFoundError:
    FOUND = None

if FOUND is None or Version(FOUND) < Version(NEEDED):
    sys.exit(f"korvel needs scikit-build-core {NEEDED} or newer to build; "
             f"this environment has {'none' if FOUND is None else FOUND}")

from scikit_build_core.build import *  # noqa: E402,F401,F403  (the hooks themselves)

"""The supported interpreters and where to find them; shared by the noxfile
and tools/wheelhouse.py. Standard library only.

The supported versions are the lines of `.python-version`, oldest first: the
same file makes pyenv's shims resolve inside the repository.
"""

import glob
import os
import shutil
import subprocess
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]


def supported_versions():
    path = ROOT / ".python-version"
    versions = [line.strip() for line in path.read_text().splitlines() if line.strip()]
    for version in versions:
        major, _, minor = version.partition(".")
        if major != "3" or not minor.isdigit():
            raise ValueError(f"{path}: {version!r} is not of the form 3.N")
    return versions


def find_interpreter(version):
    """The interpreter binary itself for `version`, or None.

    Never a pyenv shim: a shim decides which interpreter to run from the
    `.python-version` of the directory it is run in, so a venv that keeps
    calling it could end up on another version than the one it was made for.
    """
    pyenv_root = os.environ.get("PYENV_ROOT") or os.path.expanduser("~/.pyenv")
    pattern = os.path.join(glob.escape(pyenv_root), "versions", f"{version}.*", "bin", f"python{version}")
    for candidate in sorted(glob.glob(pattern)):
        if os.access(candidate, os.X_OK):
            return candidate
    candidate = shutil.which(f"python{version}")
    if candidate and os.sep + "shims" + os.sep in candidate and shutil.which("pyenv"):
        found = subprocess.run(["pyenv", "which", f"python{version}"], cwd=ROOT,
                               stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                               universal_newlines=True)
        candidate = found.stdout.strip() if found.returncode == 0 else None
    return candidate

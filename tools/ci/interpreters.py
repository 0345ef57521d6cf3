"""The supported interpreters and where to find them; shared by the noxfile,
.ci/run, tools/wheelhouse.py and the archive checker. Standard library only,
and runs on the oldest supported interpreter.

The supported versions are listed in tools/ci/python-versions.txt, oldest
first, each with the place CI takes it from: the host ("pyenv") or the
Debian root of tools/ci/forky_root.sh ("forky").

    python3 tools/ci/interpreters.py oldest|newest-host|all
"""

import glob
import os
import shutil
import subprocess
import sys
from pathlib import Path

ROOT = Path(__file__).resolve().parents[2]
VERSION_LIST = ROOT / "tools" / "ci" / "python-versions.txt"
PLACES = ("pyenv", "forky")


def version_places():
    """(version, place) pairs, oldest first."""
    pairs = []
    for number, line in enumerate(VERSION_LIST.read_text().splitlines(), 1):
        fields = line.split("#", 1)[0].split()
        if not fields:
            continue
        version, place = (fields + [""])[:2]
        major, _, minor = version.partition(".")
        if len(fields) != 2 or major != "3" or not minor.isdigit() or place not in PLACES:
            raise ValueError(f"{VERSION_LIST}:{number}: expected '3.N {'|'.join(PLACES)}', "
                             f"found {line.strip()!r}")
        pairs.append((version, place))
    if [v for v, _ in pairs] != sorted((v for v, _ in pairs), key=lambda v: int(v[2:])):
        raise ValueError(f"{VERSION_LIST}: versions are not oldest first")
    return pairs


def supported_versions():
    return [version for version, _ in version_places()]


def host_versions():
    """The versions whose interpreters CI finds on the host itself."""
    return [version for version, place in version_places() if place == "pyenv"]


def root_versions():
    """The versions that come from the Debian forky root."""
    return [version for version, place in version_places() if place == "forky"]


def find_interpreter(version):
    """The interpreter binary itself for `version` on the host, or None.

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


def main(argv):
    answers = {
        "oldest": lambda: supported_versions()[0],
        "newest-host": lambda: host_versions()[-1],
        "all": lambda: "\n".join(f"{v} {p}" for v, p in version_places()),
    }
    if len(argv) != 1 or argv[0] not in answers:
        print(__doc__, file=sys.stderr)
        return 2
    print(answers[argv[0]]())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv[1:]))

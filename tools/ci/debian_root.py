"""The Debian forky root of tools/ci/forky_root.sh, seen from Python: making
it, translating paths, running commands inside it. Shared by the noxfile and
tools/wheelhouse.py. Standard library only.

A root that cannot be made on this machine (no root rights, no debootstrap,
Debian's registry unreachable) is `Unavailable`: callers skip with its
reason, except under CI (CI=true), where it is a failure like any other.
"""

import os
import shutil
import subprocess
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]
SCRIPT = CHECKOUT / "tools" / "ci" / "forky_root.sh"
# forky_root.sh's exit status for "cannot be made here".
CANNOT_HERE = 3


class Unavailable(Exception):
    """The root cannot be made on this machine; the message says why."""


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def ensure():
    """Makes the root unless it is complete; returns its path on the host.

    Raises Unavailable, or CalledProcessError for any other failure."""
    done = subprocess.run(["bash", str(SCRIPT), "make"], stderr=subprocess.PIPE,
                          universal_newlines=True)
    if done.returncode == CANNOT_HERE:
        lines = done.stderr.strip().splitlines()
        reason = lines[-1] if lines else "forky_root.sh cannot make the root here"
        raise Unavailable(reason.replace("[forky-root] cannot be made here: ", "", 1))
    if done.stderr:
        print(done.stderr, end="", flush=True)
    if done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, [str(SCRIPT), "make"])
    return path()


def path():
    return Path(subprocess.run(["bash", str(SCRIPT), "path"], check=True, stdout=subprocess.PIPE,
                               universal_newlines=True).stdout.strip())


def inner(host_path, root):
    """`host_path` as seen from inside `root`; any other argument unchanged."""
    text = str(host_path)
    prefix = str(root).rstrip("/") + "/"
    return "/" + text[len(prefix):] if text.startswith(prefix) else text


def command(argv, root, cwd="/"):
    """The host command that runs `argv` inside `root`, in `cwd` (a host path
    under the root, or a path inside it); host paths under the root among
    the arguments are translated."""
    return ["bash", str(SCRIPT), "run", "--cd", inner(cwd, root), "--",
            *(inner(part, root) for part in argv)]


def copy_checkout(destination):
    """The checkout's files as they are now, tracked or new, but nothing
    that git ignores (builds, venvs, this root): a fresh tree to build from."""
    listed = subprocess.run(
        ["git", "-C", str(CHECKOUT), "ls-files", "-z", "--cached", "--others", "--exclude-standard"],
        check=True, stdout=subprocess.PIPE).stdout.decode().split("\0")
    destination = Path(destination)
    for name in filter(None, listed):
        source = CHECKOUT / name
        if source.is_file():
            target = destination / name
            target.parent.mkdir(parents=True, exist_ok=True)
            shutil.copy2(str(source), str(target))
    return destination

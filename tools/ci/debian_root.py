"""The Debian roots of tools/ci/debian_root.sh, seen from Python: making
them, translating paths, running commands inside them. Shared by the
noxfile and tools/wheelhouse.py. Standard library only.

A root is named as for the script: "forky" (amd64, CPython 3.14 and 3.15
with their debug builds), or SUITE-ARCH for a foreign architecture
("bookworm-arm64", "forky-i386", "bookworm-s390x", ...).

A root that cannot be made on this machine (no root rights, no debootstrap,
no qemu, Debian's registry unreachable) is `Unavailable`: callers skip with
its reason, except under CI (CI=true), where it is a failure like any other.
"""

import os
import shutil
import subprocess
from pathlib import Path

CHECKOUT = Path(__file__).resolve().parents[2]
SCRIPT = CHECKOUT / "tools" / "ci" / "debian_root.sh"
# debian_root.sh's exit status for "cannot be made here".
CANNOT_HERE = 3
FORKY = "forky"
# The machine each foreign root's interpreters report (platform.machine()),
# as the wheel tags and the session names have it.
MACHINES = {"arm64": "aarch64", "i386": "i686", "s390x": "s390x"}


class Unavailable(Exception):
    """The root cannot be made on this machine; the message says why."""


def in_ci():
    return os.environ.get("CI", "").lower() == "true"


def script(name, *arguments, **options):
    return subprocess.run(["bash", str(SCRIPT), name, *arguments], universal_newlines=True, **options)


def ensure(name=FORKY):
    """Makes the root `name` unless it is complete; returns its path on the host.

    Raises Unavailable, or CalledProcessError for any other failure."""
    done = script(name, "make", stderr=subprocess.PIPE)
    if done.returncode == CANNOT_HERE:
        lines = done.stderr.strip().splitlines()
        reason = lines[-1] if lines else f"debian_root.sh cannot make the root {name} here"
        raise Unavailable(reason.replace(f"[{name}-root] cannot be made here: ", "", 1))
    if done.stderr:
        print(done.stderr, end="", flush=True)
    if done.returncode != 0:
        raise subprocess.CalledProcessError(done.returncode, [str(SCRIPT), name, "make"])
    return path(name)


def path(name=FORKY):
    return Path(script(name, "path", check=True, stdout=subprocess.PIPE).stdout.strip())


def pythons(name):
    """The CPython versions ("3.11", ...) that the root `name` has."""
    return script(name, "pythons", check=True, stdout=subprocess.PIPE).stdout.split()


def qemu(name):
    """The host path of the qemu-user binary that runs the root `name`'s
    programs (an emulated architecture's), fetched if need be."""
    return Path(script(name, "qemu", check=True, stdout=subprocess.PIPE).stdout.strip())


def inner(host_path, root):
    """`host_path` as seen from inside `root`; any other argument unchanged."""
    text = str(host_path)
    prefix = str(root).rstrip("/") + "/"
    return "/" + text[len(prefix):] if text.startswith(prefix) else text


def command(argv, root, cwd="/", name=FORKY):
    """The host command that runs `argv` inside the root `name` (at `root`
    on the host), in `cwd` (a host path under the root, or a path inside
    it); host paths under the root among the arguments are translated."""
    return ["bash", str(SCRIPT), name, "run", "--cd", inner(cwd, root), "--",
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

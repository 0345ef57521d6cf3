"""Fails if a source distribution holds a file that git does not track, or
leaves out a tracked file of a folder it ships.

    python check_archive_contents.py DIST.tar.gz REPO_ROOT

pyproject.toml chooses what the sdist ships; the backend copies whatever
lies in those folders, so a stray local file would ship too, and a folder
cut short would still build. The wheel is checked elsewhere: its files by
tests/test_packaging.py against the installed distribution, its layout by
check-wheel-contents in the wheelhouse.
"""

import subprocess
import sys
import tarfile

WRITTEN_BY_THE_BACKEND = {"PKG-INFO"}


def sdist_files(path):
    with tarfile.open(path) as archive:
        names = [member.name for member in archive.getmembers() if member.isfile()]
    # Every member sits under one top folder, "korvel-<version>/".
    return {name.split("/", 1)[1] for name in names}


def problems(shipped, tracked):
    folders = {name.split("/", 1)[0] + "/" for name in shipped if "/" in name}
    untracked = sorted(shipped - tracked - WRITTEN_BY_THE_BACKEND)
    left_out = sorted(name for name in tracked - shipped if name.startswith(tuple(folders)))
    return ([f"not tracked by git: {name}" for name in untracked]
            + [f"left out of a shipped folder: {name}" for name in left_out])


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    sdist, repo_root = argv[1], argv[2]
    tracked = set(subprocess.run(["git", "-C", repo_root, "ls-files"], check=True,
                                 stdout=subprocess.PIPE, universal_newlines=True).stdout.split())
    shipped = sdist_files(sdist)
    print(f"{sdist}: {len(shipped)} files")
    found = problems(shipped, tracked)
    for problem in found:
        print(f"PROBLEM: {problem}")
    print("sdist contents: " + ("FAILED" if found else "as tracked"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

"""Fails if a source distribution holds a file that git does not track,
leaves out a tracked file of a folder it ships, or ships a document whose
relative links (or, in the README, whose named paths) lead out of the archive.

    python check_archive_contents.py DIST.tar.gz REPO_ROOT

pyproject.toml chooses what the sdist ships; the backend copies whatever
lies in those folders, so a stray local file would ship too, and a folder
cut short would still build. The index page shows the README, where
relative links cannot resolve, so it names its documents as paths instead,
and those must ship as well. The wheel is checked elsewhere: its files by
tests/test_packaging.py against the installed distribution, its layout by
check-wheel-contents in the wheelhouse.
"""

import posixpath
import re
import subprocess
import sys
import tarfile

WRITTEN_BY_THE_BACKEND = {"PKG-INFO"}


# [text](target) and ![alt](target); the target ends at a space, "#" or ")".
LINK = re.compile(r"\]\(([^)\s#]+)")
# `docs/design.md` or `examples/`: a code span that is one relative path.
NAMED_PATH = re.compile(r"`([\w-]+(?:/[\w.-]+)*(?:\.\w+|/))`")


def sdist_members(path):
    """{name inside the top folder: the file's text, or None for a binary}."""
    members = {}
    with tarfile.open(path) as archive:
        for member in archive.getmembers():
            if not member.isfile():
                continue
            # Every member sits under one top folder, "korvel-<version>/".
            name = member.name.split("/", 1)[1]
            text = None
            if name.endswith(".md"):
                text = archive.extractfile(member).read().decode("utf-8")
            members[name] = text
    return members


def unresolved_references(documents, shipped):
    """(document, target) for each relative link of a shipped document, and
    each path the README names, that no shipped file answers."""
    folders = {"/".join(name.split("/")[:depth]) + "/"
               for name in shipped for depth in range(1, name.count("/") + 1)}
    found = []
    for document, text in sorted(documents.items()):
        base = posixpath.dirname(document)
        targets = [target for target in LINK.findall(text) if "://" not in target
                   and not target.startswith("mailto:")]
        for target in targets:
            resolved = posixpath.normpath(posixpath.join(base, target))
            if resolved not in shipped and resolved + "/" not in folders:
                found.append((document, target))
        if document == "README.md":
            found += [(document, path) for path in NAMED_PATH.findall(text)
                      if ("/" in path or path.endswith(".md"))
                      and path not in shipped and path not in folders]
    return found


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
    members = sdist_members(sdist)
    shipped = set(members)
    print(f"{sdist}: {len(shipped)} files")
    documents = {name: text for name, text in members.items() if text is not None}
    found = problems(shipped, tracked) + [
        f"{document} refers to {target}, which the archive does not hold"
        for document, target in unresolved_references(documents, shipped)]
    for problem in found:
        print(f"PROBLEM: {problem}")
    print("sdist contents: " + ("FAILED" if found else "as tracked"))
    return 1 if found else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

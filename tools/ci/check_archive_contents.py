"""Lists a built distribution's files and fails if one is missing or foreign.

    python check_archive_contents.py sdist DIST.tar.gz REPO_ROOT
    python check_archive_contents.py wheel DIST.whl

The source distribution must hold every tracked file that a build or the
test suite reads, and nothing of the repository's tooling; the wheel must
hold the extension, its stubs and the metadata, and nothing else; the
metadata must advertise exactly the interpreters listed in
tools/ci/python-versions.txt.
"""

import re
import subprocess
import sys
import tarfile
import zipfile
from email.parser import HeaderParser
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent))
from interpreters import VERSION_LIST, supported_versions  # noqa: E402

SDIST_TOP_FILES = {"pyproject.toml", "CMakeLists.txt", "README.md", "LICENSE", "PKG-INFO"}
SDIST_DIRECTORIES = ("build_backend/", "cmake/", "core/", "module/", "sift/", "construct/", "functions/",
                     "stubs/", "tests/")
NEVER_SHIPPED = re.compile(r"(^|/)(__pycache__|\.pytest_cache|\.hypothesis|\.mypy_cache)/|\.(pyc|so|o)$")

STUB_FILE = "_korvel-stubs/__init__.pyi"
EXTENSION = re.compile(r"^_korvel\.cpython-(?P<abi>3\d+)[a-z]*-[a-z0-9_]+-linux-gnu\.so$")
WHEEL_METADATA = {"METADATA", "WHEEL", "RECORD", "licenses/LICENSE"}
VERSION_CLASSIFIER = re.compile(r"^Programming Language :: Python :: (3\.\d+)$")


def sdist_problems(path, repo_root):
    with tarfile.open(path) as archive:
        names = [member.name for member in archive.getmembers() if member.isfile()]
    top = names[0].split("/", 1)[0] + "/"
    files = sorted(name[len(top):] for name in names)
    print(f"{path}:")
    for name in files:
        print(f"    {name}")
    problems = [f"foreign file {name}" for name in files
                if name not in SDIST_TOP_FILES and not name.startswith(SDIST_DIRECTORIES)]
    problems += [f"build or cache debris {name}" for name in files if NEVER_SHIPPED.search(name)]
    tracked = subprocess.run(
        ["git", "-C", repo_root, "ls-files"], check=True,
        stdout=subprocess.PIPE, universal_newlines=True,
    ).stdout.split()
    needed = [name for name in tracked
              if name in SDIST_TOP_FILES or name.startswith(SDIST_DIRECTORIES)]
    problems += [f"missing {name}" for name in needed if name not in files]
    return problems


def metadata_problems(text):
    fields = HeaderParser().parsestr(text)
    problems = []
    if fields["Name"] != "korvel":
        problems.append(f"name is {fields['Name']!r}")
    supported = supported_versions()
    if fields["Requires-Python"] != f">={supported[0]}":
        problems.append(f"Requires-Python is {fields['Requires-Python']!r}")
    classifiers = fields.get_all("Classifier") or []
    advertised = [match[1] for match in map(VERSION_CLASSIFIER.match, classifiers) if match]
    problems += [f"no classifier for Python {version}" for version in supported
                 if version not in advertised]
    problems += [f"classifier for Python {version}, which {VERSION_LIST.name} does not list"
                 for version in advertised if version not in supported]
    if "Typing :: Typed" not in classifiers:
        problems.append("not classified as typed")
    return problems


def wheel_problems(path):
    with zipfile.ZipFile(path) as archive:
        files = sorted(archive.namelist())
        dist_info = sorted({name.split("/", 1)[0] for name in files if ".dist-info/" in name})
        metadata = archive.read(f"{dist_info[0]}/METADATA").decode() if len(dist_info) == 1 else ""
    print(f"{path}:")
    for name in files:
        print(f"    {name}")
    if len(dist_info) != 1:
        return [f"expected one .dist-info directory, found {dist_info}"]
    tag = re.search(r"-cp(3\d+)-cp\1[a-z]*-", path)
    problems = [] if tag else ["wheel name carries no CPython tag"]
    extensions = [name for name in files if EXTENSION.match(name)]
    if len(extensions) != 1:
        problems.append(f"expected one extension module, found {extensions}")
    elif tag and EXTENSION.match(extensions[0])["abi"] != tag.group(1):
        problems.append(f"{extensions[0]} does not match the wheel's tag")
    expected = set(extensions) | {STUB_FILE} | {f"{dist_info[0]}/{name}" for name in WHEEL_METADATA}
    problems += [f"foreign file {name}" for name in files if name not in expected]
    problems += [f"missing {name}" for name in sorted(expected - set(files))]
    return problems + metadata_problems(metadata)


def main(argv):
    if len(argv) == 4 and argv[1] == "sdist":
        problems = sdist_problems(argv[2], argv[3])
    elif len(argv) == 3 and argv[1] == "wheel":
        problems = wheel_problems(argv[2])
    else:
        print(__doc__, file=sys.stderr)
        return 2
    for problem in problems:
        print(f"PROBLEM: {problem}")
    print("distribution contents: " + ("FAILED" if problems else "as expected"))
    return 1 if problems else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))

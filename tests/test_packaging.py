"""The module that the tests import is the installed extension, and the
installed distribution holds that extension and its stubs and nothing else."""

import gc
import importlib.machinery
import importlib.metadata as metadata
import os
import re
import runpy
import sys
import sysconfig
from pathlib import Path, PurePosixPath

import pytest

import _korvel

DISTRIBUTION = "korvel"
STUB_FILE = PurePosixPath("_korvel-stubs", "__init__.pyi")
REPOSITORY = Path(__file__).resolve().parent.parent
# The supported interpreters, "3.N PLACE" a line, oldest first; part of the
# repository's tooling, not of the sdist.
VERSION_LIST = REPOSITORY / "tools" / "ci" / "python-versions.txt"
# Written by the installer rather than shipped in the wheel.
INSTALLER_RECORDS = {"INSTALLER", "REQUESTED", "direct_url.json", "RECORD"}


def extension_suffix():
    return sysconfig.get_config_var("EXT_SUFFIX")


@pytest.fixture(scope="module")
def distribution():
    try:
        return metadata.distribution(DISTRIBUTION)
    except metadata.PackageNotFoundError:
        pytest.skip(f"{DISTRIBUTION} is not installed as a distribution")


@pytest.fixture(scope="module")
def shipped_files(distribution):
    """Paths the distribution installed, relative to its site-packages."""
    files = distribution.files
    assert files is not None, "the distribution has no RECORD"
    return {PurePosixPath(str(path)) for path in files}


def test_module_is_loaded_as_a_native_extension():
    assert isinstance(_korvel.__spec__.loader, importlib.machinery.ExtensionFileLoader)


def test_file_name_carries_the_interpreters_own_suffix():
    # The interpreter would also load a bare ".so" or a stable-ABI ".abi3.so";
    # only its own suffix says that the build was made for this interpreter.
    assert Path(_korvel.__file__).name == "_korvel" + extension_suffix()


def test_imported_module_is_the_installed_one(distribution):
    # A stale build lying in the working directory would shadow the
    # installed extension, since "python -m pytest" puts the cwd first.
    installed = distribution.locate_file("_korvel" + extension_suffix())
    assert os.path.samefile(str(installed), _korvel.__file__)


def test_distribution_ships_only_the_extension_and_its_stubs(shipped_files):
    outside_metadata = {path for path in shipped_files
                        if not path.parts[0].endswith(".dist-info")}
    assert outside_metadata == {PurePosixPath("_korvel" + extension_suffix()), STUB_FILE}


def test_metadata_directory_holds_the_licence_and_nothing_of_the_build(shipped_files):
    metadata_files = {PurePosixPath(*path.parts[1:]) for path in shipped_files
                      if path.parts[0].endswith(".dist-info")}
    shipped = {path for path in metadata_files if str(path) not in INSTALLER_RECORDS}
    assert shipped <= {PurePosixPath(name) for name in
                       ("METADATA", "WHEEL", "LICENSE", "licenses/LICENSE")}
    assert {"METADATA", "WHEEL"} <= {str(path) for path in shipped}
    assert shipped & {PurePosixPath("LICENSE"), PurePosixPath("licenses/LICENSE")}


def test_stubs_are_installed_beside_the_module(distribution):
    stubs = Path(str(distribution.locate_file(str(STUB_FILE))))
    assert stubs.is_file()
    # mypy looks for "<module>-stubs" in the same search-path entry.
    assert stubs.parent.parent == Path(_korvel.__file__).parent


def test_this_interpreter_is_among_the_advertised_ones(distribution):
    version = "{}.{}".format(*sys.version_info[:2])
    classifiers = distribution.metadata.get_all("Classifier") or []
    assert f"Programming Language :: Python :: {version}" in classifiers


@pytest.fixture(scope="module")
def tested_versions():
    if not VERSION_LIST.is_file():
        pytest.skip(f"no {VERSION_LIST.name} beside this suite (run from an sdist)")
    lines = (line.split("#", 1)[0].split() for line in VERSION_LIST.read_text().splitlines())
    return [fields[0] for fields in lines if fields]


def test_advertised_interpreters_are_the_ones_ci_tests(distribution, tested_versions):
    classifiers = distribution.metadata.get_all("Classifier") or []
    advertised = [match.group(1) for match in
                  (re.match(r"Programming Language :: Python :: (3\.\d+)$", c) for c in classifiers)
                  if match]
    assert sorted(advertised) == sorted(tested_versions)
    assert distribution.metadata["Requires-Python"] == f">={tested_versions[0]}"


@pytest.mark.parametrize("where, pattern, spelled", [
    ("cibuildwheel's build list", r'(?m)^build = \[(.*)\]$', lambda v: f'"cp{v.replace(".", "")}-*"'),
    ("the changelog", r"Builds for CPython (3\.\d+ to 3\.\d+)", None),
])
def test_other_version_lists_agree(tested_versions, where, pattern, spelled):
    source = REPOSITORY / ("CHANGELOG.md" if spelled is None else "pyproject.toml")
    if not source.is_file():
        pytest.skip(f"no {source.name} beside this suite")
    found = re.search(pattern, source.read_text())
    assert found, f"{where} not found in {source.name}"
    if spelled is None:
        expected = f"{tested_versions[0]} to {tested_versions[-1]}"
    else:
        expected = ", ".join(spelled(version) for version in tested_versions)
    assert found.group(1) == expected, where


@pytest.mark.skipif(not hasattr(sys, "gettotalrefcount"),
                    reason="only a debug interpreter keeps a total of reference counts")
def test_a_debug_interpreter_sees_the_modules_reference_counting():
    # Compiled against the release configuration by mistake, the module
    # takes its references unseen while the interpreter's releases of them
    # are counted: every item it hands back then takes the total down by one.
    # A Python function that hands its argument back is the control.
    def hand_back(heap, item):
        return item

    calls = 2000

    def total_change(function):
        item, heap = object(), []  # mortal; an empty heap returns the item
        gc.collect()
        before = sys.gettotalrefcount()
        for _ in range(calls):
            function(heap, item)
        return sys.gettotalrefcount() - before

    module, control = total_change(_korvel.heappushpop), total_change(hand_back)
    assert abs(module - control) < calls // 10, (
        f"{calls} calls moved the reference total by {module}, the control's by {control}")


@pytest.fixture(scope="module")
def archive_check():
    """tools/ci/check_archive_contents.py, which the sdist does not carry."""
    path = REPOSITORY / "tools" / "ci" / "check_archive_contents.py"
    if not path.is_file():
        pytest.skip("no tools/ci beside this suite (run from an sdist)")
    return runpy.run_path(str(path))


SHIPPED = {"README.md", "CHANGELOG.md", "docs/design.md", "docs/images/plot.png",
           "examples/demo.py"}


@pytest.mark.parametrize("document, text, unresolved", [
    ("README.md", "[design](docs/design.md#layers) and ![plot](docs/images/plot.png)", []),
    ("docs/design.md", "[changes](../CHANGELOG.md), [itself](design.md#top)", []),
    ("docs/design.md", "[history](history.md)", ["history.md"]),
    ("README.md", "![plot](docs/images/missing.png)", ["docs/images/missing.png"]),
    ("README.md", "[site](https://example.org/x.md)", []),
    # The index page cannot follow relative links, so the README names paths.
    ("README.md", "`docs/design.md`, `examples/`, `CHANGELOG.md`", []),
    ("README.md", "`docs/testing.md` and `tools/`", ["docs/testing.md", "tools/"]),
    # Code spans that are not paths are prose.
    ("README.md", "`sortedcontainers.SortedList`, `heap[0]`, `a < b`", []),
    ("docs/design.md", "`docs/testing.md`", []),
])
def test_archive_check_finds_references_that_leave_the_archive(
        archive_check, document, text, unresolved):
    found = archive_check["unresolved_references"]({document: text}, SHIPPED)
    assert [target for _, target in found] == unresolved

"""A copy of the module built elsewhere (cross-compiled on the host, say)
stands in for the suite's own build when <option>_BUILT names it: the file
itself is returned, nothing is configured or compiled, and a name that is
not a file fails loudly rather than falling back to a build."""
import pytest

import generic_build

OPTIONS = ["KORVEL_GENERIC_COMPARE", "KORVEL_FOREIGN_INT_LAYOUT"]


@pytest.fixture
def no_build(monkeypatch):
    # Any attempt to build would be a fault here: the copy was named.
    def refuse(*args, **kwargs):
        raise AssertionError("built although a copy was named")
    monkeypatch.setattr(generic_build, "cmake_build", refuse)


@pytest.mark.parametrize("option", OPTIONS)
def test_a_named_file_is_taken_as_it_is(option, tmp_path, monkeypatch, no_build):
    copy = tmp_path / "_korvel.cpython-311-aarch64-linux-gnu.so"
    copy.write_bytes(b"\x7fELF")
    monkeypatch.setenv(f"{option}_BUILT", str(copy))
    assert generic_build.build(option=option) == copy
    assert generic_build.build(sanitize=True, option=option) == copy


@pytest.mark.parametrize("option", OPTIONS)
@pytest.mark.parametrize("named", ["missing.so", "."], ids=["missing", "a directory"])
def test_a_name_that_is_not_a_file_fails(option, named, tmp_path, monkeypatch, no_build):
    monkeypatch.setenv(f"{option}_BUILT", str(tmp_path / named))
    with pytest.raises(generic_build.BuildFailed, match=f"{option}_BUILT names"):
        generic_build.build(option=option)


@pytest.mark.parametrize("value", [None, ""], ids=["unset", "empty"])
def test_no_name_means_no_stand_in(value, monkeypatch):
    for option in OPTIONS:
        if value is None:
            monkeypatch.delenv(f"{option}_BUILT", raising=False)
        else:
            monkeypatch.setenv(f"{option}_BUILT", value)
        assert generic_build.prebuilt(option) is None


def test_each_option_reads_its_own_variable(tmp_path, monkeypatch, no_build):
    generic, foreign = tmp_path / "generic.so", tmp_path / "foreign.so"
    generic.write_bytes(b"")
    foreign.write_bytes(b"")
    monkeypatch.setenv("KORVEL_GENERIC_COMPARE_BUILT", str(generic))
    monkeypatch.setenv("KORVEL_FOREIGN_INT_LAYOUT_BUILT", str(foreign))
    assert generic_build.build() == generic
    assert generic_build.build(option="KORVEL_FOREIGN_INT_LAYOUT") == foreign

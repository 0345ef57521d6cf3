"""The documents' check (tools/docs/render.py): what it takes for a figure
written by hand, and what it makes of a plot that is not the recorded one."""

import hashlib
import importlib.util
from pathlib import Path

import pytest

ROOT = Path(__file__).resolve().parents[1]
RENDER = ROOT / "tools" / "docs" / "render.py"
if not RENDER.is_file():
    pytest.skip("no tools/docs beside this suite (run from an sdist)", allow_module_level=True)


def _load_render():
    found = importlib.util.spec_from_file_location("render", RENDER)
    module = importlib.util.module_from_spec(found)
    found.loader.exec_module(module)
    return module


render = _load_render()

# (line of a document, what the check must flag in it; None: nothing)
HAND_FIGURE_CASES = [
    ("a pop costs 812 instructions", "812 instructions"),
    ("4 to 5 % more per pop", "4 to 5 %"),
    ("it took 2,153 s from nothing", "2,153 s"),
    ("about 8 minutes on two cores", "8 minutes"),
    ("the object is 41.0 kB", "41.0 kB"),
    ("243 µs against 242", "243 µs"),
    ("a 1.5x gain", "1.5x"),
    ("2 × faster", "2 ×"),
    ("at 69–76 ns per pop", "69–76 ns"),
    # Facts that are not measurements, or no figure at all.
    ("boxes of 32-byte entries", None),
    ("on x86_64 and CPython 3.12.1", None),
    ("n = 10^4 items, 3 × 10^4 steps", None),
    ("pinned with taskset -c 12-13", None),
    ("an entry is <!--fact-->24 bytes<!--/fact--> on 64-bit machines", None),
    ("<!--fig i 3.12 pop/int _korvel-->827<!--/fig--> instructions", None),
    ("<!-- a comment: 8 minutes -->", None),
]


@pytest.mark.parametrize("line, flagged", HAND_FIGURE_CASES)
def test_hand_figures(line, flagged):
    found = render.hand_figures("docs/x.md", f"# Title\n\n{line}\n")
    if flagged is None:
        assert found == []
    else:
        assert len(found) == 1 and found[0].startswith(f"docs/x.md:3: {flagged!r}")


def test_generated_blocks_and_the_history_are_not_read_for_hand_figures():
    block = "<!-- generated: time-table 3.12 -->\n| pop | 270 ns |\n<!-- end generated -->\n"
    assert render.hand_figures("docs/x.md", block) == []
    assert render.hand_figures("docs/history.md", "at 6c61dca: 812 instructions\n") == []
    # Outside the block, the next line is read, with its own number.
    found = render.hand_figures("docs/x.md", block + "then 5 minutes\n")
    assert [f.split(": ")[0] for f in found] == ["docs/x.md:4"]


@pytest.fixture
def plot_checkout(tmp_path, monkeypatch):
    """A checkout with one plot the results file records, and its run's copy."""
    image = "docs/images/time_per_op_int.png"
    (tmp_path / "docs" / "images").mkdir(parents=True)
    (tmp_path / "out").mkdir()
    plot = b"\x89PNG the run's plot"
    (tmp_path / "out" / "time_per_op_int.png").write_bytes(plot)
    results = {"time": {"3.12": {"plots": {"time_per_op_int.png": {
        "sha256": hashlib.sha256(plot).hexdigest(), "written_to": "out/time_per_op_int.png"}}}}}
    monkeypatch.setattr(render, "ROOT", tmp_path)
    return tmp_path, image, render.Figures(results), plot


SHOWS_PLOT = "![time per operation](docs/images/time_per_op_int.png)\n"


def test_plot_copied_in_by_the_render_then_passes(plot_checkout):
    root, image, figures, plot = plot_checkout
    assert render.plot_faults(figures) != []  # not there yet
    render.copy_plots(figures)
    assert (root / image).read_bytes() == plot
    assert render.plot_faults(figures) == []
    assert render.unknown_plots("README.md", SHOWS_PLOT) == []


@pytest.mark.parametrize("shown, fault", [
    (b"\x89PNG an older run's plot", "not the plot of the run"),
    (None, "not the plot of the run"),
])
def test_stale_or_missing_plot_is_named(plot_checkout, shown, fault):
    root, image, figures, _ = plot_checkout
    if shown is not None:
        (root / image).write_bytes(shown)
    faults = render.plot_faults(figures)
    assert len(faults) == 1 and faults[0].startswith(f"{image}: {fault}")


def test_a_plot_the_results_do_not_know_is_named(plot_checkout):
    faults = render.unknown_plots("README.md", "intro\n![other](docs/images/other.png)\n")
    assert faults == ["README.md:2: docs/images/other.png: a plot bench/results.json does not"
                      " record (PLOTS in tools/docs/render.py)"]

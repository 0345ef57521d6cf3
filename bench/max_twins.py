"""The max-heap functions against their min twins, and the import's time
against a baseline build, all ratios from one run.

    python bench/max_twins.py                          # n = 10^4
    python bench/max_twins.py --baseline-source DIR    # also the import against DIR's tree
    python bench/max_twins.py --n 100000 --imports 400

The checkout's sources (and the baseline's) are built with CMake as the
suite's copies are (tests/generic_build.py), with the default options and
their symbols kept, into bench/out/build/; nothing is installed.

Instructions (valgrind's callgrind, which counts the same for the same build
and inputs however busy the machine is): one child interpreter pushes n
ints with heappush and pops them all with heappop, then does the same with
heappush_max and heappop_max on the mirrored keys (n - 1 - k for k), so
that both orders walk the same paths with the same comparisons. Each
function's cost is the instructions spent inside its entry point, the sift
routines and the native order included (callgrind_annotate's inclusive
count), divided by n; the Python loop that drives the calls is the same for
both and left out, so the ratio is the module's own.

Import time: fresh interpreters (-S, -X importtime) import the module under
test and the baseline in turn, `--imports` times each; the figure is the
median of the import's own microseconds as the interpreter reports them.
"""
import argparse
import hashlib
import os
import re
import statistics
import subprocess
import sys
import tempfile
from pathlib import Path

BENCH_DIR = Path(__file__).resolve().parent
sys.path.append(str(BENCH_DIR.parent / "tests"))
import generic_build  # noqa: E402

# The four entry points, as callgrind names them (demangled, the native int
# order); a max function's name must not match its min twin's pattern.
ENTRY_POINTS = {
    "heappush": r"_korvel_heappush<\(korvel::IntOrder\)0>",
    "heappop": r"_korvel_heappop<\(korvel::IntOrder\)0>",
    "heappush_max": r"_korvel_heappush_max<\(korvel::IntOrder\)0>",
    "heappop_max": r"_korvel__heappop_max<\(korvel::IntOrder\)0>",
}
TWINS = (("heappush_max", "heappush"), ("heappop_max", "heappop"))

CHILD = r"""
import random, sys
import _korvel
n = int(sys.argv[1])
keys = list(range(n))
random.Random(n).shuffle(keys)
heap = []
for k in keys:
    _korvel.heappush(heap, k)
assert [_korvel.heappop(heap) for _ in range(n)] == list(range(n))
for k in keys:
    _korvel.heappush_max(heap, n - 1 - k)
assert [_korvel.heappop_max(heap) for _ in range(n)] == list(range(n - 1, -1, -1))
"""


def built_copy(source, out_dir):
    """The folder of a copy of _korvel built from `source` with the default
    options, its symbols kept."""
    source = Path(source).resolve()
    tag = hashlib.sha1(str(source).encode()).hexdigest()[:8]
    build_dir = Path(out_dir) / "build" / f"max-twins-{tag}-{generic_build.abi_tag()}"
    generic_build.cmake_build(source, build_dir, {generic_build.OPTION: "OFF"})
    return str(generic_build.extension_in(build_dir).parent)


def instructions_per_call(directory, n):
    """{function: instructions per call inside it}, for the _korvel in
    `directory`."""
    with tempfile.TemporaryDirectory() as scratch:
        out = os.path.join(scratch, "callgrind.out")
        subprocess.run(["valgrind", "--tool=callgrind", f"--callgrind-out-file={out}",
                        sys.executable, "-c", "import sys; sys.path.insert(0, sys.argv[2]); "
                        + CHILD, str(n), directory],
                       check=True, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        annotated = subprocess.run(["callgrind_annotate", "--inclusive=yes", "--threshold=100",
                                    out], check=True, stdout=subprocess.PIPE,
                                   universal_newlines=True).stdout
    found = {}
    for line in annotated.splitlines():
        for name, pattern in ENTRY_POINTS.items():
            if re.search(pattern, line):
                count = int(line.split()[0].replace(",", ""))
                found[name] = max(found.get(name, 0), count)
    missing = set(ENTRY_POINTS) - set(found)
    if missing:
        raise SystemExit(f"callgrind found no count for {sorted(missing)}")
    return {name: count / n for name, count in found.items()}


IMPORT_LINE = re.compile(r"import time:\s+(\d+) \|\s+(\d+) \|\s+_korvel$")


def import_microseconds(directory):
    """The import's own time, in microseconds, in a fresh interpreter that
    finds _korvel in `directory` first."""
    child = subprocess.run(
        [sys.executable, "-S", "-X", "importtime", "-c",
         "import sys; sys.path.insert(0, sys.argv[1]); import _korvel", directory],
        check=True, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, universal_newlines=True)
    for line in child.stderr.splitlines():
        match = IMPORT_LINE.search(line.strip())
        if match:
            return int(match.group(2))  # cumulative: the module and what it imports
    raise SystemExit(f"no import time for _korvel in:\n{child.stderr}")


def import_medians(directories, rounds):
    """Median import time for each directory, the imports taken in turn."""
    samples = {d: [] for d in directories}
    for _ in range(rounds):
        for directory in directories:
            samples[directory].append(import_microseconds(directory))
    return {d: statistics.median(s) for d, s in samples.items()}


def main(argv=None):
    parser = argparse.ArgumentParser(description=__doc__.split("\n\n")[0])
    parser.add_argument("--n", type=int, default=10**4)
    parser.add_argument("--baseline-source", help="the tree to compare the import with")
    parser.add_argument("--imports", type=int, default=200, help="imports of each")
    parser.add_argument("--out", default=str(BENCH_DIR / "out"))
    args = parser.parse_args(argv)

    under_test = built_copy(BENCH_DIR.parent, args.out)
    print(f"Python {sys.version.split()[0]}, _korvel built in {under_test}, n = {args.n}")
    counts = instructions_per_call(under_test, args.n)
    print(f"{'function':14} {'instructions per call':>22}")
    for name in ENTRY_POINTS:
        print(f"{name:14} {counts[name]:22.1f}")
    for max_name, min_name in TWINS:
        print(f"{max_name} / {min_name}: {counts[max_name] / counts[min_name]:.4f}")
    if args.baseline_source:
        baseline = built_copy(args.baseline_source, args.out)
        medians = import_medians([under_test, baseline], args.imports)
        print(f"import, median of {args.imports} fresh interpreters each: "
              f"{medians[under_test]:.0f} us against {medians[baseline]:.0f} us "
              f"(baseline {args.baseline_source}): "
              f"ratio {medians[under_test] / medians[baseline]:.3f}")
    return 0


if __name__ == "__main__":
    sys.exit(main())

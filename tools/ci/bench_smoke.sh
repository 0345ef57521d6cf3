#!/usr/bin/env bash
# Runs the benchmark suite's quick mode once: every workload and contender at
# small n, with each contender's results checked against a model. No timing
# is judged; the script fails only if the benchmark itself fails (a build
# error, a crash, or a contender computing a wrong result).
#
# Usage: tools/ci/bench_smoke.sh [PYTHON]
# PYTHON (default: python3) is the interpreter whose environment gets the
# benchmark's requirements; _korvel must already be installed there, e.g.
# with `PYTHON -m pip install .`. Results go to bench/out/.
# Needs a C++ compiler and the interpreter's headers for the native floor.
set -euo pipefail

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
python=${1:-python3}

if ! "$python" -c 'import _korvel' 2>/dev/null; then
    echo "bench_smoke: _korvel is not installed for $python;" \
         "run '$python -m pip install $repo_root' first" >&2
    exit 1
fi

"$python" -m pip install --quiet --disable-pip-version-check -r "$repo_root/bench/requirements.txt"
started=$SECONDS
"$python" "$repo_root/bench/run.py" --quick
echo "bench_smoke: quick benchmark finished in $((SECONDS - started)) s"

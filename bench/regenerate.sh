#!/usr/bin/env bash
# Every figure the documents quote, measured again on this checkout's code:
# the instruction counts on 3.8 and 3.12, a timed run on 3.12 (which also
# redraws the README's plot), the keyed heap's and the shortest-path
# benchmarks on 3.12, then the documents rendered from bench/results.json
# (which also copies the recorded plot in). See docs/benchmarks.md,
# "Regenerating the figures".
#
#   bash bench/regenerate.sh                   # everything
#   SKIP_TIME=1 bash bench/regenerate.sh       # the instruction counts only
#
# PY38, PY312: the interpreters (default python3.8, python3.12); the timed
# run installs the module into a venv of its own under bench/out/, made
# from $PY312. TIME_CPUS: the cores it is pinned to (default 10-11); a timed
# run refuses to write its figures when other work keeps those cores busy,
# unless ALLOW_LOADED=1 (--allow-loaded, which the figures then show).
# JOBS: valgrind processes at once per interpreter (default 5).
set -euo pipefail
cd "$(dirname "$0")/.."

py38="${PY38:-python3.8}"
py312="${PY312:-python3.12}"
jobs="${JOBS:-5}"
started=$SECONDS
mkdir -p bench/out

"$py38" bench/instructions.py --write-results --jobs "$jobs" > bench/out/instructions-3.8.log 2>&1 &
first=$!
"$py312" bench/instructions.py --write-results --jobs "$jobs" > bench/out/instructions-3.12.log 2>&1 &
second=$!
wait "$first" || { echo "3.8 counts failed: bench/out/instructions-3.8.log"; exit 1; }
wait "$second" || { echo "3.12 counts failed: bench/out/instructions-3.12.log"; exit 1; }
rm -f bench/out/instructions-3.8.log bench/out/instructions-3.12.log
echo "instruction counts: $((SECONDS - started)) s"

if [ -z "${SKIP_TIME:-}" ]; then
    loaded=()
    [ -n "${ALLOW_LOADED:-}" ] && loaded=(--allow-loaded)
    venv=bench/out/regenerate-venv
    "$py312" -m venv "$venv"
    PATH="$PWD/$venv/bin:$PATH" "$venv/bin/python" -m pip install -q -r bench/requirements.txt
    PATH="$PWD/$venv/bin:$PATH" "$venv/bin/python" -m pip install -q .
    taskset -c "${TIME_CPUS:-10-11}" "$venv/bin/python" bench/run.py --full \
        --sizes 1e2,1e3,1e4,1e5 --items int,float,tuple,str \
        --workloads pop,push,heapify_random,replace,heapsort --no-counts \
        --out bench/out/readme --write-results "${loaded[@]}"
    taskset -c "${TIME_CPUS:-10-11}" "$venv/bin/python" bench/keyed.py --full --write-results \
        "${loaded[@]}"
    taskset -c "${TIME_CPUS:-10-11}" "$venv/bin/python" bench/shortest_path.py --full \
        --write-results "${loaded[@]}"
    echo "timed runs done: $((SECONDS - started)) s"
fi

"$py312" tools/docs/render.py --write
"$py312" tools/docs/render.py --check
echo "regenerated in $((SECONDS - started)) s; git diff shows what moved"

#!/usr/bin/env bash
# Checks the distributions that users receive: builds the source distribution
# and checks its file list, builds a wheel from it and checks that one, then
# installs from the source distribution into a fresh venv and runs the suite
# that it carries, from its own unpacked tree.
#
# Usage: tools/ci/packaging.sh [VERSION]    (default 3.8, the oldest supported)
set -euo pipefail

version=${1:-3.8}
repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/ci/interpreters.sh
source "$repo_root/tools/ci/interpreters.sh"

work=$(mktemp -d "${TMPDIR:-/tmp}/korvel-packaging.XXXXXX")
trap 'rm -rf "$work"' EXIT

interpreter=$(find_interpreter "$version" "$repo_root") || {
    echo "python$version not found" >&2
    exit 1
}
ensure_compiler
echo "=== packaging with $interpreter"

"$interpreter" -m venv "$work/tools"
"$work/tools/bin/python" -m pip install -q build

echo "=== source distribution"
(cd "$repo_root" && "$work/tools/bin/python" -m build --sdist --outdir "$work/dist" . >"$work/sdist.log" 2>&1) \
    || { cat "$work/sdist.log"; exit 1; }
sdist=$(echo "$work"/dist/*.tar.gz)
"$work/tools/bin/python" "$repo_root/tools/ci/check_archive_contents.py" sdist "$sdist" "$repo_root"

echo "=== wheel built from the source distribution"
"$work/tools/bin/python" -m pip wheel -q --no-deps -w "$work/dist" "$sdist"
wheel=$(echo "$work"/dist/*.whl)
"$work/tools/bin/python" "$repo_root/tools/ci/check_archive_contents.py" wheel "$wheel"

echo "=== suite against an install from the source distribution"
mkdir "$work/unpacked"
tar -xzf "$sdist" -C "$work/unpacked"
source_tree=$(echo "$work"/unpacked/*/)
"$interpreter" -m venv "$work/venv"
(
    cd "$source_tree"
    # shellcheck disable=SC1091
    source "$work/venv/bin/activate"
    python -m pip install -q "$sdist" -r tests/requirements.txt
    python -m pytest
)

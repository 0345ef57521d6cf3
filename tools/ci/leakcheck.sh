#!/usr/bin/env bash
# Reference-leak check: builds _korvel for Debian's debug interpreter
# (python3-dbg, which keeps a total of all reference counts) and runs
# tests/leakcheck/refleak_loops.py, which fails when any path through the
# eight functions, succeeding or failing, changes that total per call.
#
# Usage: bash tools/ci/leakcheck.sh [SOURCE_DIR]
# SOURCE_DIR (default: this repository) is the tree that is built, so that a
# deliberately broken copy can be checked with the same loops.
# Needs python3-dbg with its headers and venv support, and g++, which
# `nox -s leakcheck` installs. Re-running reuses the virtual environment and
# the build directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
source_dir="$(cd "${1:-$root}" && pwd)"

log() { printf '[leakcheck] %s\n' "$*"; }

has_debug_interpreter() {
    command -v python3-dbg >/dev/null &&
        python3-dbg -c 'import sys, sysconfig, os, ensurepip
assert hasattr(sys, "gettotalrefcount")
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null
}

command -v g++ >/dev/null || { log "g++ not found (nox -s leakcheck installs it)"; exit 1; }
has_debug_interpreter ||
    { log "python3-dbg, its headers or its venv support missing (nox -s leakcheck installs them)"; exit 1; }

venv="$root/build/leakcheck-venv-dbg"
build_dir="$source_dir/build/leakcheck-dbg"
if [ ! -x "$venv/bin/python" ]; then
    log "creating $venv with $(command -v python3-dbg)"
    python3-dbg -m venv "$venv"
fi
py="$venv/bin/python"

# Debian's debug include directory holds symbolic links into the release
# one, and GCC resolves the links of system headers by default; Python.h's
# "pyconfig.h" would then be the release configuration, without Py_DEBUG, and
# the module's reference counting would be invisible to the total.
log "building $source_dir in $build_dir"
started=$SECONDS
"$py" -m pip install -q --force-reinstall --no-deps \
    --config-settings=build-dir="$build_dir" \
    --config-settings=cmake.define.CMAKE_CXX_FLAGS=-fno-canonical-system-headers \
    "$source_dir"
log "built in $((SECONDS - started)) s"

started=$SECONDS
# Run from outside both trees so that `import _korvel` can only find the
# build installed into the venv.
set +e
(cd "$venv" && "$py" "$root/tests/leakcheck/refleak_loops.py")
status=$?
set -e
log "loops finished in $((SECONDS - started)) s"
exit "$status"

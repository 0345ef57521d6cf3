#!/usr/bin/env bash
# Reference-leak check: builds _korvel for a debug interpreter (one that
# keeps a total of all reference counts: Debian's python3-dbg by default)
# with the README's plain pip install, and runs
# tests/leakcheck/refleak_loops.py, which fails when any path through the
# eight functions, succeeding or failing, changes that total per call, and
# when its own control leak goes unnoticed.
#
# Usage: bash tools/ci/leakcheck.sh [--python DEBUG_PYTHON] [SOURCE_DIR]
# DEBUG_PYTHON (default: python3-dbg) is any debug interpreter, such as
# python3.14d in the Debian root of tools/ci/forky_root.sh (`nox -s
# leakcheck` runs the check there too). SOURCE_DIR (default: this
# repository) is the tree that is built, so that a deliberately broken copy
# can be checked with the same loops.
# Needs the interpreter's headers and venv support, and g++, which `nox -s
# leakcheck` installs. Re-running reuses the virtual environment and the
# build directory.
set -euo pipefail
cd "$(dirname "$0")/../.."
root="$PWD"
python=python3-dbg
if [ "${1:-}" = "--python" ]; then
    python="$2"
    shift 2
fi
source_dir="$(cd "${1:-$root}" && pwd)"

log() { printf '[leakcheck] %s\n' "$*"; }

has_debug_interpreter() {
    command -v "$python" >/dev/null &&
        "$python" -c 'import sys, sysconfig, os, ensurepip
assert hasattr(sys, "gettotalrefcount")
assert os.path.exists(os.path.join(sysconfig.get_paths()["include"], "Python.h"))' 2>/dev/null
}

command -v g++ >/dev/null || { log "g++ not found (nox -s leakcheck installs it)"; exit 1; }
has_debug_interpreter ||
    { log "$python is no debug interpreter with headers and venv support (nox -s leakcheck installs python3-dbg)"; exit 1; }

version="$("$python" -c 'import sys; print("%d.%d" % sys.version_info[:2])')"
venv="$root/build/leakcheck-venv-${version}d"
build_dir="$source_dir/build/leakcheck-${version}d"
if [ ! -x "$venv/bin/python" ]; then
    log "creating $venv with $(command -v "$python")"
    "$python" -m venv "$venv"
fi
py="$venv/bin/python"

# The README's install, with nothing added but a build directory that
# re-runs reuse: a build that does not count references the debug way is
# for the loops to refuse (they exit 2), not for this script to paper over.
log "building $source_dir in $build_dir for Python ${version}d"
started=$SECONDS
"$py" -m pip install -q --force-reinstall --no-deps \
    --config-settings=build-dir="$build_dir" "$source_dir"
log "built in $((SECONDS - started)) s"

started=$SECONDS
# Run from outside both trees so that `import _korvel` can only find the
# build installed into the venv.
set +e
(cd "$venv" && "$py" "$root/tests/leakcheck/refleak_loops.py")
status=$?
set -e
log "Python ${version}d: loops finished in $((SECONDS - started)) s, exit status $status"
exit "$status"

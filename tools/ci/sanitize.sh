#!/usr/bin/env bash
# Builds _korvel with AddressSanitizer and UndefinedBehaviorSanitizer for one
# interpreter and runs the whole test suite (or the tests named) against that
# build.
#
# Usage: bash tools/ci/sanitize.sh PYTHON [PYTEST ARGUMENT...]
# PYTHON is the interpreter binary to build for (`nox -s sanitizer` passes the
# oldest supported one for the whole suite, then the newest on the host for
# the sub-interpreter tests, whose isolated interpreters 3.8 has not got). Needs g++ with its sanitizer runtimes and readelf,
# which `nox -s sanitizer` installs.
# Exits non-zero on any sanitizer report or test failure. Re-running reuses
# the virtual environment and the CMake build directory under build/.
#
# The interpreter itself is not instrumented, so the sanitizer runtime is
# preloaded and Python's own allocator is bypassed (PYTHONMALLOC=malloc):
# every object then lives in memory that ASan tracks, and a use of a freed
# item, a read past a list's item array or a double release aborts the run
# with a report. Leak detection is off because the interpreter does not free
# everything at exit; reference leaks are the business of leakcheck.sh.
set -euo pipefail
[ $# -ge 1 ] || { echo "usage: $0 PYTHON [PYTEST ARGUMENT...]" >&2; exit 2; }
python="$1"
shift
cd "$(dirname "$0")/../.."
root="$PWD"

log() { printf '[sanitize] %s\n' "$*"; }

runtime_library() {
    # Prints the full path of a sanitizer runtime, or nothing if the
    # compiler does not have it (it then echoes the bare name back).
    local path
    path="$(gcc -print-file-name="$1" 2>/dev/null || true)"
    if [ "$path" != "$1" ] && [ -e "$path" ]; then
        printf '%s\n' "$path"
    fi
}

for tool in g++ readelf; do
    command -v "$tool" >/dev/null || { log "$tool not found (nox -s sanitizer installs it)"; exit 1; }
done
asan="$(runtime_library libasan.so)"
ubsan="$(runtime_library libubsan.so)"
if [ -z "$asan" ] || [ -z "$ubsan" ]; then
    log "no sanitizer runtime found"
    exit 1
fi

tag="py$("$python" -c 'import sys; print("%d%d" % sys.version_info[:2])')" ||
    { log "$python does not run"; exit 1; }
venv="$root/build/sanitize-venv-$tag"
build_dir="$root/build/sanitize-$tag"

if [ ! -x "$venv/bin/python" ]; then
    log "creating $venv with $python"
    "$python" -m venv "$venv"
fi
py="$venv/bin/python"
"$py" -m pip install -q -r tests/requirements.txt

log "building with KORVEL_SANITIZE=ON in $build_dir"
started=$SECONDS
"$py" -m pip install -q --force-reinstall --no-deps \
    --config-settings=cmake.define.KORVEL_SANITIZE=ON \
    --config-settings=build-dir="$build_dir" \
    --config-settings=install.strip=false \
    .
log "built in $((SECONDS - started)) s"

so="$("$py" -c 'import importlib.util as u; print(u.find_spec("_korvel").origin)')"
if ! readelf -d "$so" | grep -q 'libasan'; then
    log "$so is not linked against the ASan runtime: the build is not sanitized"
    exit 1
fi

# Read by the tests that must know: the shared object's dependencies then
# include the sanitizer runtimes, and the generic-comparison copy that the
# equivalence tests build is sanitized as well.
export KORVEL_SANITIZED=1
export PYTHONMALLOC=malloc
# A process that a sanitizer stops dies inside pytest's output capture, where
# a report written to stderr would be lost: ASan writes its reports to files,
# and pytest captures only Python's own streams (--capture=sys), so that
# UBSan's reports, which ignore log_path, reach the log below.
reports="$build_dir/sanitizer-reports"
rm -rf "$reports"
mkdir -p "$reports"
export ASAN_OPTIONS="detect_leaks=0:abort_on_error=1:halt_on_error=1:detect_stack_use_after_return=1:strict_string_checks=1:check_initialization_order=1:log_path=$reports/asan"
export UBSAN_OPTIONS="halt_on_error=1:abort_on_error=1:print_stacktrace=1:log_path=$reports/ubsan"

report="$build_dir/pytest.log"
log "running the test suite with $asan preloaded"
started=$SECONDS
set +e
# The module is imported from the venv's site-packages; the run starts from
# the repository root so that pytest finds the suite through pyproject.toml.
LD_PRELOAD="$asan:$ubsan" "$py" -m pytest -p no:cacheprovider --capture=sys "$@" 2>&1 | tee "$report"
status=${PIPESTATUS[0]}
set -e
log "tests finished in $((SECONDS - started)) s with status $status"

# Any report fails the run, also one from a subprocess that a test tolerated.
if grep -qE 'runtime error:|ERROR: AddressSanitizer|SUMMARY: [A-Za-z]+Sanitizer' "$report"; then
    log "sanitizer report in the test output ($report)"
    exit 1
fi
if [ -n "$(ls -A "$reports")" ]; then
    for file in "$reports"/*; do
        log "sanitizer report $file:"
        cat "$file"
    done
    exit 1
fi
exit "$status"

#!/usr/bin/env bash
# Builds the module and runs the whole suite once per supported interpreter,
# each in a fresh virtual environment, with the very command the README gives
# (its "python3.8" becomes the venv's own "python").
#
# Usage: tools/ci/all_interpreters.sh [VERSION ...]    e.g. 3.8 3.13
# With no arguments every supported version runs, oldest first. Exits 0 only
# if every requested interpreter was found, built the module and passed.
set -u -o pipefail

readonly TEST_COMMAND='python -m pip install . -r tests/requirements.txt && python -m pytest'

repo_root=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
# shellcheck source=tools/ci/interpreters.sh
source "$repo_root/tools/ci/interpreters.sh"

# Logs go to a temporary directory that is removed at the end, unless
# KORVEL_CI_LOGS names a directory to keep them in.
work_dir=$(mktemp -d "${TMPDIR:-/tmp}/korvel-interpreters.XXXXXX")
trap 'rm -rf "$work_dir"' EXIT
log_dir=${KORVEL_CI_LOGS:-$work_dir}
mkdir -p "$log_dir"

declare -A build_result suite_result closing_line seconds_taken

run_one() {
    local version=$1 interpreter venv log started status
    venv="$work_dir/venv-$version"
    log="$log_dir/python$version.log"
    started=$SECONDS
    echo "=== Python $version"
    if ! interpreter=$(find_interpreter "$version" "$repo_root"); then
        build_result[$version]="no interpreter"
        suite_result[$version]="not run"
        seconds_taken[$version]=0
        echo "    python$version not found"
        return 1
    fi
    echo "    $interpreter ($("$interpreter" -c 'import sys; print(sys.version.split()[0])'))"
    if ! "$interpreter" -m venv "$venv" >"$log" 2>&1; then
        build_result[$version]="no venv"
        suite_result[$version]="not run"
        seconds_taken[$version]=$((SECONDS - started))
        tail -n 20 "$log"
        return 1
    fi
    (
        cd "$repo_root" || exit 1
        # shellcheck disable=SC1091
        source "$venv/bin/activate"
        eval "$TEST_COMMAND"
    ) >>"$log" 2>&1
    status=$?
    seconds_taken[$version]=$((SECONDS - started))
    if "$venv/bin/python" -c 'import _korvel' >/dev/null 2>&1; then
        build_result[$version]="built"
    else
        build_result[$version]="FAILED"
    fi
    closing_line[$version]=$(pytest_closing_line "$log")
    if [[ $status -eq 0 ]]; then
        suite_result[$version]="passed"
    elif [[ ${build_result[$version]} == built ]]; then
        suite_result[$version]="FAILED"
    else
        suite_result[$version]="not run"
    fi
    echo "    ${closing_line[$version]:-(pytest gave no closing line)}"
    if [[ $status -ne 0 ]]; then
        echo "    --- last lines of the log:"
        tail -n 40 "$log" | sed 's/^/    /'
    fi
    return "$status"
}

print_summary() {
    local version failures=0
    echo
    printf '%-8s %-15s %-8s %-6s %s\n' "python" "build" "suite" "time" "closing line"
    for version in "$@"; do
        printf '%-8s %-15s %-8s %-6s %s\n' "$version" "${build_result[$version]}" \
            "${suite_result[$version]}" "${seconds_taken[$version]}s" "${closing_line[$version]:-}"
        [[ ${suite_result[$version]} == passed ]] || failures=$((failures + 1))
    done
    echo
    if [[ $failures -eq 0 ]]; then
        echo "all $# interpreters passed in ${SECONDS}s"
    else
        echo "$failures of $# interpreters failed (${SECONDS}s)"
    fi
    return "$failures"
}

main() {
    local versions=("$@") version
    [[ ${#versions[@]} -gt 0 ]] || versions=("${SUPPORTED_VERSIONS[@]}")
    for version in "${versions[@]}"; do
        [[ $version =~ ^3\.[0-9]+$ ]] || { echo "not a version: $version" >&2; exit 2; }
    done
    ensure_compiler || { echo "could not install a C++ compiler" >&2; exit 1; }
    for version in "${versions[@]}"; do
        closing_line[$version]=""
        run_one "$version"
    done
    print_summary "${versions[@]}"
}

main "$@"

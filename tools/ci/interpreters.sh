# Helpers shared by the CI scripts; source this file, don't run it.

readonly SUPPORTED_VERSIONS=(3.8 3.9 3.10 3.11 3.12 3.13)

# Prints the path of the interpreter binary for VERSION (e.g. 3.8). It must be
# the binary itself, not a pyenv shim: a shim picks whatever .python-version
# says for the directory a venv made from it is later used in.
find_interpreter() {
    local version=$1 root=$2 candidate
    for candidate in "${PYENV_ROOT:-$HOME/.pyenv}"/versions/"$version".*/bin/python"$version"; do
        [[ -x $candidate ]] && { echo "$candidate"; return 0; }
    done
    candidate=$(cd "$root" && command -v "python$version") || return 1
    if [[ $candidate == */shims/* ]] && command -v pyenv >/dev/null; then
        candidate=$(cd "$root" && pyenv which "python$version") || return 1
    fi
    echo "$candidate"
}

# The build needs a C++ compiler; a fresh Debian machine has none.
ensure_compiler() {
    command -v c++ >/dev/null && return 0
    echo "No C++ compiler found; installing g++ with apt-get."
    apt-get update -qq && apt-get install -y -qq g++ >/dev/null
}

pytest_closing_line() {
    grep -E '^=+ .*(passed|failed|error|skipped|no tests ran).* in [0-9.]+s.* =+$' "$1" | tail -n 1
}

#!/usr/bin/env bash
# The Debian forky root for the interpreters that pyenv has not got here:
# the versions that tools/ci/python-versions.txt marks "forky" (CPython 3.14
# and 3.15), each with its headers, venv support and debug build
# (python3.Nd), and g++. It is the root "forky" of tools/ci/debian_root.sh,
# which says how roots are made, reused and entered, and where they live
# (/var/cache/korvel/forky-root, or $KORVEL_FORKY_ROOT).
#
# Usage:
#   bash tools/ci/forky_root.sh [make]          make the root unless it is complete
#   bash tools/ci/forky_root.sh run [--cd DIR] [--] COMMAND...
#                                               make it if needed, then run COMMAND
#                                               inside, in DIR (a path in the root)
#   bash tools/ci/forky_root.sh path            print the root's path on the host
#   bash tools/ci/forky_root.sh clean|--clean   remove the root
#
# Exit status: as for debian_root.sh (3: the root cannot be made here).
case "${1:-}" in
    -h|--help|help) sed -n '2,/^case /p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
esac
exec bash "$(dirname "$0")/debian_root.sh" forky "$@"

#!/usr/bin/env bash
# A Debian "forky" root under build/ of the checkout, for the interpreters
# that pyenv has not got here: the versions that tools/ci/python-versions.txt
# marks "forky" (CPython 3.14 and 3.15), from Debian's own registry, each with
# its headers, venv support and debug build (python3.Nd), and g++.
#
# Usage:
#   bash tools/ci/forky_root.sh [make]          make the root unless it is complete
#   bash tools/ci/forky_root.sh run [--cd DIR] [--] COMMAND...
#                                               make it if needed, then run COMMAND
#                                               inside, in DIR (a path in the root)
#   bash tools/ci/forky_root.sh path            print the root's path on the host
#   bash tools/ci/forky_root.sh clean|--clean   remove the root
#
# The root is made once and reused: a root whose last step finished carries
# a stamp naming its package list, and only such a root is reused; one left
# half-made by an interrupted run is removed and made again, and one made
# with another package list gets the missing packages. KORVEL_FORKY_ROOT
# moves it elsewhere (for sharing one root between checkouts).
#
# /proc and /dev are mounted for one `run` call alone, in a mount namespace
# of that call's own, and unmounted when it ends, whichever way it ends; the
# host never sees them, so an interrupted call leaves nothing mounted and
# calls may run side by side.
#
# Exit status: COMMAND's own for `run`; 3 when the root cannot be made on
# this machine at all (not root, no debootstrap to be had, Debian's registry
# unreachable), with the reason on the last line of standard error, so that
# callers can tell "cannot here" from a failure; 1 for any other failure.
set -euo pipefail

checkout="$(cd "$(dirname "$0")/../.." && pwd)"
root="${KORVEL_FORKY_ROOT:-$checkout/build/forky-root}"
lock="$root.lock"
stamp="$root/.korvel-root-complete"
mirror="${KORVEL_FORKY_MIRROR:-http://deb.debian.org/debian}"
suite=forky
# bookworm's debootstrap knows no forky; sid's script makes any later suite.
suite_script=/usr/share/debootstrap/scripts/sid

# The versions tools/ci/python-versions.txt takes from this root.
mapfile -t pythons < <(sed 's/#.*//' "$checkout/tools/ci/python-versions.txt" | awk '$2 == "forky" {print $1}')
[ "${#pythons[@]}" -gt 0 ] || { echo "no forky versions in tools/ci/python-versions.txt" >&2; exit 1; }
packages=(ca-certificates g++ make binutils)
for version in "${pythons[@]}"; do
    packages+=("python$version" "python$version-dev" "python$version-venv" "python$version-dbg")
done
wanted_stamp="${packages[*]}"

log() { printf '[forky-root] %s\n' "$*" >&2; }
unavailable() { log "cannot be made here: $*"; exit 3; }

mounts_under() {
    findmnt -rn -o TARGET | awk -v root="$root" 'index($0, root "/") == 1 || $0 == root'
}

remove_root() {
    [ -e "$root" ] || return 0
    # Never recurse into a mounted /proc or /dev of the host.
    if [ -n "$(mounts_under)" ]; then
        log "something is mounted under $root; not removing it:"
        mounts_under >&2
        exit 1
    fi
    log "removing $root"
    rm -rf --one-file-system "$root"
}

in_root() {
    # apt and dpkg in the root, with /proc and /dev as for `run`.
    enter env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

apt_in_root() {
    in_root apt-get -o Dpkg::Use-Pty=0 -qq "$@"
}

check_host() {
    [ "$(id -u)" -eq 0 ] || unavailable "debootstrap and chroot need root, and this is uid $(id -u)"
    if ! command -v debootstrap >/dev/null; then
        log "installing debootstrap with apt-get"
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq debootstrap; } >&2 ||
            unavailable "debootstrap is not installed and apt-get could not install it"
    fi
    [ -f "$suite_script" ] || unavailable "debootstrap has no $suite_script"
    command -v unshare >/dev/null || unavailable "no unshare (util-linux) for the per-call mounts"
    local release="$mirror/dists/$suite/Release"
    if command -v curl >/dev/null; then
        curl -fsS --max-time 60 -o /dev/null "$release"
    else
        wget -q --timeout=60 -O /dev/null "$release"
    fi || unavailable "Debian's registry does not answer for $release"
}

make_root() {
    check_host
    remove_root
    mkdir -p "$(dirname "$root")"
    log "debootstrap $suite into $root (a few minutes)"
    local started=$SECONDS
    # In a mount namespace of its own: what debootstrap mounts in the root
    # (it leaves /proc mounted) goes away with it.
    unshare --mount --propagation private -- \
        debootstrap --variant=minbase "$suite" "$root" "$mirror" "$suite_script" \
        > "$root.debootstrap.log" 2>&1 ||
        { tail -n 20 "$root.debootstrap.log" >&2; log "debootstrap failed (log: $root.debootstrap.log)"; exit 1; }
    log "debootstrap took $((SECONDS - started)) s"
    # The mirror keeps serving forky's Release file after its Valid-Until.
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99korvel-valid-until"
    printf 'path-exclude /usr/share/doc/*\npath-exclude /usr/share/man/*\npath-exclude /usr/share/locale/*\n' \
        > "$root/etc/dpkg/dpkg.cfg.d/99korvel-no-docs"
    install_packages
}

install_packages() {
    local started=$SECONDS
    log "installing ${packages[*]}"
    apt_in_root update
    apt_in_root install -y --no-install-recommends "${packages[@]}" > "$root.packages.log" 2>&1 ||
        { tail -n 20 "$root.packages.log" >&2; log "apt-get install failed (log: $root.packages.log)"; exit 1; }
    apt_in_root clean
    log "packages took $((SECONDS - started)) s"
    trust_host_certificates
    printf '%s\n' "$wanted_stamp" > "$stamp"
    log "root ready: $root ($(du -sh --one-file-system "$root" | cut -f1))"
}

trust_host_certificates() {
    # pip in the root must trust whatever the host trusts (a local CA on
    # the way to the package index, say).
    local found=0
    for certificate in /usr/local/share/ca-certificates/*.crt; do
        [ -f "$certificate" ] || continue
        cp "$certificate" "$root/usr/local/share/ca-certificates/"
        found=1
    done
    [ "$found" -eq 0 ] || in_root update-ca-certificates >/dev/null
}

ensure_root() {
    mkdir -p "$(dirname "$root")"
    exec {lock_fd}>"$lock"
    flock "$lock_fd"
    if [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted_stamp" ]; then
        :
    elif [ -f "$stamp" ]; then
        log "the root's package list changed: installing what is missing"
        check_host
        install_packages
    else
        [ -e "$root" ] && log "$root is half-made: making it again"
        make_root
    fi
    # Shared from here on: calls run side by side, `clean` waits for them.
    flock -s "$lock_fd"
    # The host's name servers, replaced whole, never rewritten in place: a
    # call already running in the root may be reading the file.
    if ! cmp -s /etc/resolv.conf "$root/etc/resolv.conf"; then
        cp /etc/resolv.conf "$root/etc/resolv.conf.$$"
        mv -f "$root/etc/resolv.conf.$$" "$root/etc/resolv.conf"
    fi
}

enter() {
    # A mount namespace of this call's own: the mounts below are gone with
    # it, and the trap unmounts them as soon as the command ends.
    unshare --mount --propagation private -- bash -c '
        set -eu
        root=$1; cd_to=$2; shift 2
        trap "umount -R \"\$root/dev\" 2>/dev/null; umount \"\$root/proc\" 2>/dev/null" EXIT
        mount -t proc proc "$root/proc"
        mount --rbind /dev "$root/dev"
        status=0
        chroot "$root" /bin/sh -c "cd \"\$0\" && exec \"\$@\"" "$cd_to" "$@" || status=$?
        exit "$status"
    ' enter "$root" "${enter_dir:-/}" "$@"
}

run_in_root() {
    local enter_dir=/
    while [ $# -gt 0 ]; do
        case "$1" in
            --cd) enter_dir="$2"; shift 2 ;;
            --) shift; break ;;
            *) break ;;
        esac
    done
    [ $# -gt 0 ] || { log "run: no command given"; exit 2; }
    ensure_root
    # A clean environment: nothing of the host's interpreters, virtual
    # environments or package indexes on disk applies inside.
    local pass=()
    while IFS='=' read -r name _; do
        case "$name" in
            CI|TERM|KORVEL_*|PIP_DEFAULT_TIMEOUT|PIP_DISABLE_PIP_VERSION_CHECK|PYTHONNOUSERSITE|PYTHONHASHSEED|HYPOTHESIS_*|http_proxy|https_proxy|HTTP_PROXY|HTTPS_PROXY|no_proxy|NO_PROXY)
                pass+=("$name=${!name}") ;;
        esac
    done < <(env)
    enter_dir="$enter_dir" enter env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
        LANG=C.UTF-8 "${pass[@]}" "$@"
}

case "${1:-make}" in
    make) ensure_root ;;
    run) shift; run_in_root "$@" ;;
    path) echo "$root" ;;
    clean|--clean)
        mkdir -p "$(dirname "$root")"
        exec {lock_fd}>"$lock"
        flock "$lock_fd"
        remove_root
        rm -f "$root.debootstrap.log" "$root.packages.log"
        ;;
    -h|--help|help) sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//' ;;
    *) log "unknown command $1 (make, run, path, clean)"; exit 2 ;;
esac

#!/usr/bin/env bash
# Debian roots for the interpreters and architectures that the host has not
# got: a root per (suite, architecture), each with Debian's CPython of that
# suite (headers, venv support), g++ and patchelf; and lean arm64 and s390x
# roots for cross-compiling (bookworm-ARCH-sysroot, below).
#
# Usage:
#   bash tools/ci/debian_root.sh NAME [make]       make the root unless it is complete
#   bash tools/ci/debian_root.sh NAME run [--cd DIR] [--] COMMAND...
#                                                  make it if needed, then run COMMAND
#                                                  inside, in DIR (a path in the root)
#   bash tools/ci/debian_root.sh NAME path         print the root's path on the host
#   bash tools/ci/debian_root.sh NAME pythons      print the root's CPython versions
#   bash tools/ci/debian_root.sh NAME qemu         print the path of the qemu-user that runs
#                                                  the root's programs, fetched if need be
#   bash tools/ci/debian_root.sh NAME clean        remove the root
#   bash tools/ci/debian_root.sh list              print the names known here
#
# NAME is SUITE-ARCH, Debian's names for both: bookworm-arm64, forky-arm64,
# bookworm-i386, forky-i386, bookworm-s390x; "forky" alone is the amd64
# forky root with the versions that tools/ci/python-versions.txt marks
# "forky" and their debug builds (tools/ci/forky_root.sh).
#
# bookworm-arm64-sysroot and bookworm-s390x-sysroot are bookworm's
# python3.11 of that architecture with venv support, its headers and the C
# library's development files, and nothing else: no compiler, no apt, no
# dpkg. Each is the sysroot that the host's g++-aarch64-linux-gnu or
# g++-s390x-linux-gnu builds against (tools/ci/linux-gnu-cross.cmake) and
# the interpreter that runs those builds under qemu. mmdebstrap
# --variant=extract unpacks the packages and their dependencies without
# running a maintainer script (seconds, where debootstrap's second stage
# under qemu takes twenty minutes on two cores); the one step that needs the
# target's own code, ldconfig, then runs under qemu. With no package manager
# inside, a change of its package list makes it again from nothing.
#
# Roots live outside any checkout, so that every run on the machine reuses
# them: /var/cache/korvel/SUITE-ARCH-root, or under $KORVEL_ROOTS when set;
# the amd64 forky root is /var/cache/korvel/forky-root, or $KORVEL_FORKY_ROOT.
# A root whose last step finished carries a stamp naming its package list,
# and only such a root is reused; one left half-made by an interrupted run
# is removed and made again, and one made with another package list gets
# the missing packages (the sysroot, which has no apt, is made again).
#
# How a foreign architecture runs:
#   i386   natively (an x86-64 kernel runs 32-bit code), every command under
#          `setarch i686`, so that the root sees an i686 machine;
#   arm64, s390x
#          under qemu-user: Debian's qemu-user-static for the host, fetched
#          with `apt-get download` and unpacked with dpkg (never installed on
#          the host) under $KORVEL_ROOTS/qemu, and registered with the
#          kernel's binfmt_misc as korvel-ARCH, with the F flag (the kernel
#          opens qemu once, at registration, so the root needs no copy of
#          it). Without binfmt a child process in the root would fail with
#          "Exec format error", and the suite starts child interpreters.
#
# Nothing stays on the host after a call: /proc and /dev are mounted for one
# call alone, in a mount namespace of that call's own; the binfmt entry is
# shared by the calls that run at the same time (each holds a shared lock on
# it for as long as it runs, in /var/cache/korvel whatever $KORVEL_ROOTS is)
# and removed by the last of them to end, from an exit trap, as is
# binfmt_misc's mount if a call mounted it.
#
# Exit status: COMMAND's own for `run`; 3 when the root cannot be made on
# this machine at all (not root, no debootstrap, or no mmdebstrap for the
# sysroot, no qemu or binfmt_misc to be had, Debian's registry unreachable),
# with the reason on the last line of standard error, so that callers can
# tell "cannot here" from a failure; 1 for any other failure.
set -euo pipefail

checkout="$(cd "$(dirname "$0")/../.." && pwd)"
roots="${KORVEL_ROOTS:-/var/cache/korvel}"
mirror="${KORVEL_DEBIAN_MIRROR:-${KORVEL_FORKY_MIRROR:-http://deb.debian.org/debian}}"
known_names=(forky bookworm-arm64 forky-arm64 bookworm-i386 forky-i386 bookworm-s390x
             bookworm-arm64-sysroot bookworm-s390x-sysroot)

log() { printf '[%s-root] %s\n' "${name:-debian}" "$*" >&2; }
unavailable() { log "cannot be made here: $*"; exit 3; }

# ---------------------------------------------------------------- the roots

name="${1:-}"
case "$name" in
    list) printf '%s\n' "${known_names[@]}"; exit 0 ;;
    -h|--help|help|"") sed -n '2,/^set -euo/p' "$0" | sed '$d; s/^# \{0,1\}//'; exit 0 ;;
esac
shift

case "$name" in
    forky)
        suite=forky arch=amd64
        root="${KORVEL_FORKY_ROOT:-/var/cache/korvel/forky-root}"
        # The versions tools/ci/python-versions.txt takes from this root.
        mapfile -t pythons < <(sed 's/#.*//' "$checkout/tools/ci/python-versions.txt" | awk '$2 == "forky" {print $1}')
        [ "${#pythons[@]}" -gt 0 ] || { echo "no forky versions in tools/ci/python-versions.txt" >&2; exit 1; }
        # This list, in this order, is the stamp of roots made before the
        # other roots came: keeping it keeps them reused.
        packages=(ca-certificates g++ make binutils)
        for version in "${pythons[@]}"; do
            packages+=("python$version" "python$version-dev" "python$version-venv" "python$version-dbg")
        done
        ;;
    bookworm-arm64|forky-arm64|bookworm-i386|forky-i386|bookworm-s390x)
        suite="${name%-*}" arch="${name#*-}"
        root="$roots/$name-root"
        case "$suite" in
            bookworm) pythons=(3.11) ;;
            forky) pythons=(3.13 3.14 3.15) ;;
        esac
        packages=(ca-certificates g++ make binutils patchelf)
        for version in "${pythons[@]}"; do
            packages+=("python$version" "python$version-dev" "python$version-venv")
        done
        ;;
    bookworm-arm64-sysroot|bookworm-s390x-sysroot)
        suite=bookworm arch="${name#bookworm-}" arch="${arch%-sysroot}"
        root="$roots/$name-root"
        pythons=(3.11)
        # dash and coreutils for the commands that `run` wraps around
        # COMMAND (sh, env), libc-bin for ldconfig.
        packages=(python3.11 python3.11-venv python3.11-dev libc6-dev dash coreutils libc-bin)
        ;;
    *) log "unknown root $name (known: ${known_names[*]})"; exit 2 ;;
esac
# How the root is made: debootstrap and apt, or mmdebstrap's unpacking alone.
case "$name" in
    *-sysroot) maker=extract ;;
    *) maker=debootstrap ;;
esac

case "$arch" in
    arm64) qemu_arch=aarch64 ;;
    s390x) qemu_arch=s390x ;;
    *) qemu_arch= ;;
esac
# Commands in the root: under setarch for i386, so that uname, pip and
# CMake see i686 rather than the host's x86_64.
if [ "$arch" = i386 ]; then personality=(setarch i686); else personality=(); fi

lock="$root.lock"
stamp="$root/.korvel-root-complete"
if [ "$arch" = amd64 ]; then wanted_stamp="${packages[*]}"; else wanted_stamp="$arch ${packages[*]}"; fi
case "$suite" in
    # bookworm's debootstrap knows no forky; sid's script makes any later suite.
    forky) suite_script=/usr/share/debootstrap/scripts/sid ;;
    *) suite_script="/usr/share/debootstrap/scripts/$suite" ;;
esac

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

# ------------------------------------------------------ qemu and binfmt_misc

qemu_dir="$roots/qemu"
qemu_binary="$qemu_dir/usr/bin/qemu-$qemu_arch-static"
binfmt_dir=/proc/sys/fs/binfmt_misc
binfmt_entry="korvel-$qemu_arch"
# The kernel has one entry of that name per machine, whichever KORVEL_ROOTS
# a call was given, so its locks are the machine's too: with locks beside
# each set of roots, the last call of one set would remove the entry under
# the feet of another set's calls.
binfmt_locks=/var/cache/korvel
binfmt_held=0

fetch_qemu() {
    # Debian's static qemu for the host, unpacked once for every root.
    [ -x "$qemu_binary" ] && [ -f "$qemu_dir/usr/share/binfmts/qemu-$qemu_arch" ] && return 0
    mkdir -p "$roots"
    exec {qemu_fd}>"$roots/qemu.lock"
    flock "$qemu_fd"
    if [ ! -x "$qemu_binary" ] || [ ! -f "$qemu_dir/usr/share/binfmts/qemu-$qemu_arch" ]; then
        command -v dpkg-deb >/dev/null && command -v apt-get >/dev/null ||
            unavailable "no apt-get and dpkg to fetch Debian's qemu-user-static with"
        local download
        download="$(mktemp -d)"
        log "fetching Debian's qemu-user-static (apt-get download)"
        # apt's sandbox user cannot write into a directory of root's own.
        chmod 755 "$download"
        (cd "$download" && apt-get download -q qemu-user-static >/dev/null 2>&1) ||
            { apt-get update -qq >/dev/null 2>&1 && (cd "$download" && apt-get download -q qemu-user-static >/dev/null 2>&1); } ||
            { rm -rf "$download"; unavailable "apt-get download qemu-user-static failed"; }
        # Unpacked beside the old copy and swapped in whole, so that a copy
        # in use is never half-overwritten.
        rm -rf "$qemu_dir.new"
        dpkg -x "$download"/qemu-user-static_*.deb "$qemu_dir.new"
        rm -rf "$download" "$qemu_dir.old"
        [ -e "$qemu_dir" ] && mv "$qemu_dir" "$qemu_dir.old"
        mv "$qemu_dir.new" "$qemu_dir"
        rm -rf "$qemu_dir.old"
    fi
    exec {qemu_fd}>&-
}

binfmt_field() {
    # One field of Debian's binfmt description of this qemu.
    awk -v key="$1" '$1 == key {print $2}' "$qemu_dir/usr/share/binfmts/qemu-$qemu_arch"
}

binfmt_acquire() {
    [ -n "$qemu_arch" ] || return 0
    fetch_qemu
    # The registry lock orders registering and removing; the users lock is
    # held shared by every call that needs the entry, for as long as it runs.
    mkdir -p "$binfmt_locks"
    exec {registry_fd}>"$binfmt_locks/binfmt.lock"
    exec {users_fd}>"$binfmt_locks/binfmt-$qemu_arch.users"
    flock "$registry_fd"
    flock -s "$users_fd"
    binfmt_held=1
    if [ ! -f "$binfmt_dir/status" ]; then
        mount -t binfmt_misc binfmt_misc "$binfmt_dir" 2>/dev/null ||
            { flock -u "$registry_fd"; unavailable "binfmt_misc cannot be mounted at $binfmt_dir"; }
        touch "$binfmt_locks/binfmt-mounted-by-korvel"
    fi
    if [ ! -e "$binfmt_dir/$binfmt_entry" ]; then
        # The interpreter's name ends in -binfmt-P, which tells Debian's qemu
        # that the kernel passes the program's own argv[0] (the P flag).
        local interpreter="$qemu_dir$(binfmt_field interpreter)"
        [ -e "$interpreter" ] || { flock -u "$registry_fd"; unavailable "no $interpreter in qemu-user-static"; }
        local flags=F
        [ "$(binfmt_field preserve)" = yes ] && flags+=P
        printf ':%s:M:%s:%s:%s:%s:%s\n' "$binfmt_entry" "$(binfmt_field offset)" \
            "$(binfmt_field magic)" "$(binfmt_field mask)" "$interpreter" "$flags" \
            > "$binfmt_dir/register" 2>/dev/null ||
            { flock -u "$registry_fd"; unavailable "binfmt_misc refuses the entry $binfmt_entry"; }
        log "registered $binfmt_entry with binfmt_misc"
    fi
    flock -u "$registry_fd"
}

binfmt_release() {
    [ "$binfmt_held" -eq 1 ] || return 0
    binfmt_held=0
    flock "$registry_fd"
    flock -u "$users_fd"
    # Removed only by the last call to end: no one else holds the users lock.
    if flock -n -x "$users_fd"; then
        if [ -e "$binfmt_dir/$binfmt_entry" ]; then
            # Silently: a caller's log ends with its command's own last line.
            echo -1 > "$binfmt_dir/$binfmt_entry"
        fi
        if [ -e "$binfmt_locks/binfmt-mounted-by-korvel" ] && [ -z "$(ls "$binfmt_dir" | grep -v -e '^status$' -e '^register$')" ]; then
            umount "$binfmt_dir" 2>/dev/null && rm -f "$binfmt_locks/binfmt-mounted-by-korvel"
        fi
        flock -u "$users_fd"
    fi
    flock -u "$registry_fd"
}

trap binfmt_release EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

# ------------------------------------------------------------ making a root

in_root() {
    # apt and dpkg in the root, with /proc and /dev as for `run`.
    enter env -i PATH=/usr/sbin:/usr/bin:/sbin:/bin HOME=/root LANG=C.UTF-8 \
        DEBIAN_FRONTEND=noninteractive "$@"
}

apt_in_root() {
    in_root apt-get -o Dpkg::Use-Pty=0 -qq "$@"
}

check_host() {
    local tool=debootstrap
    [ "$maker" = debootstrap ] || tool=mmdebstrap
    [ "$(id -u)" -eq 0 ] || unavailable "$tool and chroot need root, and this is uid $(id -u)"
    if ! command -v "$tool" >/dev/null; then
        log "installing $tool with apt-get"
        { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq "$tool"; } >&2 ||
            unavailable "$tool is not installed and apt-get could not install it"
    fi
    [ "$maker" != debootstrap ] || [ -f "$suite_script" ] || unavailable "debootstrap has no $suite_script"
    command -v unshare >/dev/null || unavailable "no unshare (util-linux) for the per-call mounts"
    [ "$arch" != i386 ] || command -v setarch >/dev/null || unavailable "no setarch (util-linux) for i686"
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
    if [ "$maker" = extract ]; then
        extract_root
        return
    fi
    local foreign=()
    [ -z "$qemu_arch" ] || foreign=(--foreign)
    log "debootstrap $suite for $arch into $root (minutes${qemu_arch:+; under qemu, ten or more})"
    local started=$SECONDS
    # In a mount namespace of its own: what debootstrap mounts in the root
    # (it leaves /proc mounted) goes away with it.
    unshare --mount --propagation private -- "${personality[@]}" \
        debootstrap --arch="$arch" "${foreign[@]}" --variant=minbase "$suite" "$root" "$mirror" "$suite_script" \
        > "$root.debootstrap.log" 2>&1 ||
        { tail -n 20 "$root.debootstrap.log" >&2; log "debootstrap failed (log: $root.debootstrap.log)"; exit 1; }
    if [ -n "$qemu_arch" ]; then
        log "first stage took $((SECONDS - started)) s; second stage under qemu"
        binfmt_acquire
        unshare --mount --propagation private -- bash -c '
            set -eu
            root=$1
            mount -t proc proc "$root/proc"
            chroot "$root" /debootstrap/debootstrap --second-stage
        ' second-stage "$root" >> "$root.debootstrap.log" 2>&1 ||
            { tail -n 20 "$root.debootstrap.log" >&2; log "second stage failed (log: $root.debootstrap.log)"; exit 1; }
    fi
    log "debootstrap took $((SECONDS - started)) s"
    # The mirror keeps serving forky's Release file after its Valid-Until.
    echo 'Acquire::Check-Valid-Until "false";' > "$root/etc/apt/apt.conf.d/99korvel-valid-until"
    printf 'path-exclude /usr/share/doc/*\npath-exclude /usr/share/man/*\npath-exclude /usr/share/locale/*\n' \
        > "$root/etc/dpkg/dpkg.cfg.d/99korvel-no-docs"
    install_packages
}

extract_root() {
    local started=$SECONDS
    log "mmdebstrap --variant=extract $suite for $arch into $root: ${packages[*]}"
    # In a mount namespace of its own, like debootstrap above. The hook
    # makes /bin, /lib and /sbin the links into /usr that bookworm's
    # packages expect (usrmerge's work in a root that runs it).
    unshare --mount --propagation private -- \
        mmdebstrap --variant=extract --architectures="$arch" --mode=root \
            --hook-dir=/usr/share/mmdebstrap/hooks/merged-usr \
            --include="$(IFS=,; echo "${packages[*]}")" "$suite" "$root" "$mirror" \
        > "$root.debootstrap.log" 2>&1 ||
        { tail -n 20 "$root.debootstrap.log" >&2; log "mmdebstrap failed (log: $root.debootstrap.log)"; exit 1; }
    mkdir -p "$root/proc" "$root/root" "$root/etc/ssl/certs"
    # The host's bundle as the root's own: pip there trusts what the host
    # trusts (the ca-certificates package would build it in a maintainer
    # script, which extracting skips).
    [ ! -f /etc/ssl/certs/ca-certificates.crt ] ||
        cp /etc/ssl/certs/ca-certificates.crt "$root/etc/ssl/certs/ca-certificates.crt"
    cp /etc/resolv.conf "$root/etc/resolv.conf"
    in_root ldconfig
    printf '%s\n' "$wanted_stamp" > "$stamp"
    log "root ready in $((SECONDS - started)) s: $root ($(du -sh --one-file-system "$root" | cut -f1))"
}

install_packages() {
    local started=$SECONDS
    binfmt_acquire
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

root_is_complete() {
    [ -f "$stamp" ] && [ "$(cat "$stamp")" = "$wanted_stamp" ]
}

ensure_root() {
    mkdir -p "$(dirname "$root")"
    exec {lock_fd}>"$lock"
    # Shared first: calls into a complete root run side by side (an
    # exclusive lock would wait for every call already running to end).
    flock -s "$lock_fd"
    if ! root_is_complete; then
        flock -u "$lock_fd"
        make_or_update_root
        flock -s "$lock_fd"
    fi
    # The host's name servers, replaced whole, never rewritten in place: a
    # call already running in the root may be reading the file.
    if ! cmp -s /etc/resolv.conf "$root/etc/resolv.conf"; then
        cp /etc/resolv.conf "$root/etc/resolv.conf.$$"
        mv -f "$root/etc/resolv.conf.$$" "$root/etc/resolv.conf"
    fi
}

make_or_update_root() {
    # Alone in the root while it is made; `clean` takes the same lock.
    flock "$lock_fd"
    if root_is_complete; then
        :  # made by another call while this one waited
    elif [ -f "$stamp" ] && [ "$maker" = debootstrap ]; then
        log "the root's package list changed: installing what is missing"
        check_host
        install_packages
    else
        if [ -f "$stamp" ]; then
            log "the root's package list changed: making it again"
        elif [ -e "$root" ]; then
            log "$root is half-made: making it again"
        fi
        make_root
    fi
    flock -u "$lock_fd"
}

enter() {
    # A mount namespace of this call's own: the mounts below are gone with
    # it, and the trap unmounts them as soon as the command ends.
    binfmt_acquire
    unshare --mount --propagation private -- "${personality[@]}" bash -c '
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
    while IFS='=' read -r variable _; do
        case "$variable" in
            CI|TERM|KORVEL_*|PIP_DEFAULT_TIMEOUT|PIP_DISABLE_PIP_VERSION_CHECK|PYTHONNOUSERSITE|PYTHONHASHSEED|HYPOTHESIS_*|http_proxy|https_proxy|HTTP_PROXY|HTTPS_PROXY|no_proxy|NO_PROXY)
                pass+=("$variable=${!variable}") ;;
        esac
    done < <(env)
    enter_dir="$enter_dir" enter env -i PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin HOME=/root \
        LANG=C.UTF-8 "${pass[@]}" "$@"
}

# bash reads a script as it runs it. The long part of every call is main,
# read whole before it starts, and the script ends on the line that calls
# it: a call that is running while the file is edited finishes as it began.
main() {
    case "${1:-make}" in
        make) ensure_root ;;
        run) shift; run_in_root "$@" ;;
        path) echo "$root" ;;
        pythons) printf '%s\n' "${pythons[@]}" ;;
        qemu)
            [ -n "$qemu_arch" ] || { log "$name runs natively, without qemu"; exit 2; }
            fetch_qemu
            echo "$qemu_binary"
            ;;
        clean|--clean)
            mkdir -p "$(dirname "$root")"
            exec {lock_fd}>"$lock"
            flock "$lock_fd"
            remove_root
            rm -f "$root.debootstrap.log" "$root.packages.log"
            ;;
        *) log "unknown command $1 (make, run, path, pythons, qemu, clean)"; exit 2 ;;
    esac
}

main "$@"; exit

#!/usr/bin/env bash
# Installs what is missing (Debian, as root or through sudo), builds, then either starts the
# browser ("run", the default) or runs the whole test suite ("test").
#
#   tools/build.sh run [--system-qt] [URL...]
#   tools/build.sh test [ctest arguments...]
#   tools/build.sh root COMMAND...   (a command inside the testing root, from the clone's folder)
#
# The browser's engine is Qt WebEngine 6.11 (Chromium 140); Debian 12's own Qt 6.4 is the oldest
# one it still builds and runs on. On a system whose Qt WebEngine is older than 6.10 (Debian 12)
# the current engine comes from a Debian testing root that this script makes with mmdebstrap from
# Debian's packages and keeps in a cache folder outside the clone (see testing_root below):
#
#   run          builds in build-testing/ inside the root and starts the browser there, on this
#                desktop (display, X authority, session bus and sound reach it; the user's home and
#                data folders are the same ones).
#   run --system-qt
#                builds in build/ against the system's Qt and starts that.
#   test         runs the whole suite twice: on the system's Qt (build/) and in the root
#                (build-testing/); it fails when either fails.
#
# A system with Qt WebEngine 6.10 or newer (Debian testing itself) needs no root: both commands
# use build/ on the system's Qt.
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-run}"
[ $# -gt 0 ] && shift

# Every package the build, the program and the tests need, by its Debian 12 name. Keep this the
# only list: newer suites get it through suite_packages below.
packages=(
    cmake make g++ pkg-config ccache
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-svg-dev
    qt6-webengine-dev qt6-webengine-dev-tools qt6-declarative-dev
    qt6-qpa-plugins qt6-translations-l10n libqt6opengl6-dev libgl-dev
    zlib1g-dev libpcre2-dev libssl3 libsecret-1-0
    xvfb xauth xdotool dbus dbus-x11 gnome-keyring
    fonts-dejavu-core fonts-noto-color-emoji zip unzip python3 clang-format poppler-utils
    clang libclang-rt-14-dev
    dpkg-dev file lintian desktop-file-utils appstream apparmor
)
# Needed on a Debian 12 host only, to make the testing root.
root_tools=(mmdebstrap debian-archive-keyring)

# The same list under the names of Debian testing, where they differ (64-bit time transition,
# the default clang's runtime).
suite_packages() {
    local p
    for p in "${packages[@]}"; do
        case "$p" in
        libssl3) echo libssl3t64 ;;
        libclang-rt-14-dev) echo libclang-rt-dev ;;
        *) echo "$p" ;;
        esac
    done
}

sudo_cmd=()
[ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)

install_missing() {
    local missing=() p
    for p in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
            missing+=("$p")
        fi
    done
    if [ ${#missing[@]} -gt 0 ]; then
        echo "Installing: ${missing[*]}"
        "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
        "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
            --no-install-recommends "${missing[@]}"
    fi
}

# Qt WebEngine's version on this system, as major*100+minor (0 when it is not installed).
system_webengine() {
    local v
    v="$(dpkg-query -W -f='${Version}' qt6-webengine-dev 2>/dev/null || true)"
    v="${v#*:}"
    [[ "$v" =~ ^([0-9]+)\.([0-9]+) ]] || { echo 0; return; }
    echo $((BASH_REMATCH[1] * 100 + BASH_REMATCH[2]))
}

if [ "$(id -u)" -eq 0 ]; then
    cache="${VEILPORT_CACHE:-/var/cache/veilport}"
else
    cache="${VEILPORT_CACHE:-${XDG_CACHE_HOME:-$HOME/.cache}/veilport}"
fi
mirror="${VEILPORT_DEBIAN_MIRROR:-http://deb.debian.org/debian}"

codename="$(. /etc/os-release && echo "${VERSION_CODENAME:-}")"
if [ "$codename" = bookworm ]; then
    install_missing "${packages[@]}"
else
    mapfile -t host_packages < <(suite_packages)
    install_missing "${host_packages[@]}"
fi
# Qt WebEngine 6.10 brought the extension manager: from there on the system's Qt is the current
# engine and no root is needed.
if [ "$(system_webengine)" -ge 610 ]; then
    need_root=0
else
    need_root=1
    install_missing "${root_tools[@]}"
fi

# The Debian testing root: made once per mirror in a scratch folder and renamed when complete, so
# an interrupted run leaves nothing half-made behind. Packages the list gains later are installed
# into the existing root with apt instead of making a new one.
mapfile -t root_packages < <(suite_packages)
root=""
for candidate in "$cache"/testing-*; do
    case "$candidate" in *.new) continue ;; esac
    if [ -x "$candidate/usr/bin/cmake" ] \
        && grep -qsF "$mirror" "$candidate"/etc/apt/sources.list "$candidate"/etc/apt/sources.list.d/*; then
        root="$candidate"
        break
    fi
done
[ -n "$root" ] || root="$cache/testing-$(printf '%s\n' "root-2" "$mirror" | sha256sum | cut -c1-16)"

make_root() {
    if [ -x "$root/usr/bin/cmake" ]; then
        local missing=() p
        local -A installed=()
        # Installed packages and the names they provide (testing renames some of ours).
        while read -r p; do
            [ -n "$p" ] && installed["$p"]=1
        done < <("${sudo_cmd[@]}" chroot "$root" dpkg-query -W \
            -f='${Status}\t${Package}, ${Provides}\n' 2>/dev/null \
            | awk -F'\t' '$1 == "install ok installed" { print $2 }' \
            | tr ',' '\n' | sed 's/^ *//; s/ .*//')
        for p in "${root_packages[@]}"; do
            [ -n "${installed[$p]:-}" ] || missing+=("$p")
        done
        if [ ${#missing[@]} -gt 0 ]; then
            echo "Installing into the testing root: ${missing[*]}"
            in_root 0 env DEBIAN_FRONTEND=noninteractive apt-get update -qq
            in_root 0 env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
                --no-install-recommends "${missing[@]}"
        fi
        return 0
    fi
    "${sudo_cmd[@]}" mkdir -p "$cache"
    local old
    for old in "$cache"/testing-*; do
        [ -e "$old" ] && [ "$old" != "$root" ] && "${sudo_cmd[@]}" rm -rf --one-file-system "$old"
    done
    local list
    list="$(IFS=,; echo "${root_packages[*]}")"
    echo "Making the Debian testing root in $root (once)"
    # The testing suite's Release file may read as expired on machines whose clock runs ahead of
    # the mirror's last signature; that check is switched off for this root only.
    "${sudo_cmd[@]}" rm -rf --one-file-system "$root.new"
    "${sudo_cmd[@]}" mmdebstrap --mode=root --variant=apt \
        --aptopt='Acquire::Check-Valid-Until "false"' \
        --dpkgopt='path-exclude=/usr/share/doc/*' --dpkgopt='path-include=/usr/share/doc/*/copyright' \
        --dpkgopt='path-exclude=/usr/share/man/*' --dpkgopt='path-exclude=/usr/share/locale/*' \
        --include="$list" testing "$root.new" "$mirror"
    "${sudo_cmd[@]}" mv "$root.new" "$root"
}

# Runs a command inside the root as root, with the clone, the compiler cache and the kernel's
# file systems mounted at the same paths. The mounts live in a mount namespace of their own and
# vanish with the command. With desktop=1 the display, X authority, session bus, sound and the
# user's home reach it as well, and the command runs as the user who called this script.
in_root() {
    local desktop="$1"
    shift
    local uid gid user_home
    uid="${SUDO_UID:-$(id -u)}"
    gid="${SUDO_GID:-$(id -g)}"
    user_home="${HOME:-$(getent passwd "$(id -un)" | cut -d: -f6)}"
    [ -n "${SUDO_USER:-}" ] && user_home="$(getent passwd "$SUDO_USER" | cut -d: -f6)"
    "${sudo_cmd[@]}" env ROOT="$root" HERE="$here" CACHE="$cache" DESKTOP="$desktop" \
        UID_="$uid" GID_="$gid" USER_HOME="$user_home" \
        XAUTH="${XAUTHORITY:-$user_home/.Xauthority}" RUNTIME="${XDG_RUNTIME_DIR:-}" \
        DISPLAY_="${DISPLAY:-}" BUS="${DBUS_SESSION_BUS_ADDRESS:-}" \
        unshare --mount --propagation private bash -s -- "$@" <<'EOF'
set -eu
bind() { # bind SOURCE [TARGET]: the same path inside the root unless TARGET is given
    local target="$ROOT${2:-$1}"
    if [ -d "$1" ]; then mkdir -p "$target"; else mkdir -p "$(dirname "$target")"; touch "$target"; fi
    mount --rbind "$1" "$target"
}
mount -t proc proc "$ROOT/proc"
bind /sys
bind /dev
mkdir -p "$ROOT/dev/shm" && mount -t tmpfs -o mode=1777 tmpfs "$ROOT/dev/shm"
bind "$HERE"
mkdir -p "$CACHE/ccache"
bind "$CACHE/ccache" /var/cache/veilport/ccache
cp /etc/resolv.conf "$ROOT/etc/resolv.conf" 2>/dev/null || true
env=(PATH=/usr/local/bin:/usr/bin:/bin:/usr/sbin:/sbin LANG=C.UTF-8 TERM="${TERM:-dumb}"
     CCACHE_DIR=/var/cache/veilport/ccache CCACHE_BASEDIR="$HERE" CI="${CI:-}")
if [ "$DESKTOP" = 1 ]; then
    [ -d /tmp/.X11-unix ] && bind /tmp/.X11-unix
    [ -f "$XAUTH" ] && bind "$XAUTH"
    [ -d "$USER_HOME" ] && bind "$USER_HOME"
    [ -n "$RUNTIME" ] && [ -d "$RUNTIME" ] && bind "$RUNTIME"
    [ -d /run/dbus ] && bind /run/dbus
    env+=(HOME="$USER_HOME" DISPLAY="$DISPLAY_" XAUTHORITY="$XAUTH"
          DBUS_SESSION_BUS_ADDRESS="$BUS" XDG_RUNTIME_DIR="$RUNTIME" USER="$(id -un "$UID_" 2>/dev/null || echo user)")
    for v in XDG_DATA_HOME XDG_CONFIG_HOME XDG_CACHE_HOME VEILPORT_DEBUG VEILPORT_NO_GPU; do
        [ -n "${!v:-}" ] && env+=("$v=${!v}")
    done
    if [ "$UID_" != 0 ]; then
        exec chroot --userspec="$UID_:$GID_" "$ROOT" env -i "${env[@]}" "$@"
    fi
else
    env+=(HOME=/root)
fi
exec chroot "$ROOT" env -i "${env[@]}" "$@"
EOF
}

jobs="$(nproc 2>/dev/null || echo 2)"
launcher=()
command -v ccache >/dev/null 2>&1 && launcher=(-DCMAKE_CXX_COMPILER_LAUNCHER=ccache)

# configure_and_build BUILD_DIR [TARGET] on the system's Qt.
build_system() {
    export CCACHE_BASEDIR="$here" CCACHE_DIR="${CCACHE_DIR:-$cache/ccache}"
    "${sudo_cmd[@]}" mkdir -p "$CCACHE_DIR" 2>/dev/null || true
    cmake -S "$here" -B "$1" -DCMAKE_BUILD_TYPE=Release "${launcher[@]}"
    cmake --build "$1" --parallel "$jobs" ${2:+--target "$2"}
}

build_in_root() {
    in_root 0 cmake -S "$here" -B "$1" -DCMAKE_BUILD_TYPE=Release \
        -DCMAKE_CXX_COMPILER_LAUNCHER=ccache
    in_root 0 cmake --build "$1" --parallel "$jobs" ${2:+--target "$2"}
}

case "$mode" in
run)
    if [ "${1:-}" = --system-qt ]; then
        shift
        need_root=0
    fi
    if [ "$need_root" = 1 ]; then
        make_root
        build_in_root "$here/build-testing" veilport
        in_root 1 "$here/build-testing/veilport" "$@"
        exit $?
    fi
    build_system "$here/build" veilport
    exec "$here/build/veilport" "$@"
    ;;
test)
    started=$SECONDS
    root_log="$(mktemp)"
    trap 'rm -f "$root_log"' EXIT
    # The root is made while the system's leg builds and runs: that is mostly waiting on the
    # mirror, not on the processor.
    if [ "$need_root" = 1 ]; then
        make_root >"$root_log" 2>&1 &
        root_job=$!
    fi

    legs=()
    results=()
    system_version="$(dpkg-query -W -f='${Version}' qt6-webengine-dev | sed 's/^[0-9]*://; s/[-+].*//')"
    echo "== Qt WebEngine $system_version (this system), build/"
    leg_start=$SECONDS
    set +e
    (build_system "$here/build" && cd "$here/build" \
        && ctest --output-on-failure --parallel "$jobs" --timeout 900 "$@")
    rc=$?
    set -e
    legs+=("Qt WebEngine $system_version (system), $((SECONDS - leg_start)) s")
    results+=("$rc")

    if [ "$need_root" = 1 ]; then
        echo "== Debian testing root"
        set +e
        wait "$root_job"
        rc=$?
        set -e
        cat "$root_log"
        if [ "$rc" -ne 0 ]; then
            legs+=("Debian testing root: could not be made")
            results+=("$rc")
        else
            root_version="$(in_root 0 dpkg-query -W -f='${Version}' qt6-webengine-dev \
                | sed 's/^[0-9]*://; s/[-+].*//')"
            echo "== Qt WebEngine $root_version (Debian testing root), build-testing/"
            leg_start=$SECONDS
            set +e
            build_in_root "$here/build-testing" \
                && in_root 0 bash -c 'cd "$1" && shift && exec ctest --output-on-failure "$@"' \
                    _ "$here/build-testing" --parallel "$jobs" --timeout 900 "$@"
            rc=$?
            set -e
            legs+=("Qt WebEngine $root_version (testing root), $((SECONDS - leg_start)) s")
            results+=("$rc")
        fi
    fi

    echo "== Summary ($((SECONDS - started)) s)"
    status=0
    for i in "${!legs[@]}"; do
        if [ "${results[$i]}" -eq 0 ]; then
            echo "passed: ${legs[$i]}"
        else
            echo "FAILED: ${legs[$i]}"
            status=1
        fi
    done
    exit "$status"
    ;;
root)
    # A command inside the testing root, for work on the current engine:
    #   tools/build.sh root bash -c 'cd build-testing && ctest -R tst_paths'
    [ "$need_root" = 1 ] || { echo "this system's Qt is current; no root needed" >&2; exit 2; }
    make_root
    in_root 0 "$@"
    ;;
*)
    echo "usage: tools/build.sh run [--system-qt] [URL...] | test [ctest arguments...]" \
        "| root COMMAND..." >&2
    exit 2
    ;;
esac

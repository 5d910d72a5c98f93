#!/usr/bin/env bash
# Installs what is missing (Debian 12, as root), configures, builds, then either starts the
# browser ("run", the default) or runs the whole test suite ("test").
#
#   tools/build.sh run [URL...]
#   tools/build.sh test [ctest arguments...]
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
mode="${1:-run}"
[ $# -gt 0 ] && shift

# Every package the build, the program and the tests need. Keep this the only list.
packages=(
    cmake make g++ pkg-config
    qt6-base-dev qt6-base-dev-tools qt6-tools-dev qt6-svg-dev
    qt6-webengine-dev qt6-webengine-dev-tools qt6-declarative-dev
    qt6-qpa-plugins qt6-translations-l10n libqt6opengl6-dev libgl-dev
    zlib1g-dev libssl3 libsecret-1-0
    xvfb xauth xdotool dbus dbus-x11 gnome-keyring
    fonts-dejavu-core fonts-noto-color-emoji zip unzip python3 clang-format poppler-utils
    clang libclang-rt-14-dev
    dpkg-dev file lintian desktop-file-utils appstream
)

missing=()
for p in "${packages[@]}"; do
    if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
        missing+=("$p")
    fi
done
if [ ${#missing[@]} -gt 0 ]; then
    sudo_cmd=()
    [ "$(id -u)" -ne 0 ] && sudo_cmd=(sudo)
    echo "Installing: ${missing[*]}"
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo_cmd[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
        --no-install-recommends "${missing[@]}"
fi

build="${here}/build"
jobs="$(nproc 2>/dev/null || echo 2)"
cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release
cmake --build "$build" --parallel "$jobs"

case "$mode" in
run)
    exec "$build/veilport" "$@"
    ;;
test)
    cd "$build"
    exec ctest --output-on-failure --parallel "$jobs" --timeout 900 "$@"
    ;;
*)
    echo "usage: tools/build.sh run|test" >&2
    exit 2
    ;;
esac

#!/usr/bin/env bash
# Renders the profile window's pages and a message dialog in both designs into PNG files, for a
# look with an image viewer. Uses a throw-away home, so no real profile is touched.
#
#   tools/screenshots.sh [output folder]     (default: build/screenshots)
set -euo pipefail

here="$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)"
out="$(realpath -m "${1:-$here/build/screenshots}")"
build="$here/build"

cmake -S "$here" -B "$build" -DCMAKE_BUILD_TYPE=Release >/dev/null
cmake --build "$build" -j2 --target ui_screenshots

home="$(mktemp -d)"
trap 'rm -rf "$home"' EXIT
mkdir -p "$out"
env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
    XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR= VEILPORT_NO_KEYRING=1 \
    QT_QPA_PLATFORM=xcb \
    xvfb-run -a -s "-screen 0 1280x1024x24 -nolisten tcp" \
    "$build/tests/ui/ui_screenshots" "$out"

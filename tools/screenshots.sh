#!/usr/bin/env bash
# Renders the profile window's pages, a message dialog and the main window (frameless and with the
# system frame, with the suggestion popup open, with the find bar and with the context menu on a
# link), the shields panel, the history, bookmarks and downloads panels, the bookmarks bar with
# its overflow menu and every page of the settings dialog in both designs into PNG files, at pixel
# ratio 1 and again at 2 (folder "x2"), for a look with an image viewer. Uses a throw-away home,
# so no real profile is touched.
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
mkdir -p "$out/x2"
shoot() { # <output folder> <screen size> [environment...]
    local folder="$1" screen="$2"
    shift 2
    rm -rf "$home"/*
    env HOME="$home" XDG_DATA_HOME="$home/data" XDG_CACHE_HOME="$home/cache" \
        XDG_CONFIG_HOME="$home/config" XDG_RUNTIME_DIR= VEILPORT_NO_KEYRING=1 \
        QT_QPA_PLATFORM=xcb QT_QUICK_BACKEND=software "$@" \
        xvfb-run -a -s "-screen 0 ${screen}x24 -nolisten tcp" \
        "$build/tests/ui/ui_screenshots" "$folder"
}
shoot "$out" 1280x1024
shoot "$out/x2" 2600x2100 QT_SCALE_FACTOR=2

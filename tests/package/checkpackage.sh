#!/usr/bin/env bash
# Builds veilport_<version>_<arch>.deb from a configured and built tree into a temporary folder
# and checks what a user's system will get.
#
#   checkpackage.sh <build folder> <version>
set -euo pipefail

build="$1"
version="$2"
work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -p "$HOME"

fail() {
    echo "FAIL: $*" >&2
    exit 1
}

if ! cpack --config "$build/CPackConfig.cmake" -B "$work/out" >"$work/cpack.log" 2>&1; then
    cat "$work/cpack.log"
    fail "cpack could not build the package"
fi
deb="$(find "$work/out" -maxdepth 1 -name "veilport_${version}_*.deb" | head -n 1)"
[ -n "$deb" ] || fail "no veilport_${version}_*.deb in the cpack output"
echo "package: $(basename "$deb") ($(stat -c %s "$deb") bytes)"

# What the package holds.
dpkg-deb -c "$deb" | awk '{ print $6 }' | sed 's|^\./|/|' >"$work/contents"
expected=(
    /usr/bin/veilport
    /usr/lib/veilport/bin/veilport
    /usr/share/applications/veilport.desktop
    /usr/share/metainfo/veilport.metainfo.xml
    /usr/share/icons/hicolor/scalable/apps/veilport.svg
    /usr/share/man/man1/veilport.1.gz
    /usr/share/doc/veilport/copyright
    /usr/share/doc/veilport/changelog.gz
    /etc/apparmor.d/veilport
)
for size in 16 22 24 32 48 64 128 256 512; do
    expected+=("/usr/share/icons/hicolor/${size}x${size}/apps/veilport.png")
done
for path in "${expected[@]}"; do
    grep -qx -- "$path" "$work/contents" || fail "$path is missing from the package"
done

# The dependencies: computed from the binary, plus what it loads at run time.
depends="$(dpkg-deb -f "$deb" Depends)"
echo "Depends: $depends"
for dependency in libssl3 libsecret-1-0 libqt6webenginecore6 libqt6widgets6 libc6; do
    grep -q -- "$dependency" <<<"$depends" || fail "Depends lacks $dependency"
done
dpkg-deb -I "$deb" conffiles | grep -qx /etc/apparmor.d/veilport \
    || fail "the AppArmor profile is not a conffile"

# The Debian tools.
lintian --fail-on error --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 \
    || { cat "$work/lintian.log"; fail "lintian reports errors"; }
echo "lintian (no errors):"
sed 's/^/  /' "$work/lintian.log"

root="$work/root"
dpkg-deb -x "$deb" "$root"
desktop-file-validate "$root/usr/share/applications/veilport.desktop" \
    || fail "desktop-file-validate refuses the desktop entry"
appstreamcli validate --no-net "$root/usr/share/metainfo/veilport.metainfo.xml" \
    || fail "appstreamcli refuses the metadata"

# The AppArmor profile: its "userns" rule needs AppArmor 4, whose parser must accept it. Debian 12
# has AppArmor 3, where the package leaves the profile unloaded (postinst).
if command -v apparmor_parser >/dev/null 2>&1 && [ -e /etc/apparmor.d/abi/4.0 ]; then
    apparmor_parser --skip-kernel-load --skip-cache "$root/etc/apparmor.d/veilport" \
        >"$work/apparmor.log" 2>&1 || { cat "$work/apparmor.log"; fail "apparmor_parser refuses the profile"; }
    echo "apparmor_parser accepts the profile ($(apparmor_parser --version | head -n 1))"
else
    echo "no AppArmor 4 here: the profile's userns rule is not parsed"
fi

for size in 16 256 512; do
    png="$root/usr/share/icons/hicolor/${size}x${size}/apps/veilport.png"
    dimensions="$(od -An -tu1 -j16 -N8 "$png" | awk '{ print $3 * 256 + $4 "x" $7 * 256 + $8 }')"
    [ "$dimensions" = "${size}x${size}" ] || fail "icon $size is $dimensions"
done

# The packaged binary starts, through the /usr/bin link.
answer="$("$root/usr/bin/veilport" --version)"
[ "$answer" = "Veilport $version" ] || fail "--version answered \"$answer\""
echo "package checks passed"

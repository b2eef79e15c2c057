#!/usr/bin/env bash
# Installs the build into a temporary prefix and checks that what lands there is what a Linux
# desktop needs: the files in the places it looks, and entries its own validators accept.
# Usage: check_install.sh BUILD_DIR APP_ID "ICON SIZES" PICTURE_MODULE_PATH
set -euo pipefail
build=$1
app_id=$2
read -r -a sizes <<< "$3"
module=$4

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
cmake --install "$build" --prefix "$prefix" >/dev/null

failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

desktop=$prefix/share/applications/$app_id.desktop
metainfo=$prefix/share/metainfo/$app_id.metainfo.xml
expected=(
    bin/vexa-player
    "$module"
    "share/applications/$app_id.desktop"
    "share/metainfo/$app_id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$app_id.svg"
    share/man/man1/vexa-player.1.gz
    share/doc/vexa-player/copyright
    share/doc/vexa-player/changelog.gz
)
for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$app_id.png")
done
for path in "${expected[@]}"; do
    [ -f "$prefix/$path" ] || fail "missing $path"
done
# Nothing else: the development tool, the tests and the benchmarks stay out of the package.
unexpected=$(cd "$prefix" && find . -type f | sed 's|^\./||' | grep -vxF -f <(printf '%s\n' "${expected[@]}") || true)
[ -z "$unexpected" ] || fail "unexpected files: $unexpected"
[ -x "$prefix/bin/vexa-player" ] || fail "bin/vexa-player is not executable"
# A build-tree run path would make the installed program load the build's libraries.
if readelf -d "$prefix/bin/vexa-player" | grep -Eq 'R(UN)?PATH'; then
    fail "bin/vexa-player keeps a run path"
fi

# The picture module links libvips and must not carry a run path either.
if readelf -d "$prefix/$module" | grep -Eq 'R(UN)?PATH'; then
    fail "$module keeps a run path"
fi

desktop-file-validate "$desktop" || fail "desktop-file-validate rejects the desktop entry"
appstreamcli validate --no-net "$metainfo" || fail "appstreamcli rejects the metainfo"

value() { sed -n "s/^$1=//p" "$desktop"; }
exec_line=$(value Exec)
# Playlists open only from the Playlists screen: no file or URL argument, no MIME types.
[ "$exec_line" = vexa-player ] || fail "Exec is '$exec_line'"
[ -z "$(value MimeType)" ] || fail "the entry declares MIME types"
# GTK names the window class after the program, so the desktop can match the window to
# this entry only while the two agree.
[ "$(value StartupWMClass)" = "$(basename "$exec_line")" ] || fail "StartupWMClass does not name the program"
[ "$(value Icon)" = "$app_id" ] || fail "Icon is not the application id"
[ "$(value Categories)" = "AudioVideo;Video;Player;TV;" ] || fail "Categories are '$(value Categories)'"
grep -q "<launchable type=\"desktop-id\">$app_id.desktop</launchable>" "$metainfo" \
    || fail "the metainfo does not launch the desktop entry"

for size in "${sizes[@]}"; do
    png=$prefix/share/icons/hicolor/${size}x${size}/apps/$app_id.png
    [ -f "$png" ] || continue
    # The PNG header holds the width and height as big-endian words at bytes 16 and 20.
    got=$(od -An -tu1 -j16 -N8 "$png" | awk '{ printf "%dx%d", $1*16777216+$2*65536+$3*256+$4, $5*16777216+$6*65536+$7*256+$8 }')
    [ "$got" = "${size}x${size}" ] || fail "the ${size}x${size} icon is $got"
done

if [ $failures -ne 0 ]; then
    echo "$failures check(s) failed" >&2
    exit 1
fi
echo "installed tree is complete and valid"

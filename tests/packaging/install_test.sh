#!/bin/sh
# scripts/install.sh from a finished build, into a home folder of its own
# (with a space in its path), twice: the bundles, the desktop entries, the
# icons and the .quendraclient type are where the desktop looks for them.
# The installed programs are the build's own, without their debug
# information when DEBUG_INFO is "stripped" (kept when it is "kept"), while
# the build's PROGRAMs keep theirs.
# Usage: install_test.sh SOURCE_FOLDER BUILD_FOLDER DEBUG_INFO PROGRAM...
set -eu
source=$1
build=$2
debug_info=$3
shift 3
scratch=$(mktemp -d "${TMPDIR:-/tmp}/install-test.XXXXXX")
trap 'rm -rf "$scratch"' EXIT
export HOME="$scratch/my home"
export XDG_DATA_HOME="$HOME/.local/share"
mkdir -p "$HOME"

fail() {
    echo "install_test: $*" >&2
    exit 1
}

for round in 1 2; do
    "$source/scripts/install.sh" "$build" >"$scratch/install.log" 2>&1 ||
        { cat "$scratch/install.log" >&2; fail "install failed (round $round)"; }
done

apps="$HOME/Applications"
[ "$(ls -A "$apps")" = "$(printf 'Quendra Client.app\nQuendra Server.app\nUninstall Quendra.app')" ] ||
    fail "unexpected content of $apps: $(ls -A "$apps")"
for app in "Quendra Server.app:QuendraServer" "Quendra Client.app:QuendraClient" \
    "Uninstall Quendra.app:QuendraUninstaller"; do
    name=${app%%:*}
    program=${app#*:}
    [ -x "$apps/$name/Contents/MacOS/$program" ] || fail "$name has no program"
    cmp -s "$apps/$name/Contents/MacOS/$program" "$build/apps/$name/Contents/MacOS/$program" ||
        fail "$name holds another program than the build's"
done
has_debug_info() {
    readelf -S --wide "$1" | grep -q ' \.debug_info '
}
build_id() {
    readelf -n "$1" | sed -n 's/^ *Build ID: //p'
}
for program in "$@"; do
    has_debug_info "$program" || fail "the build's $program has no debug information"
    name=$(basename "$program")
    copies=$(find "$apps" -type f -name "$name" | wc -l)
    [ "$copies" -gt 0 ] || fail "no $name was installed"
    find "$apps" -type f -name "$name" | while IFS= read -r copy; do
        [ "$(build_id "$copy")" = "$(build_id "$program")" ] || fail "$copy is not the build's $name"
        case $debug_info in
        stripped) ! has_debug_info "$copy" || fail "$copy holds debug information" ;;
        kept) has_debug_info "$copy" || fail "$copy lost its debug information" ;;
        *) fail "DEBUG_INFO must be stripped or kept, not $debug_info" ;;
        esac
    done
done
[ -L "$apps/Quendra Server.app/Contents/Resources/runtime/python/bin/python3" ] ||
    fail "the server's runtime lost its links"

entries="$XDG_DATA_HOME/applications"
for identifier in com.fernwick.quendra.server com.fernwick.quendra.client \
    com.fernwick.quendra.uninstaller; do
    entry="$entries/$identifier.desktop"
    [ -f "$entry" ] || fail "no $entry"
    if command -v desktop-file-validate >/dev/null; then
        desktop-file-validate "$entry" || fail "$entry does not validate"
    fi
    for size in 16 32 64 128 256 512; do
        [ -f "$XDG_DATA_HOME/icons/hicolor/${size}x$size/apps/$identifier.png" ] ||
            fail "no ${size}px icon for $identifier"
    done
done
grep -qx 'Exec="'"$apps"'/Quendra Client.app/Contents/MacOS/QuendraClient" %f' \
    "$entries/com.fernwick.quendra.client.desktop" || fail "the client's Exec line is wrong"
grep -qx 'MimeType=application/x-quendraclient;' "$entries/com.fernwick.quendra.client.desktop" ||
    fail "the client does not take .quendraclient files"
[ -f "$XDG_DATA_HOME/mime/packages/com.fernwick.quendra.client.xml" ] || fail "no file type"
if command -v update-mime-database >/dev/null; then
    grep -q 'application/x-quendraclient:\*\.quendraclient' "$XDG_DATA_HOME/mime/globs2" ||
        fail "the file type is not in the MIME database"
fi
if command -v update-desktop-database >/dev/null; then
    grep -qx 'application/x-quendraclient=com.fernwick.quendra.client.desktop;' \
        "$entries/mimeinfo.cache" || fail "the file type does not lead to the client"
fi
# Nothing left over from the replacement.
[ -z "$(find "$apps" -maxdepth 1 -name '.*' ! -name . -print -quit)" ] ||
    fail "left-overs in $apps"

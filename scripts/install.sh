#!/usr/bin/env bash
# Installs Quendra Server, Quendra Client and Uninstall Quendra for the
# current user. Builds the apps, copies the three bundles into
# ~/Applications (where the uninstaller looks for them), replacing older
# copies, and writes what the desktop needs, each named after the bundle's
# identifier, under $XDG_DATA_HOME (default ~/.local/share):
#   applications/<identifier>.desktop
#   icons/hicolor/<size>x<size>/apps/<identifier>.png
#   mime/packages/com.fernwick.quendra.client.xml   (the .quendraclient type)
# so that opening a Connection.quendraclient file hands it to the client.
#
# Usage: scripts/install.sh [BUILD_FOLDER]
# With a build folder (one that holds apps/ and packaging/), nothing is
# built and the bundles are taken from there.
set -euo pipefail
top=$(cd "$(dirname "$0")/.." && pwd)

if [ $# -gt 0 ]; then
    build=$1
else
    "$top/scripts/install-deps.sh"
    "$top/scripts/build.sh" quendra_bundles
    build=$top/build/default
fi
apps=$build/apps
iconset=$build/packaging/Quendra.iconset

# The home folder as the programs see it: $HOME without trailing slashes,
# else the password database's.
home=${HOME:-$(getent passwd "$(id -u)" | cut -d: -f6)}
while [ "${#home}" -gt 1 ] && [ "${home%/}" != "$home" ]; do
    home=${home%/}
done
case $home in
/*) ;;
*)
    echo "install.sh: HOME must name an absolute folder" >&2
    exit 1
    ;;
esac
[ "$home" = / ] && home=
data=${XDG_DATA_HOME:-}
case $data in /*) ;; *) data=$home/.local/share ;; esac
destination=$home/Applications

# Copies a bundle beside its place, then swaps it in, so an install that
# stops half way never leaves a broken app.
install_bundle() {
    local name=$1 fresh=$destination/.$1.installing.$$ old=$destination/.$1.replaced.$$
    if [ ! -d "$apps/$name" ]; then
        echo "install.sh: $apps/$name is missing; build first" >&2
        exit 1
    fi
    rm -rf "$fresh" "$old"
    cp -a "$apps/$name" "$fresh"
    if [ -e "$destination/$name" ]; then
        mv "$destination/$name" "$old"
    fi
    mv "$fresh" "$destination/$name"
    rm -rf "$old"
}

# A path as a desktop entry's Exec key wants it: quoted, with the quoting
# escapes, "%" doubled, then every backslash doubled for the key's value.
exec_argument() {
    local s=$1
    s=${s//\\/\\\\}
    s=${s//\"/\\\"}
    s=${s//\`/\\\`}
    s=${s//\$/\\\$}
    s=${s//%/%%}
    s="\"$s\""
    printf '%s' "${s//\\/\\\\}"
}

# write_entry IDENTIFIER NAME APP PROGRAM [FILE_TYPE]
write_entry() {
    local identifier=$1 name=$2 app=$3 program=$4 type=${5:-}
    local exec_line
    exec_line=$(exec_argument "$destination/$app/Contents/MacOS/$program")
    [ -n "$type" ] && exec_line="$exec_line %f"
    local entry=$data/applications/$identifier.desktop
    {
        echo "[Desktop Entry]"
        echo "Type=Application"
        echo "Version=1.4"
        echo "Name=$name"
        echo "Icon=$identifier"
        echo "Exec=$exec_line"
        echo "Terminal=false"
        echo "StartupNotify=true"
        # The apps' windows carry the app's name as their WM class (the
        # program's name is the instance), which the desktop matches here.
        echo "StartupWMClass=$name"
        echo "Categories=Utility;"
        [ -n "$type" ] && echo "MimeType=$type;"
    } >"$entry.new"
    mv "$entry.new" "$entry"
    local size source
    for size in 16 32 64 128 256 512; do
        case $size in
        64) source=$iconset/icon_32x32@2x.png ;;
        *) source=$iconset/icon_${size}x${size}.png ;;
        esac
        mkdir -p "$data/icons/hicolor/${size}x${size}/apps"
        cp "$source" "$data/icons/hicolor/${size}x${size}/apps/$identifier.png"
    done
}

mkdir -p "$destination" "$data/applications" "$data/mime/packages"
install_bundle "Quendra Server.app"
install_bundle "Quendra Client.app"
install_bundle "Uninstall Quendra.app"

write_entry com.fernwick.quendra.server "Quendra Server" "Quendra Server.app" QuendraServer
write_entry com.fernwick.quendra.client "Quendra Client" "Quendra Client.app" QuendraClient \
    application/x-quendraclient
write_entry com.fernwick.quendra.uninstaller "Uninstall Quendra" "Uninstall Quendra.app" \
    QuendraUninstaller

cat >"$data/mime/packages/com.fernwick.quendra.client.xml" <<'EOF'
<?xml version="1.0" encoding="UTF-8"?>
<mime-info xmlns="http://www.freedesktop.org/standards/shared-mime-info">
  <mime-type type="application/x-quendraclient">
    <comment>Quendra connection</comment>
    <sub-class-of type="application/json"/>
    <glob pattern="*.quendraclient"/>
  </mime-type>
</mime-info>
EOF

# The desktop's caches, where their tools exist.
if command -v update-mime-database >/dev/null; then
    update-mime-database "$data/mime" >/dev/null 2>&1 ||
        echo "install.sh: update-mime-database failed for $data/mime" >&2
fi
if command -v update-desktop-database >/dev/null; then
    update-desktop-database "$data/applications" >/dev/null 2>&1 || true
fi
if command -v gtk-update-icon-cache >/dev/null && [ -f "$data/icons/hicolor/index.theme" ]; then
    gtk-update-icon-cache -q "$data/icons/hicolor" || true
fi

echo "Installed into $destination:"
echo "  Quendra Server.app, Quendra Client.app, Uninstall Quendra.app"
echo "Desktop entries: $data/applications/com.fernwick.quendra.{server,client,uninstaller}.desktop"

#!/usr/bin/env bash
# Registers kelvora-desktop as this user's handler of kelvora: links, so that
# opening such a link starts the program with the link as its only argument.
#   scripts/register-scheme.sh /path/to/kelvora-desktop
set -euo pipefail
[ $# -eq 1 ] || { echo "usage: $0 /path/to/kelvora-desktop" >&2; exit 2; }
app=$(realpath "$1")
[ -x "$app" ] || { echo "$app: not an executable" >&2; exit 1; }

apps="${XDG_DATA_HOME:-$HOME/.local/share}/applications"
entry=kelvora-desktop.desktop
mkdir -p "$apps"

# A plain path goes into Exec as it is (xdg-open's generic mode reads Exec
# word by word). Otherwise desktop-entry quoting: inside double quotes escape
# " ` $ and \, then every backslash once more (the value is itself an
# escaped string); a literal % is written %%.
if [[ "$app" =~ ^[A-Za-z0-9_/.+,:@=-]+$ ]]; then
  quoted=$app
else
  quoted=\"$(printf '%s' "$app" | sed -e 's/[\\"`$]/\\&/g' -e 's/\\/\\\\/g' -e 's/%/%%/g')\"
fi
icon="$(dirname "$app")/icons/128x128.png"

tmp=$(mktemp "$apps/.$entry.XXXXXX")
cat >"$tmp" <<DESKTOP
[Desktop Entry]
Type=Application
Name=Kelvora
Comment=Sesli not asistanı
Exec=$quoted %u
Icon=$icon
Terminal=false
Categories=Office;
MimeType=x-scheme-handler/kelvora;
DESKTOP
mv -f "$tmp" "$apps/$entry"

if command -v update-desktop-database >/dev/null; then
  update-desktop-database "$apps" 2>/dev/null || true
fi
# The default handler for the user (mimeapps.list).
if command -v xdg-mime >/dev/null; then
  xdg-mime default "$entry" x-scheme-handler/kelvora
else
  gio mime x-scheme-handler/kelvora "$entry" >/dev/null
fi

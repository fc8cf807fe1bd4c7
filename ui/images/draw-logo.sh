#!/usr/bin/env bash
# Draws images/logo-header.png (242x68: the app icon and the wordmark) with
# ImageMagick. The PNG is committed; run this only to redraw it.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The icon's white strokes, the same drawing as favicon.svg without its tile.
sed -e '/<rect /d' "$here/../favicon.svg" > "$work/strokes.svg"

# Tile: diagonal gradient in a square with rounded corners (radius 22/100).
convert -size 68x68 -define gradient:direction=SouthEast gradient:'#14b9f0-#1c5fe6' "$work/fill.png"
convert -size 68x68 xc:none -fill white -draw 'roundrectangle 0,0 67,67 15,15' "$work/mask.png"
convert "$work/fill.png" "$work/mask.png" -alpha off -compose CopyOpacity -composite "$work/tile.png"
convert -background none -density 600 "$work/strokes.svg" -resize 68x68 "$work/strokes.png"
convert "$work/tile.png" "$work/strokes.png" -compose Over -composite "$work/icon.png"

font=$(fc-match -f '%{file}' 'DejaVu Sans:bold')
convert -size 242x68 xc:none \
  "$work/icon.png" -geometry +0+0 -compose Over -composite \
  -font "$font" -pointsize 37 -fill '#1a1d23' -gravity West -annotate +78+0 'Kelvora' \
  -strip "PNG32:$here/logo-header.png"

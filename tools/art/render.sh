#!/usr/bin/env bash
# Renders the committed artwork from its SVG sources. Run by hand after changing a drawing
# (needs rsvg-convert from librsvg2-bin and ImageMagick); the build uses the committed results.
set -euo pipefail
here="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
root="$(cd "$here/../.." && pwd)"
tmp="$(mktemp -d)"
trap 'rm -rf "$tmp"' EXIT

static="$root/ui/static"
icons="$root/config/icons"
mkdir -p "$static/images" "$icons"

# Product logo, 1280 x 1280 8-bit RGBA, not interlaced.
rsvg-convert -w 1280 -h 1280 "$here/logo.svg" -o "$tmp/logo.png"
convert "$tmp/logo.png" -strip -define png:color-type=6 -define png:bit-depth=8 \
  -interlace none "PNG32:$static/images/logo.png"

# The window icon: the logo at 32 x 32, raw straight-alpha RGBA rows from the top.
convert "$static/images/logo.png" -filter Lanczos -resize 32x32 -depth 8 "rgba:$icons/window-icon-32x32.rgba"

# Installer icons.
for size in 32 128 256; do
  convert "$static/images/logo.png" -filter Lanczos -resize ${size}x${size} -strip "PNG32:$tmp/$size.png"
done
cp "$tmp/32.png" "$icons/32x32.png"
cp "$tmp/128.png" "$icons/128x128.png"
cp "$tmp/256.png" "$icons/128x128@2x.png"
for size in 16 32 48; do
  convert "$static/images/logo.png" -filter Lanczos -resize ${size}x${size} -depth 8 "rgba:$tmp/logo$size.rgba"
done
python3 "$here/make_ico.py" "$icons/icon.ico" 48:"$tmp/logo48.rgba" 32:"$tmp/logo32.rgba" 16:"$tmp/logo16.rgba"
python3 "$here/make_icns.py" "$icons/icon.icns" ic07:"$tmp/128.png" ic08:"$tmp/256.png"

# The page icon: an ICO container despite its name, 48, 32 and 16 pixels in this order.
for size in 48 32 16; do
  rsvg-convert -w $size -h $size "$here/favicon.svg" -o "$tmp/fav$size.png"
  convert "$tmp/fav$size.png" -depth 8 "rgba:$tmp/fav$size.rgba"
done
python3 "$here/make_ico.py" "$static/favicon.png" 48:"$tmp/fav48.rgba" 32:"$tmp/fav32.rgba" 16:"$tmp/fav16.rgba"

# The research group's logo: baseline JFIF, three components, 1024 x 571.
rsvg-convert -w 1024 -h 571 "$here/korvis.svg" -o "$tmp/korvis.png"
convert "$tmp/korvis.png" -background "#f4f2fb" -flatten -strip -interlace none \
  -sampling-factor 4:2:0 -quality 88 -colorspace sRGB -type TrueColor "JPEG:$static/images/korvis.jpg"

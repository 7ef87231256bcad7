#!/usr/bin/env bash
# Redraws the launcher's pictures with ImageMagick (Debian package imagemagick):
#   splash.gif            900x600 splash shown while the first page loads
#   icons/main_icon.png   window and tray icon
#   images/errbg.png      background of the error page
# The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/.."
font_title=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
font_text=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# Night sky over a ridge, a ringed planet, the title with a soft glow.
convert -size 900x600 gradient:'#05060f'-'#1b2a4a' "$tmp/sky.png"
convert -size 900x600 xc:none -seed 7 +noise Random -channel G -separate +channel \
  -threshold 99.6% -transparent black -fill '#dfe8ff' -opaque white "$tmp/stars.png"
# The planet with its night side (a shadow clipped to the disc); the ring's far half goes behind
# the planet, its near half in front.
convert -size 900x600 xc:none -fill '#f2b45a' -draw 'circle 690,170 690,245' "$tmp/disc.png"
convert -size 900x600 xc:none -fill '#00000050' -draw 'circle 722,190 722,262' \
  "$tmp/disc.png" -compose DstIn -composite "$tmp/night.png"
convert -size 900x600 xc:none \
  -stroke '#ffd9a0' -strokewidth 4 -fill none -draw 'ellipse 690,172 130,24 180,360' \
  "$tmp/disc.png" -composite "$tmp/night.png" -composite \
  -stroke '#ffd9a0' -strokewidth 4 -fill none -draw 'ellipse 690,172 130,24 0,180' \
  -blur 0x1 "$tmp/planet.png"
convert -size 900x600 xc:none -fill '#0a0d18' \
  -draw 'polygon 0,600 0,470 90,430 170,470 260,400 350,455 430,420 520,470 610,410 700,460 790,430 900,480 900,600' \
  -fill '#111a2e' \
  -draw 'polygon 0,600 0,520 120,490 230,530 340,500 470,540 580,505 700,535 820,500 900,520 900,600' \
  "$tmp/ridge.png"
convert -size 900x600 xc:none -font "$font_title" -pointsize 64 -gravity center \
  -fill '#ffcf7a' -annotate +0-20 'The Kelvor: Pellion' -blur 0x10 "$tmp/glow.png"
convert "$tmp/sky.png" "$tmp/stars.png" -composite "$tmp/planet.png" -composite \
  "$tmp/ridge.png" -composite "$tmp/glow.png" -composite \
  -font "$font_title" -pointsize 64 -gravity center \
  -fill '#fff1d6' -stroke '#3a2408' -strokewidth 1 -annotate +0-20 'The Kelvor: Pellion' \
  -font "$font_text" -pointsize 18 -stroke none -fill '#9fb2d8' -annotate +0+45 'loading…' \
  +dither -colors 128 -strip splash.gif

# Icon: the ringed planet on a dark rounded tile.
convert -size 256x256 xc:none -fill '#141c33' -draw 'roundrectangle 8,8 248,248 44,44' \
  -fill '#f2b45a' -draw 'circle 128,128 128,196' \
  -stroke '#ffd9a0' -strokewidth 10 -fill none -draw 'ellipse 128,132 116,30 195,345' \
  -resize 64x64 -strip icons/main_icon.png

# Error page background: the same sky, dimmed, no title.
convert "$tmp/sky.png" "$tmp/stars.png" -composite "$tmp/ridge.png" -composite \
  -fill '#00000060' -draw 'rectangle 0,0 900,600' +dither -colors 64 -strip images/errbg.png

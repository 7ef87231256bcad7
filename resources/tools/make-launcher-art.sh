#!/usr/bin/env bash
# Draws the launcher page's pictures (ImageMagick) and makes its two sounds (sox with
# libsox-fmt-mp3), into resources/launcher_page/:
#   images/logo.png          the game's logo, on transparent ground
#   images/bg_loader.png     progress bar: the track
#   images/bg_loader2.png    progress bar: the fill, repeated across
#   images/icons.png         window buttons, 36x30 each: minimise, close; second row on hover
#   images/news/pic3.png     the news picture of the slider
#   images/slides/img_01.jpg the first slide
#   js/vendor/ion.sound-2.1.3/sounds/button_click.mp3, computer_error.mp3
# The results are committed; run this only to change them.
set -euo pipefail
cd "$(dirname "$0")/../launcher_page"
font_title=/usr/share/fonts/truetype/dejavu/DejaVuSerif-Bold.ttf
font_text=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT

# A ringed planet on transparent ground: W H CX CY R OUT. The night side is a shadow clipped to
# the disc; the ring's far half goes behind the planet, its near half in front.
planet() {
  local w=$1 h=$2 cx=$3 cy=$4 r=$5 out=$6
  local rx=$((r * 17 / 10)) ry=$((r * 3 / 10)) sw=$(((r + 15) / 16))
  convert -size "${w}x${h}" xc:none -fill '#f2b45a' -draw "circle $cx,$cy $cx,$((cy + r))" "$tmp/disc.png"
  convert -size "${w}x${h}" xc:none -fill '#00000055' \
    -draw "circle $((cx + r * 2 / 5)),$((cy + r / 4)) $((cx + r * 2 / 5)),$((cy + r + r / 4))" \
    "$tmp/disc.png" -compose DstIn -composite "$tmp/night.png"
  convert -size "${w}x${h}" xc:none -stroke '#ffd9a0' -strokewidth "$sw" -fill none \
    -draw "ellipse $cx,$((cy + 2)) $rx,$ry 180,360" \
    "$tmp/disc.png" -composite "$tmp/night.png" -composite \
    -stroke '#ffd9a0' -strokewidth "$sw" -fill none -draw "ellipse $cx,$((cy + 2)) $rx,$ry 0,180" \
    "$out"
}

# Logo: the planet beside the name, with a warm glow.
planet 390 112 62 58 34 "$tmp/mark.png"
convert -size 390x112 xc:none -font "$font_title" -fill '#ffcf7a' \
  -pointsize 17 -annotate +124+40 'THE KELVOR' -pointsize 44 -annotate +120+88 'Pellion' \
  -blur 0x8 "$tmp/glow.png"
convert "$tmp/glow.png" "$tmp/mark.png" -composite -font "$font_title" \
  -fill '#ffcf7a' -pointsize 17 -kerning 5 -annotate +124+40 'THE KELVOR' -kerning 0 \
  -fill '#fff1d6' -stroke '#3a2408' -strokewidth 1 -pointsize 44 -annotate +120+88 'Pellion' \
  -strip images/logo.png

# Progress bar: a recessed track and a glowing amber fill with faint diagonal stripes.
convert -size 12x14 gradient:'#070a14'-'#141d36' \
  \( -size 12x1 xc:'#00000090' \) -geometry +0+0 -composite \
  \( -size 12x1 xc:'#3a4c7a' \) -geometry +0+13 -composite -strip images/bg_loader.png
convert -size 28x14 gradient:'#ffd58a'-'#c8781a' \
  \( -size 28x14 xc:none -stroke '#ffffff26' -strokewidth 6 \
     -draw 'line -4,18 10,-4' -draw 'line 10,18 24,-4' -draw 'line 24,18 38,-4' \) -composite \
  \( -size 28x2 xc:'#fff3d855' \) -geometry +0+1 -composite -strip images/bg_loader2.png

# Window buttons: minimise and close, 36x30, normal row and hover row.
icons() {
  local colour=$1 out=$2
  convert -size 72x30 xc:none -stroke "$colour" -strokewidth 2 \
    -draw 'line 13,19 23,19' -draw 'line 49,10 59,20' -draw 'line 59,10 49,20' "$out"
}
icons '#9fb2d8' "$tmp/i1.png"
icons '#ffffff' "$tmp/i2.png"
convert "$tmp/i1.png" "$tmp/i2.png" -append -strip images/icons.png

# A night landscape: sky, stars, the ringed planet, two mountain ridges.
sky() {
  local w=$1 h=$2 top=$3 bottom=$4 out=$5
  convert -size "${w}x${h}" gradient:"$top"-"$bottom" \
    \( -size "${w}x${h}" xc:none -seed 11 +noise Random -channel G -separate +channel \
       -threshold 99.5% -transparent black -fill '#e6ecff' -opaque white \) -composite "$out"
}
sky 540 276 '#04060e' '#243761' "$tmp/sky.png"
planet 540 276 400 96 48 "$tmp/planet.png"
convert "$tmp/sky.png" "$tmp/planet.png" -composite \
  -fill '#0e1528' -draw 'polygon 0,276 0,180 70,150 140,186 220,138 300,180 370,160 450,196 540,160 540,276' \
  -fill '#070b17' -draw 'polygon 0,276 0,222 90,202 180,230 280,208 390,236 470,214 540,228 540,276' \
  -quality 88 -strip images/slides/img_01.jpg

# The news picture: dusk over the sea, a harbour tower with a beacon, the headline.
convert -size 540x276 gradient:'#2b1838'-'#e0833a' \
  -fill '#ffd27a' -draw 'circle 150,176 150,206' \
  -fill '#1c2a4a' -draw 'rectangle 0,178 540,276' \
  -fill '#ffd27a40' -draw 'rectangle 112,182 188,185' -draw 'rectangle 124,192 176,194' \
  -draw 'rectangle 136,202 164,203' \
  -fill '#120c1c' -draw 'polygon 360,178 372,64 392,64 404,178' \
  -draw 'rectangle 364,56 400,66' -draw 'polygon 370,56 382,36 394,56' \
  -draw 'polygon 300,178 330,150 350,152 430,150 470,178' \
  -fill '#ffe9a8' -draw 'circle 382,50 382,53' \
  "$tmp/news.png"
convert -size 540x276 xc:none -fill '#ffe9a8' -draw 'circle 382,50 382,62' -blur 0x9 "$tmp/beacon.png"
convert "$tmp/news.png" "$tmp/beacon.png" -composite -strip images/news/pic3.png

# Sounds: a short soft click; a falling two-tone for errors.
sounds=js/vendor/ion.sound-2.1.3/sounds
sox -n -r 44100 -c 1 "$tmp/click.wav" synth 0.045 sine 1900 fade q 0.002 0.045 0.04 vol 0.5
sox -n -r 44100 -c 1 "$tmp/e1.wav" synth 0.14 sine 660 fade q 0.005 0.14 0.03 vol 0.45
sox -n -r 44100 -c 1 "$tmp/e2.wav" synth 0.22 sine 440 fade q 0.005 0.22 0.1 vol 0.45
sox "$tmp/e1.wav" "$tmp/e2.wav" "$tmp/error.wav"
sox "$tmp/click.wav" -C 128 "$sounds/button_click.mp3"
sox "$tmp/error.wav" -C 128 "$sounds/computer_error.mp3"

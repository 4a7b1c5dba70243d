#!/usr/bin/env bash
# Draws the wizard's pictures with ImageMagick. Run it from anywhere; it writes beside itself.
#   banner.png        135 x 356  the banner down the left side of the window
#   glyph_start.png    16 x 16   black right triangle on magenta (magenta is transparent)
#   glyph_stop.png     16 x 16   black square on magenta
#   search_anim.png   256 x 32   eight 32 x 32 frames side by side: a magnifier over a document
#   marrowind.png      48 x 48   the program icon
set -euo pipefail
cd "$(dirname "$0")"
bold=/usr/share/fonts/truetype/dejavu/DejaVuSans-Bold.ttf
regular=/usr/share/fonts/truetype/dejavu/DejaVuSans.ttf

# Banner: a night-blue column with a platter, its tracks and a carved-out sector, and the name.
convert -size 135x356 gradient:'#16324f'-'#0a1726' \
  -fill none -stroke '#3d6d99' -strokewidth 1 \
  -draw 'circle 67,120 67,62' -draw 'circle 67,120 67,76' -draw 'circle 67,120 67,90' \
  -draw 'circle 67,120 67,104' \
  -stroke none -fill '#f2b134' -draw 'path "M 67,120 L 67,62 A 58,58 0 0,1 108,79 Z"' \
  -fill '#0a1726' -draw 'circle 67,120 67,112' \
  -fill '#cfe3f5' -draw 'circle 67,120 67,117' \
  -fill '#ffffff' -font "$bold" -pointsize 17 -gravity north -annotate +0+200 'Marrowind' \
  -fill '#9fc3e6' -font "$regular" -pointsize 10 -annotate +0+224 'file recovery' \
  -fill '#3d6d99' -draw 'rectangle 20,250 115,251' \
  -fill '#6f94b8' -pointsize 9 -annotate +0+262 'cards  disks  images' \
  -depth 8 -type TrueColor banner.png

# Glyphs of the Start and Stop buttons.
convert -size 16x16 xc:'#ff00ff' -fill black -draw 'polygon 5,3 5,12 10,7 10,8' \
  -depth 8 -type TrueColor glyph_start.png
convert -size 16x16 xc:'#ff00ff' -fill black -draw 'rectangle 4,4 11,11' \
  -depth 8 -type TrueColor glyph_stop.png

# Busy animation: the magnifier glides across the document and back.
frames=()
for i in 0 1 2 3 4 5 6 7; do
  positions=(9 13 17 21 23 19 15 11)
  rows=(11 13 15 17 19 17 15 13)
  x=${positions[$i]}; y=${rows[$i]}
  convert -size 32x32 xc:none \
    -fill white -stroke '#555555' -draw 'polygon 4,2 20,2 26,8 26,30 4,30' \
    -fill '#d0d0d0' -stroke '#555555' -draw 'polygon 20,2 20,8 26,8' \
    -stroke '#7a7a7a' -draw 'line 7,12 22,12' -draw 'line 7,16 22,16' -draw 'line 7,20 22,20' \
    -draw 'line 7,24 18,24' \
    -stroke '#333333' -strokewidth 3 -draw "line $((x + 4)),$((y + 4)) $((x + 9)),$((y + 9))" \
    -strokewidth 2 -fill '#9fd0ff80' -draw "circle $x,$y $((x + 5)),$y" \
    "frame$i.png"
  frames+=("frame$i.png")
done
convert "${frames[@]}" +append -depth 8 search_anim.png
rm -f "${frames[@]}"

# Program icon: a platter with a magnifier.
convert -size 48x48 xc:none \
  -fill '#16324f' -draw 'circle 22,22 22,2' \
  -fill none -stroke '#3d6d99' -draw 'circle 22,22 22,8' -draw 'circle 22,22 22,14' \
  -stroke none -fill '#f2b134' -draw 'path "M 22,22 L 22,2 A 20,20 0 0,1 38,10 Z"' \
  -fill '#cfe3f5' -draw 'circle 22,22 22,19' \
  -stroke '#222222' -strokewidth 5 -draw 'line 33,33 44,44' \
  -stroke '#222222' -strokewidth 3 -fill '#9fd0ffc0' -draw 'circle 31,31 38,31' \
  -depth 8 marrowind.png

#!/usr/bin/env bash
# Renders the program's icon, marrowind.svg, at the sizes the desktop's icon theme asks for.
# The PNGs are committed, so building needs no SVG renderer; run this after changing the SVG.
# Needs rsvg-convert (Debian: librsvg2-bin). Run it from anywhere; it writes beside itself.
set -euo pipefail
cd "$(dirname "$0")"
for side in 16 22 24 32 48 64 128 256; do
  mkdir -p "${side}x${side}"
  rsvg-convert -w "$side" -h "$side" marrowind.svg -o "${side}x${side}/marrowind.png"
done

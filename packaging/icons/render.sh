#!/usr/bin/env bash
# Renders the icon's PNG sizes for the icon theme and the window icon (resources/shadowmap.ico,
# resource 101) from shadowmap.svg, so that the menu and the window show the same picture.
# Needs rsvg-convert (librsvg2-bin) and ImageMagick. Run it after editing the SVG; the results are
# committed.
set -euo pipefail
cd "$(dirname "$0")"
for size in 16 24 32 48 128 256; do
  rsvg-convert -w "$size" -h "$size" shadowmap.svg -o "shadowmap-$size.png"
done
# The window icon: 32 pixels first (the Win32 layer reads the first image), then 16 and 48, as
# 32-bit DIBs.
convert shadowmap-32.png shadowmap-16.png shadowmap-48.png ../../resources/shadowmap.ico

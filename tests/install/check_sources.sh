#!/usr/bin/env bash
# check_sources.sh SOURCE_DIR: the files the package takes from the source tree. The desktop
# entry validates and names one main category; the window icon (resource 101) is the menu's
# picture at 32 pixels; every icon size is the SVG rendered at that size.
set -uo pipefail
src=$1
icons=$src/packaging/icons
fail=0

desktop=$src/packaging/shadowmap.desktop
if command -v desktop-file-validate >/dev/null; then
  out=$(desktop-file-validate "$desktop" 2>&1) || fail=1
  [ -z "$out" ] || { echo "desktop-file-validate: $out"; fail=1; }
fi
main=0
for c in $(sed -n 's/^Categories=//p' "$desktop" | tr ';' ' '); do
  case "$c" in AudioVideo | Audio | Video | Development | Education | Game | Graphics | Network | Office | Science | Settings | System | Utility) main=$((main + 1)) ;; esac
done
[ $main -eq 1 ] || { echo "desktop entry: $main main categories, not one"; fail=1; }

# Pixels that differ by more than a few levels of 255 (compression and rounding aside).
differs() { compare -metric AE -fuzz 3% "$1" "$2" null: 2>&1 || true; }
if command -v compare >/dev/null; then
  n=$(differs "$src/resources/shadowmap.ico[0]" "$icons/shadowmap-32.png")
  [ "$n" = 0 ] || { echo "window icon and 32 px menu icon differ in $n pixels"; fail=1; }
  if command -v rsvg-convert >/dev/null; then
    tmp=$(mktemp --suffix=.png)
    for size in 16 24 32 48 128 256; do
      rsvg-convert -w $size -h $size "$icons/shadowmap.svg" -o "$tmp"
      n=$(differs "$tmp" "$icons/shadowmap-$size.png")
      [ "$n" = 0 ] || { echo "shadowmap-$size.png is not the SVG at $size px ($n pixels differ)"; fail=1; }
    done
    rm -f "$tmp"
  fi
fi
for size in 16 24 32 48 128 256; do
  [ "$(identify -format '%wx%h' "$icons/shadowmap-$size.png" 2>/dev/null)" = "${size}x${size}" ] ||
    { echo "shadowmap-$size.png is not $size px"; fail=1; }
done

[ $fail -eq 0 ] && echo "sources: ok"
exit $fail

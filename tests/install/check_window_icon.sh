#!/usr/bin/env bash
# check_window_icon.sh PROGRAM MEDIA_DIR ICON_PNG: the program's window shows the menu's icon.
# Starts its own X server, runs the program until its window "main" appears, and compares the
# window's _NET_WM_ICON at 32 pixels with the 32-pixel icon the desktop menu uses.
set -uo pipefail
program=$1
media=$2
icon=$3
work=$(mktemp -d)
xvfb_pid=""
app_pid=""
cleanup() {
  [ -n "$app_pid" ] && kill "$app_pid" 2>/dev/null
  [ -n "$xvfb_pid" ] && kill "$xvfb_pid" 2>/dev/null
  wait 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

exec 3>"$work/display"
Xvfb -displayfd 3 -screen 0 1024x768x24 -nolisten tcp -noreset >/dev/null 2>&1 &
xvfb_pid=$!
for _ in $(seq 100); do [ -s "$work/display" ] && break; sleep 0.1; done
export DISPLAY=":$(head -n 1 "$work/display")"
unset WAYLAND_DISPLAY
export QT_QPA_PLATFORM=xcb

(cd "$media" && exec "$program") >"$work/program.log" 2>&1 &
app_pid=$!
window=$(timeout 60 xdotool search --sync --name '^main$' 2>/dev/null | head -n 1)
[ -n "$window" ] || { echo "no window 'main' appeared"; cat "$work/program.log"; exit 1; }
# Qt sets the icon when it maps the window; give it a moment if the property is not there yet.
for _ in $(seq 50); do
  xprop -id "$window" -notype 32c _NET_WM_ICON >"$work/icon.txt" 2>/dev/null
  grep -q '= ' "$work/icon.txt" && break
  sleep 0.1
done
convert "$icon" -depth 8 rgba:"$work/menu.rgba" || exit 1
python3 - "$work/icon.txt" "$work/menu.rgba" <<'PY'
import sys
values = [int(v) for v in open(sys.argv[1]).read().split('=', 1)[1].replace(',', ' ').split()]
menu = open(sys.argv[2], 'rb').read()
# The property holds images one after another: width, height, then ARGB pixels.
images, i = {}, 0
while i + 2 <= len(values):
    w, h = values[i], values[i + 1]
    images[(w, h)] = values[i + 2:i + 2 + w * h]
    i += 2 + w * h
if (32, 32) not in images:
    sys.exit("the window has no 32-pixel icon (sizes %s)" % sorted(images))
worst = 0
for n, argb in enumerate(images[(32, 32)]):
    r, g, b, a = menu[4 * n:4 * n + 4]
    got = ((argb >> 16) & 255, (argb >> 8) & 255, argb & 255, (argb >> 24) & 255)
    worst = max(worst, max(abs(x - y) for x, y in zip(got, (r, g, b, a))))
if worst > 3:
    sys.exit("the window's icon is not the menu's (a channel differs by %d/255)" % worst)
print("window icon: ok")
PY

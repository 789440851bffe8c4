#!/usr/bin/env bash
# check_snapshot.sh SNAPSHOT MEDIA_DIR WORK_DIR: the moment 0 is the first drawn frame, not a
# black picture, and the same picture whether or not later moments follow; a later moment shows
# the car elsewhere.
source "$(dirname "$0")/snapshot_check_prelude.sh"
fail=0
"$snapshot" --out "$work/a" 0 >/dev/null || { echo "snapshot 0 failed"; exit 1; }
"$snapshot" --out "$work/b" 0 0.5 >/dev/null || { echo "snapshot 0 0.5 failed"; exit 1; }

# The brightest channel of the picture, 0 to 1.
brightest=$(convert "$work/a-0.png" -format '%[fx:maxima]' info:)
awk -v b="$brightest" 'BEGIN { exit !(b > 0.5) }' || { echo "moment 0 is dark (brightest $brightest)"; fail=1; }
differ() { compare -metric AE "$1" "$2" null: 2>&1; }
n=$(differ "$work/a-0.png" "$work/b-0.png")
[ "$n" = 0 ] || { echo "moment 0 differs by $n pixels when a later moment follows"; fail=1; }
n=$(differ "$work/b-0.png" "$work/b-1.png")
[ "$n" != 0 ] || { echo "moments 0 and 0.5 are the same picture"; fail=1; }

[ $fail -eq 0 ] && echo "snapshot: ok"
exit $fail

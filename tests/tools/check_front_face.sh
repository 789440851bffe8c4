#!/usr/bin/env bash
# check_front_face.sh SNAPSHOT MEDIA_DIR WORK_DIR: the board's front face, which lies edge-on to
# the light, is one even colour at the first frame (1000 x 750), not a dither of lit and shadowed
# pixels ("shadow acne"; it showed four levels).
source "$(dirname "$0")/snapshot_check_prelude.sh"
"$snapshot" --out "$work/face" --size 1000x750 0 >/dev/null || { echo "snapshot failed"; exit 1; }
# Rows 612 to 641 lie inside the front face at this size and moment, the text lines below them.
colours=$(convert "$work/face-0.png" -crop 800x30+100+612 +repage -format '%k' info:)
[ "$colours" -le 2 ] || { echo "the front face shows $colours colours"; exit 1; }
echo "front face: ok ($colours colour)"

#!/usr/bin/env bash
# check_install.sh BUILD_DIR PREFIX: installs the build into PREFIX and checks what lands where.
set -euo pipefail
build=$1
prefix=$2
rm -rf "$prefix"
cmake --install "$build" --prefix "$prefix" >/dev/null

fail=0
expect() {
  if [ ! -e "$prefix/$1" ]; then
    echo "missing: $1"
    fail=1
  fi
}
expect bin/shadowmap
expect libexec/shadowmap/shadowmap
expect share/shadowmap/media/car.x
expect share/shadowmap/media/chess.x
expect share/shadowmap/media/shadowmap.fx
expect share/applications/shadowmap.desktop
expect share/man/man6/shadowmap.6.gz
expect share/doc/shadowmap/copyright
expect share/doc/shadowmap/changelog.Debian.gz
expect share/icons/hicolor/scalable/apps/shadowmap.svg
for size in 16 24 32 48 128 256; do expect share/icons/hicolor/${size}x${size}/apps/shadowmap.png; done
[ -x "$prefix/bin/shadowmap" ] || { echo "launcher not executable"; fail=1; }
[ -x "$prefix/libexec/shadowmap/shadowmap" ] || { echo "program not executable"; fail=1; }
# Every file that a model names must have been installed beside it.
for model in "$prefix"/share/shadowmap/media/*.x; do
  for texture in $(grep -o '"[^"]*\.\(bmp\|png\|jpg\|tga\|dds\)"' "$model" | tr -d '"' | sort -u); do
    expect "share/shadowmap/media/$texture"
  done
done
grep -q '^Exec=shadowmap' "$prefix/share/applications/shadowmap.desktop" || { echo "desktop entry has no Exec"; fail=1; }
ls "$prefix"/share/icons/hicolor/*/apps/shadowmap.png >/dev/null 2>&1 || { echo "no icon in the icon theme"; fail=1; }

# The launcher starts the program from its media folder, wherever it is called from: a stand-in
# program placed where the real one goes reports its working directory.
stand_in="$prefix/libexec/shadowmap/shadowmap"
mv "$stand_in" "$stand_in.real"
printf '#!/bin/sh\npwd\nexit 7\n' > "$stand_in"
chmod +x "$stand_in"
set +e
where=$(cd / && "$prefix/bin/shadowmap")
code=$?
set -e
mv "$stand_in.real" "$stand_in"
[ "$where" = "$(cd "$prefix/share/shadowmap/media" && pwd -P)" ] || { echo "launcher ran in '$where'"; fail=1; }
[ "$code" = 7 ] || { echo "launcher exit code $code, not the program's"; fail=1; }

if [ $fail -eq 0 ]; then echo "install layout: ok"; fi
exit $fail

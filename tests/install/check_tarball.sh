#!/usr/bin/env bash
# check_tarball.sh SOURCE_DIR WORK_DIR: a source tree without git (the committed tree, exported
# as a tarball would hold it) configures and makes its version header, man page and changelogs,
# with the project's base version. Skipped (77) when the source itself is not a git checkout.
set -euo pipefail
src=$1
work=$2
git -C "$src" rev-parse --git-dir >/dev/null 2>&1 || { echo "not a git checkout"; exit 77; }
rm -rf "$work"
mkdir -p "$work/src"
git -C "$src" archive HEAD | tar -x -C "$work/src"
cmake -S "$work/src" -B "$work/build" -G Ninja -DSHADOWMAP_TESTS=OFF -DSHADOWMAP_BENCH=OFF >"$work/configure.log" 2>&1 ||
  { cat "$work/configure.log"; exit 1; }
cmake --build "$work/build" --target shadowmap_version packaging_files >"$work/build.log" 2>&1 || { cat "$work/build.log"; exit 1; }
fail=0
grep -qx '#define SHADOWMAP_VERSION "0.1.0"' "$work/build/version/shadowmap_version.h" ||
  { echo "version header: $(cat "$work/build/version/shadowmap_version.h")"; fail=1; }
zcat "$work/build/packaging/changelog.Debian.gz" >"$work/changelog"
versions=$(dpkg-parsechangelog -l "$work/changelog" --all -S Version | tr '\n' ' ')
[ "$versions" = "0.1.0-1 " ] || { echo "changelog versions: $versions"; fail=1; }
[ $fail -eq 0 ] && echo "tarball: ok"
rm -rf "$work"
exit $fail

#!/usr/bin/env bash
# check_package.sh BUILD_DIR WORK_DIR VERSION: builds the Debian package from the build and
# checks it: lintian reports no errors or warnings, the version is the repository's with a Debian
# revision, and it holds the licence, changelogs, man page, desktop entry and every icon size.
# Exits 77 (skipped) when lintian is not installed (scripts/setup test installs it).
set -euo pipefail
build=$1
work=$2
version=$3
command -v lintian >/dev/null || { echo "lintian is not installed"; exit 77; }
rm -rf "$work"
mkdir -p "$work"
cpack --config "$build/CPackConfig.cmake" -B "$work" >"$work/cpack.log" 2>&1 || { cat "$work/cpack.log"; exit 1; }
deb=$(ls "$work"/*.deb)
fail=0

# Everything lintian says of errors and warnings fails the check; informational tags are shown.
lintian --info --tag-display-limit 0 "$deb" >"$work/lintian.log" 2>&1 || true
cat "$work/lintian.log"
if grep -Eq '^[EW]: ' "$work/lintian.log"; then
  echo "lintian: errors or warnings"
  fail=1
fi

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Version)" = "$version-1" ] || { echo "package version $(field Version), not $version-1"; fail=1; }
[[ $(field Maintainer) =~ ^[^@\<]+\ \<[^@\>]+@[^@\>]+\>$ ]] || { echo "maintainer: $(field Maintainer)"; fail=1; }
case "$(field Maintainer)" in *@localhost*) echo "maintainer at localhost"; fail=1 ;; esac
# Wayland desktops run it through XWayland, which the package recommends.
[[ ", $(field Recommends), " == *", xwayland, "* ]] || { echo "recommends: $(field Recommends), not xwayland"; fail=1; }
# The long description is wrapped text: no line of it indented further (Debian shows those verbatim).
if field Description | tail -n +2 | grep -q '^  '; then
  echo "description has verbatim lines:"
  field Description
  fail=1
fi

contents=$(dpkg-deb -c "$deb" | awk '{print $6}')
for f in ./usr/bin/shadowmap ./usr/libexec/shadowmap/shadowmap ./usr/share/man/man6/shadowmap.6.gz \
  ./usr/share/doc/shadowmap/copyright ./usr/share/doc/shadowmap/changelog.Debian.gz \
  ./usr/share/applications/shadowmap.desktop ./usr/share/icons/hicolor/scalable/apps/shadowmap.svg; do
  grep -qxF "$f" <<<"$contents" || { echo "missing from the package: $f"; fail=1; }
done
for size in 16 24 32 48 128 256; do
  grep -qxF "./usr/share/icons/hicolor/${size}x${size}/apps/shadowmap.png" <<<"$contents" ||
    { echo "missing from the package: the ${size} px icon"; fail=1; }
done

# The files themselves: the changelog names this version, the copyright file is machine-readable.
mkdir -p "$work/root"
dpkg-deb -x "$deb" "$work/root"
zcat "$work/root/usr/share/doc/shadowmap/changelog.Debian.gz" | sed -n 1p | grep -qF "shadowmap ($version-1)" ||
  { echo "changelog.Debian does not start with this version"; fail=1; }
sed -n 1p "$work/root/usr/share/doc/shadowmap/copyright" |
  grep -qx 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ||
  { echo "copyright is not machine-readable"; fail=1; }
if command -v man >/dev/null; then
  MANWIDTH=80 man -l "$work/root/usr/share/man/man6/shadowmap.6.gz" >"$work/man.txt" 2>"$work/man.err"
  grep -q -- '--version' "$work/man.txt" ||
    { echo "man page does not render"; cat "$work/man.err"; fail=1; }
fi
if command -v desktop-file-validate >/dev/null; then
  desktop-file-validate "$work/root/usr/share/applications/shadowmap.desktop" || fail=1
fi
# Hardening as Debian builds it: PIE, full relro (bindnow), stack protector, fortified calls.
exe="$work/root/usr/libexec/shadowmap/shadowmap"
# (Read whole first: grep -q ending a pipe early would fail it under pipefail.)
header=$(readelf -h "$exe")
segments=$(readelf -l "$exe")
dynamic=$(readelf -d "$exe")
symbols=$(readelf --dyn-syms -W "$exe")
grep -q 'Type:.*DYN' <<<"$header" || { echo "not PIE"; fail=1; }
grep -q GNU_RELRO <<<"$segments" || { echo "no relro"; fail=1; }
grep -Eq 'BIND_NOW|FLAGS.*NOW' <<<"$dynamic" || { echo "no bindnow"; fail=1; }
grep -q '__stack_chk_fail' <<<"$symbols" || { echo "no stack protector"; fail=1; }
grep -q '__[a-z]*_chk@' <<<"$symbols" || { echo "no fortified calls"; fail=1; }

[ $fail -eq 0 ] && echo "package: ok"
exit $fail

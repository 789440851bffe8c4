#!/usr/bin/env bash
# check_version.sh VERSION_SCRIPT SOURCE_DIR: the version of a later commit sorts after the
# version of an earlier one as Debian compares them (so a newer package installs over an older
# one), a tag gives its own version, and a tree without git (a source tarball) gets the base.
set -euo pipefail
script=$1
source_dir=$2
fail=0
version() { cmake -DBASE=0.1.0 "$@" -P "$script"; }

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
git init -q "$work/repo"
commit() { git -C "$work/repo" -c user.name=t -c user.email=t@t.invalid commit -q --allow-empty -m "$1"; }
for i in $(seq 1 11); do commit "c$i"; done
v10=$(version -DSOURCE_DIR="$work/repo" -DREV=HEAD~1)
v11=$(version -DSOURCE_DIR="$work/repo")
[[ $v11 =~ ^0\.1\.0\+git11\.[0-9a-f]+$ ]] || { echo "untagged: $v11"; fail=1; }
dpkg --compare-versions "$v10-1" lt "$v11-1" || { echo "$v10 does not sort before $v11"; fail=1; }

git -C "$work/repo" -c user.name=t -c user.email=t@t.invalid tag -a v0.2.0 -m v0.2.0
tagged=$(version -DSOURCE_DIR="$work/repo")
[ "$tagged" = 0.2.0 ] || { echo "on the tag: $tagged"; fail=1; }
dpkg --compare-versions "$v11-1" lt "$tagged-1" || { echo "$v11 does not sort before $tagged"; fail=1; }
commit c12
after=$(version -DSOURCE_DIR="$work/repo")
[[ $after =~ ^0\.2\.0\+git12\.[0-9a-f]+$ ]] || { echo "after the tag: $after"; fail=1; }
dpkg --compare-versions "$tagged-1" lt "$after-1" || { echo "$tagged does not sort before $after"; fail=1; }

# No repository: the base version, or the one given.
mkdir "$work/tarball"
plain=$(version -DSOURCE_DIR="$work/tarball")
[ "$plain" = 0.1.0 ] || { echo "without git: $plain"; fail=1; }
given=$(version -DSOURCE_DIR="$work/tarball" -DFALLBACK=1.2.3)
[ "$given" = 1.2.3 ] || { echo "given: $given"; fail=1; }

# This repository's own version has the same shape.
own=$(version -DSOURCE_DIR="$source_dir")
[[ $own =~ ^[0-9]+(\.[0-9]+)+(\+git[0-9]+\.[0-9a-f]+)?$ ]] || { echo "this repository: $own"; fail=1; }

[ $fail -eq 0 ] && echo "version: ok"
exit $fail

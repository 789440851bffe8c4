#!/usr/bin/env bash
# check_command_line.sh PROGRAM SOURCE_DIR VERSION_SCRIPT BASE: --help and --version answer on
# stdout and exit 0, an unknown argument gets a usage line on stderr and exit 2, and none of them
# opens a window: they run with no display at all and Qt's X11 platform forced, where making a
# window would abort the program.
set -uo pipefail
program=$1
source_dir=$2
version_script=$3
base=$4
out=$(mktemp)
err=$(mktemp)
trap 'rm -f "$out" "$err"' EXIT
fail=0

run() {
  env -u DISPLAY -u WAYLAND_DISPLAY QT_QPA_PLATFORM=xcb timeout 20 "$program" "$@" >"$out" 2>"$err"
}
check() {  # check WHAT EXPECTED ACTUAL
  if [ "$2" != "$3" ]; then
    echo "$1: expected '$2', got '$3'"
    fail=1
  fi
}

expected_version=$(cmake -DSOURCE_DIR="$source_dir" -DBASE="$base" -P "$version_script")
run --version
check "--version exit" 0 $?
check "--version output" "shadowmap $expected_version" "$(cat "$out")"
check "--version stderr" "" "$(cat "$err")"
grep -Eq '^shadowmap [0-9]+(\.[0-9]+)+(\+git[0-9]+\.[0-9a-f]+)?$' "$out" || { echo "--version: not a version: $(cat "$out")"; fail=1; }

for help in --help -h; do
  run "$help"
  check "$help exit" 0 $?
  check "$help first line" "usage: shadowmap [--help | --version]" "$(head -n 1 "$out")"
  grep -q -- '--version' "$out" || { echo "$help: does not name --version"; fail=1; }
  check "$help stderr" "" "$(cat "$err")"
done

for bogus in --bogus -x extra "two words" ""; do
  run "$bogus"
  check "'$bogus' exit" 2 $?
  check "'$bogus' stdout" "" "$(cat "$out")"
  check "'$bogus' usage line" "usage: shadowmap [--help | --version]" "$(tail -n 1 "$err")"
  grep -qF "unknown argument '$bogus'" "$err" || { echo "'$bogus': stderr does not name it: $(cat "$err")"; fail=1; }
done

# An unknown argument beside a good one is still refused.
run --version --bogus
check "--version --bogus exit" 2 $?

[ $fail -eq 0 ] && echo "command line: ok"
exit $fail

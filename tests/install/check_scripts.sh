#!/usr/bin/env bash
# check_scripts.sh SOURCE_DIR WORK_DIR: the scripts' contract. Running needs none of the test
# tools; each part's packages include the smaller part's; every script that builds or tests takes
# its job count from SHADOWMAP_JOBS; and the tree configures without GoogleTest and Google
# Benchmark (what scripts/run installs), leaving the tests out.
set -uo pipefail
src=$1
work=$2
fail=0

run=$("$src/scripts/setup" --list run)
package=$("$src/scripts/setup" --list package)
test=$("$src/scripts/setup" --list test)
for tool in libgtest-dev libgmock-dev libbenchmark-dev clang xvfb xdotool imagemagick openbox lintian; do
  grep -qx "$tool" <<<"$run" && { echo "scripts/setup run installs the test tool $tool"; fail=1; }
  grep -qx "$tool" <<<"$test" || { echo "scripts/setup test lacks $tool"; fail=1; }
done
for p in $run; do grep -qx "$p" <<<"$package" || { echo "package part lacks $p"; fail=1; }; done
for p in $package; do grep -qx "$p" <<<"$test" || { echo "test part lacks $p"; fail=1; }; done
grep -q 'scripts/setup run' "$src/scripts/run" || { echo "scripts/run does not set up the run part"; fail=1; }
grep -q 'scripts/setup test' "$src/scripts/test" || { echo "scripts/test does not set up the test part"; fail=1; }
grep -q 'scripts/test' "$src/.ci/run" || { echo ".ci/run does not call scripts/test"; fail=1; }

for script in "$src"/scripts/*; do
  if grep -Eq 'cmake --build|ctest' "$script"; then
    grep -q 'SHADOWMAP_JOBS' "$script" || { echo "$(basename "$script") ignores SHADOWMAP_JOBS"; fail=1; }
    # Every -j takes a variable that SHADOWMAP_JOBS sets, not the core count directly.
    grep -E -- '-j"?\$\(nproc\)' "$script" && { echo "$(basename "$script") uses the core count directly"; fail=1; }
  fi
done

rm -rf "$work"
if ! cmake -S "$src" -B "$work" -G Ninja -DCMAKE_DISABLE_FIND_PACKAGE_GTest=ON \
  -DCMAKE_DISABLE_FIND_PACKAGE_benchmark=ON >"$work.log" 2>&1; then
  echo "the tree does not configure without GoogleTest and Google Benchmark:"
  tail -n 20 "$work.log"
  fail=1
elif grep -rq 'add_test' "$work/CTestTestfile.cmake" 2>/dev/null || [ -d "$work/tests" ]; then
  echo "the tests were configured without GoogleTest"
  fail=1
fi
rm -rf "$work" "$work.log"

[ $fail -eq 0 ] && echo "scripts: ok"
exit $fail

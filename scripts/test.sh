#!/usr/bin/env bash
# Builds Quorlin and runs every test.
#   scripts/test.sh             the normal build, warnings as errors
#   scripts/test.sh --sanitize  the same under AddressSanitizer + UBSan
# Then lists the tests that skipped, with why (scripts/check_skips.py on
# CTest's report). With CI=true or QUORLIN_NO_SKIPS=1 (the fresh system of
# scripts/fresh-debian.sh sets it) a test skipped for anything but a missing
# ../shared fails the run: a package the tests need and no one installed.
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
flags=(-DQUORLIN_WERROR=ON -DQUORLIN_GUI=ON -DQUORLIN_TESTS=ON)
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  flags+=(-DQUORLIN_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
fi

bash scripts/deps.sh test
cmake -S . -B "$build" "${flags[@]}" >/dev/null
cmake --build "$build" -j2
# No test writes a file past 5 GiB (the largest is a sparse one of 4 GiB).
ulimit -f $((5 * 1024 * 1024))
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
# The report keeps each test's output whole: a skip's reason is in it.
report=$(pwd)/$build/ctest-report.xml
status=0
ctest --test-dir "$build" --output-on-failure -j2 --output-junit "$report" \
  --test-output-size-passed 1048576 --test-output-size-failed 1048576 || status=$?
if [ "${CI:-}" = true ] || [ "${QUORLIN_NO_SKIPS:-}" = 1 ]; then
  python3 scripts/check_skips.py "$report" || status=1
else
  python3 scripts/check_skips.py "$report" || true
fi
exit $status

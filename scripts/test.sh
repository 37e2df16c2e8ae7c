#!/usr/bin/env bash
# Builds Quorlin and runs every test.
#   scripts/test.sh             the normal build, warnings as errors
#   scripts/test.sh --sanitize  the same under AddressSanitizer + UBSan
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
ctest --test-dir "$build" --output-on-failure -j2

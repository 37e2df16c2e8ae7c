#!/usr/bin/env bash
# Builds the fuzzers with clang and runs each for a bounded time.
#   scripts/fuzz.sh [SECONDS]   seconds per fuzzer (default 60)
# A fuzzer that finds a crash, a leak or a broken check fails the run; its
# input is left in build-fuzz/artifacts/ to be added to tests/fuzz-regressions/.
set -euo pipefail
cd "$(dirname "$0")/.."
seconds="${1:-60}"

bash scripts/deps.sh test
missing=()
for p in clang-14 libclang-rt-14-dev; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  apt-get update -qq
  DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi

CC=clang-14 CXX=clang++-14 cmake -S . -B build-fuzz -DCMAKE_BUILD_TYPE=RelWithDebInfo \
  -DQUORLIN_FUZZ=ON -DQUORLIN_GUI=OFF -DQUORLIN_TESTS=OFF >/dev/null
cmake --build build-fuzz -j2 --target fuzz_loaders fuzz_converter fuzz_nowsplit fuzz_jpegread make_seeds

work=build-fuzz/run
rm -rf "$work/seeds" "$work/artifacts"
mkdir -p "$work/artifacts"
build-fuzz/bin/make_seeds "$work/seeds"
# The targets write their scratch files to a memory file system where there is
# one, in a folder of this run's own that goes when the run ends, however it ends.
shm=/tmp
[ -d /dev/shm ] && [ -w /dev/shm ] && shm=/dev/shm
TMPDIR=$(mktemp -d "$shm/quorlin-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
# No scratch file of a target grows past 64 MiB.
ulimit -f $((64 * 1024))
export ASAN_OPTIONS=detect_leaks=1:allocator_may_return_null=1
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1

declare -A maxlen=([loaders]=8192 [converter]=1600 [nowsplit]=8192 [jpegread]=8192)
# One fuzzer; its verdict in $work/TARGET.status.
fuzz() {
  local target=$1 corpus="$work/corpus/$1"
  mkdir -p "$corpus" "$work/artifacts/$target"
  if build-fuzz/bin/fuzz_$target "$corpus" "$work/seeds/$target" tests/fuzz-regressions/$target \
      -max_total_time="$seconds" -max_len="${maxlen[$target]}" -timeout=10 -rss_limit_mb=4096 \
      -print_final_stats=1 -artifact_prefix="$work/artifacts/$target/" \
      >"$work/$target.log" 2>&1; then
    echo 0 >"$work/$target.status"
  else
    echo 1 >"$work/$target.status"
  fi
}
# Two at a time, one to a core.
status=0
for pair in "loaders converter" "nowsplit jpegread"; do
  for target in $pair; do
    echo "== fuzz_$target for ${seconds}s"
    fuzz "$target" &
  done
  wait
  for target in $pair; do
    if [ "$(cat "$work/$target.status")" != 0 ]; then
      echo "fuzz_$target FAILED: see $work/$target.log and $work/artifacts/$target/"
      tail -n 40 "$work/$target.log"
      status=1
    fi
    echo "-- fuzz_$target"
    grep -E '^(stat::number_of_executed_units|stat::peak_rss_mb)|cov: ' "$work/$target.log" | tail -n 3
  done
done
exit $status

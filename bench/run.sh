#!/usr/bin/env bash
# Builds the benchmarks in Release, runs them all on files of a million
# records and prints the table of figures against their goals.
#   bench/run.sh            everything (about ten minutes; ~10 GB of data files)
#   QUORLIN_BENCH_DATA=DIR  where the data files go (default build-release/bench-data)
set -euo pipefail
cd "$(dirname "$0")/.."

# Standard output carries the table alone: everything else goes to standard error.
bash scripts/deps.sh test >&2
command -v python3 >/dev/null || DEBIAN_FRONTEND=noninteractive apt-get install -y -qq python3 >/dev/null

cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
  -DQUORLIN_GUI=ON >/dev/null
cmake --build build-release -j2 >&2
# The data files are 1.6 GB at most each.
ulimit -f $((4 * 1024 * 1024))

export QUORLIN_BENCH_DATA="${QUORLIN_BENCH_DATA:-$(pwd)/build-release/bench-data}"
mkdir -p "$QUORLIN_BENCH_DATA"
out="$QUORLIN_BENCH_DATA/results"
mkdir -p "$out"
bin=build-release/bin

echo "== loading" >&2
"$bin/quorlin_core_bench" --benchmark_out="$out/core.json" --benchmark_out_format=json >&2
echo "== memory" >&2
: >"$out/memory.jsonl"
for v in standard realtime zh zx wrf; do "$bin/quorlin-loadmem" "$v" >>"$out/memory.jsonl"; done
echo "== window" >&2
"$bin/quorlin_window_bench" --benchmark_out="$out/window.json" --benchmark_out_format=json >&2
echo "== command line" >&2
python3 bench/report.py --cli "$bin/quorlin-cli" --data "$QUORLIN_BENCH_DATA" --results "$out"

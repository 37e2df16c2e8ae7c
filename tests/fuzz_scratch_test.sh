#!/usr/bin/env bash
# The fuzz targets' scratch folder is made under $TMPDIR and is gone when the
# process ends.
#   fuzz_scratch_test.sh FUZZ_REGRESSIONS_BINARY
set -euo pipefail
bin=$1
ulimit -f $((256 * 1024))
tmp=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-scratch-test.XXXXXX")
trap 'rm -rf "$tmp"' EXIT

# The folder is made where $TMPDIR says: where that cannot be, the targets stop.
if TMPDIR="$tmp/none" "$bin" --gtest_filter='FuzzRegressions.Loaders' >/dev/null 2>&1; then
  echo "the fuzz targets ran without a scratch folder under \$TMPDIR" >&2
  exit 1
fi
TMPDIR="$tmp" "$bin" --gtest_filter='FuzzRegressions.*' >/dev/null
left=$(ls -A "$tmp")
if [ -n "$left" ]; then
  echo "left behind in \$TMPDIR: $left" >&2
  exit 1
fi
echo "fuzz scratch test: passed"

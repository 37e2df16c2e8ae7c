#!/usr/bin/env bash
# Builds Quorlin and shows the records of the bundled samples.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build >/dev/null
cmake --build build -j2
for variant in standard realtime zh zx wrf; do
  file=build/samples/sample-$variant.fsn
  echo "== $file"
  build/bin/quorlin-cli info "$file"
  build/bin/quorlin-cli dump --variant "$variant" "$file" | head -n 6
done

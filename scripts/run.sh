#!/usr/bin/env bash
# Builds Quorlin and opens the viewer. Sample files of every variant are in
# build/samples/ to open with its buttons or to drop on its window.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -DQUORLIN_GUI=ON >/dev/null
cmake --build build -j2
echo "Samples to open: $(pwd)/build/samples/"
if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  echo "No display here: starting the viewer on a virtual one (xvfb-run)." >&2
  exec xvfb-run -a build/bin/quorlin
fi
exec build/bin/quorlin

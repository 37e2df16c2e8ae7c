#!/usr/bin/env bash
# Redraws the README's screenshots: the window with a generated standard file
# and a generated CITIC file loaded, drawn offscreen by the program itself.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j2 --target quorlin-screenshot samples
export QT_QPA_PLATFORM=offscreen TZ=UTC0
build/bin/quorlin-screenshot standard build/samples/sample-standard.fsn docs/window-standard.png >/dev/null
build/bin/quorlin-screenshot zx build/samples/sample-zx.fsn docs/window-citic.png >/dev/null

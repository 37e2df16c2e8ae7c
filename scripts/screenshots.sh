#!/usr/bin/env bash
# Redraws the README's screenshots, drawn offscreen by the program itself: the
# window with a generated standard file and a generated CITIC file loaded, the
# find bar filtering a file sorted by denomination, the totals dialog, a
# 2018 file opened by recognition, and a selection with the status bar; and
# the lookup page of quorlin-server in headless Chromium, after a search.
set -euo pipefail
cd "$(dirname "$0")/.."
cmake --build build -j2 --target quorlin-screenshot samples quorlin-server quorlin-cli
export QT_QPA_PLATFORM=offscreen TZ=UTC0
shot=build/bin/quorlin-screenshot
$shot standard build/samples/sample-standard.fsn docs/window-standard.png >/dev/null
$shot zx build/samples/sample-zx.fsn docs/window-citic.png >/dev/null
$shot --find '2*5' --sort 2 auto build/samples/sample-standard.fsn docs/window-find.png >/dev/null
window=$(mktemp --suffix=.png)
$shot --totals docs/totals.png auto build/samples/sample-standard.fsn "$window" >/dev/null
rm -f "$window"
$shot auto build/samples/sample-fsn2018.fsn docs/window-2018.png >/dev/null
$shot --select 3,4,6,6 auto build/samples/sample-standard.fsn docs/window-selection.png >/dev/null
# Debian's python3-selenium is the system Python's.
/usr/bin/python3 scripts/page_screenshot.py build/bin/quorlin-server build/bin/quorlin-cli docs/page-find.png

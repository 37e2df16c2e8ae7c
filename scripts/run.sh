#!/usr/bin/env bash
# Builds the viewer and opens it. Sample files of every variant are in
# build/samples/ to open with its buttons or to drop on its window.
# Only what the run needs is installed and built: the viewer, the command line
# that writes the samples, and the samples; `bash scripts/test.sh` installs
# and builds the tests.
# QUORLIN_RUN_FOR=SECONDS closes the viewer after that long and fails if it
# ended before: CI's check, on a fresh system, that the viewer starts.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh run
# The tests need GoogleTest, which only the test command installs: without it
# they are left out of the configuration (the test command puts them back).
tests=ON
dpkg-query -W -f='${Status}' libgtest-dev 2>/dev/null | grep -q 'install ok installed' || tests=OFF
cmake -S . -B build -DQUORLIN_GUI=ON -DQUORLIN_TESTS=$tests >/dev/null
# The samples are small; nothing this run writes comes near 1 GiB.
ulimit -f $((1024 * 1024))
cmake --build build -j2 --target quorlin samples
echo "Samples to open: $(pwd)/build/samples/"

# Qt wants a private runtime folder; a session without one gets its own for
# this run, removed when the viewer ends.
if [ -z "${XDG_RUNTIME_DIR:-}" ]; then
  XDG_RUNTIME_DIR=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-runtime.XXXXXX")  # mode 0700
  chmod 0700 "$XDG_RUNTIME_DIR"
  export XDG_RUNTIME_DIR
  trap 'rm -rf "$XDG_RUNTIME_DIR"' EXIT
fi

if [ -z "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  # The window is 1336 pixels wide: the virtual screen is made wider than
  # xvfb-run's 1280 so that all of it is on the screen.
  echo "No display here: the viewer runs on a virtual one (xvfb-run), where nothing shows." >&2
  echo "Press Ctrl+C to stop it." >&2
  launch=(xvfb-run -a -s "-screen 0 1600x900x24")
else
  echo "Close the window, or press Ctrl+C here, to stop the viewer." >&2
  launch=()
fi
if [ -z "${QUORLIN_RUN_FOR:-}" ]; then
  "${launch[@]}" build/bin/quorlin
else
  status=0
  "${launch[@]}" timeout "$QUORLIN_RUN_FOR" build/bin/quorlin || status=$?
  if [ "$status" -ne 124 ]; then
    echo "run.sh: the viewer ended (status $status) before ${QUORLIN_RUN_FOR} s" >&2
    exit 1
  fi
  echo "The viewer was up for ${QUORLIN_RUN_FOR} s." >&2
fi

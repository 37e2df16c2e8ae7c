#!/usr/bin/env bash
# A widget test run on its own, with and without a runtime folder in its
# environment: it runs in a folder of its own that is gone when it ends, and
# leaves nothing in the session's folder or in the temporary folder.
#   qt_runtime_test.sh WIDGET_TEST
set -euo pipefail
test_program=$1
work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-qt-runtime-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "qt runtime test: $*" >&2; exit 1; }

mkdir -m 0700 "$work/tmp" "$work/session"
for session in "" "$work/session"; do
  if [ -z "$session" ]; then
    env -u XDG_RUNTIME_DIR TMPDIR="$work/tmp" "$test_program" runtimeFolderIsTheTestsOwn \
      >"$work/log" 2>&1 || fail "the test failed: $(cat "$work/log")"
  else
    XDG_RUNTIME_DIR=$session TMPDIR="$work/tmp" "$test_program" runtimeFolderIsTheTestsOwn \
      >"$work/log" 2>&1 || fail "the test failed: $(cat "$work/log")"
  fi
  ! grep -q "XDG_RUNTIME_DIR" "$work/log" || fail "Qt complained: $(cat "$work/log")"
  [ -z "$(ls -A "$work/tmp")" ] || fail "left in the temporary folder: $(ls -A "$work/tmp")"
  [ -z "$(ls -A "$work/session")" ] || fail "written into the session's folder: $(ls -A "$work/session")"
done
echo "qt runtime test: passed"

#!/usr/bin/env bash
# The programs start without the libraries only some of their work needs:
# libxlsxwriter (and the minizip and libcrypto it brings) for workbooks,
# libpq for PostgreSQL archives, libcrypto for an import's hashes. Each is
# loaded the first time it is used; linked, it would be loaded, and its
# relocations done, at every start, an archive search by serial included.
#   start_libraries_test.sh PROGRAM...
set -euo pipefail
command -v ldd >/dev/null || { echo "start libraries test: no ldd here, skipped"; exit 77; }
fail() { echo "start libraries test: $*" >&2; exit 1; }

lazy='^(libxlsxwriter|libminizip|libpq|libcrypto|libssl)\.so'
[ $# -gt 0 ] || fail "no program given"
for program in "$@"; do
  [ -x "$program" ] || fail "$program is not there"
  # Every library a start loads, those the libraries need included.
  loaded=$(ldd "$program") || fail "ldd $program: $loaded"
  names=$(awk '{ print $1 }' <<<"$loaded" | sed 's|.*/||')
  grep -q '^libc\.so' <<<"$names" || fail "ldd $program lists no libc: $loaded"
  found=$(grep -E "$lazy" <<<"$names" || true)
  [ -z "$found" ] || fail "$(basename "$program") loads at its start: $(tr '\n' ' ' <<<"$found")"
done
echo "start libraries test: passed"

#!/usr/bin/env bash
# The SQLite archive's size per note on real sorter pictures: copies of the
# shared sample files, each with its time stamps moved on so that it is a new
# file to the archive, imported into a new archive. Prints the whole file's
# bytes per note (notes, pictures, dictionaries, indexes, all of it) on
# standard output, and nothing where ../shared/samples is absent.
#   bench/archive_size.sh          200,000 notes; about 0.4 GB in the data folder
#   QUORLIN_SIZE_NOTES=N           notes in the archive
#   QUORLIN_BENCH_DATA=DIR         where the data goes (default build-release/bench-data)
# Uses build-release's quorlin-cli and quorlin-archive-benchdata (bench/archive.sh builds them).
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)
samples=$root/../shared/samples
if [ ! -f "$samples/usd-100.fsn" ] || [ ! -f "$samples/cny-te0001-5.fsn" ]; then
  echo "archive_size.sh: ../shared/samples is absent: no size on real pictures" >&2
  exit 0
fi
bin=$root/build-release/bin
notes=${QUORLIN_SIZE_NOTES:-200000}
data="${QUORLIN_BENCH_DATA:-$root/build-release/bench-data}/archive-size"
# No file written here grows past 2 GB.
ulimit -f $((2 * 1024 * 1024))
export TZ=UTC0

rm -rf "$data"
mkdir -p "$data/copies"
"$bin/quorlin-archive-benchdata" copies "$data/copies" "$notes" \
  "$samples/usd-100.fsn" "$samples/cny-te0001-5.fsn" >/dev/null
# Old enough to be taken without --now.
find "$data/copies" -type f -exec touch -d '1 minute ago' {} +
db=$data/archive.db
"$bin/quorlin-cli" archive import --db "$db" "$data/copies" >/dev/null 2>"$data/import.log" ||
  { tail -n 5 "$data/import.log" >&2; exit 1; }
stored=$("$bin/quorlin-cli" archive stats --db "$db" | sed -n 's/^notes: //p')
bytes=$(stat -c %s "$db")
echo "archive_size.sh: $stored notes, $bytes bytes" >&2
echo $((bytes / stored))
rm -rf "$data"

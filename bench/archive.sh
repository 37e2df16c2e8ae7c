#!/usr/bin/env bash
# The note archive's figures: import speed into SQLite and PostgreSQL (a file
# of a million notes with pictures), what the SQLite archive's index of serial
# runs costs an import, finds in an SQLite archive of ten million notes (the
# whole command, warm cache) and the size per note, on generated notes and on
# copies of real sorter files (bench/archive_size.sh, where ../shared/samples
# is there).
#   bench/archive.sh          about 15 minutes; ~25 GB in the data folder at its peak
#   QUORLIN_BENCH_DATA=DIR    where the data goes (default build-release/bench-data)
#   QUORLIN_ARCHIVE_NOTES=N   notes in the big archive (default 10000000, whole millions)
#   QUORLIN_ARCHIVE_PARTS=P   which parts run: sqlite, postgres, dups, watchlist,
#                             comma-separated (default sqlite,postgres); dups times
#                             `archive dups` over the PostgreSQL archive of 1M notes (with
#                             postgres) and over the big SQLite archive (with sqlite, or
#                             alone on the one an earlier run left, which it only reads);
#                             watchlist: an import with a list of 10,000 entries and
#                             without, the matcher alone, and an entry added to the big
#                             archive (made by sqlite in the same run, or an earlier one);
#                             server: 8 clients searching exact serials through
#                             quorlin-server over an SQLite archive of 1M notes, each
#                             search audited
#                             follow: the same 20 files of 50,000 notes imported by
#                             `archive import` of their folder and by a follower as
#                             they are linked into its folder, best of 3 each
set -euo pipefail
cd "$(dirname "$0")/.."
root=$(pwd)

bash scripts/deps.sh test >&2
cmake -S . -B build-release -DCMAKE_BUILD_TYPE=Release -DQUORLIN_BENCH=ON -DQUORLIN_TESTS=OFF \
  -DQUORLIN_GUI=ON >/dev/null
cmake --build build-release -j2 --target quorlin-cli quorlin-archive-benchdata \
  quorlin-archive-import quorlin-archive-import-unindexed quorlin-server-bench >/dev/null
bin=$root/build-release/bin
cli=$bin/quorlin-cli
data="${QUORLIN_BENCH_DATA:-$root/build-release/bench-data}/archive"
total=${QUORLIN_ARCHIVE_NOTES:-10000000}
million=1000000
mkdir -p "$data"
# No file written here grows past 40 GB.
ulimit -f $((40 * 1024 * 1024))
export TZ=UTC0

# The clock read by the shell itself: a `date` started around a command
# would add its own start-up to every figure.
now_ns() { local t=${EPOCHREALTIME/./}; echo $((10#$t * 1000)); }
# Median wall time in ms of RUNS runs of a command, its output dropped.
median_ms() {
  local runs=$1; shift
  local times=() t0 t1
  for ((i = 0; i < runs; i++)); do
    t0=${EPOCHREALTIME/./}; "$@" >/dev/null 2>&1; t1=${EPOCHREALTIME/./}
    times+=($((10#$t1 - 10#$t0)))
  done
  printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[int((NR+1)/2)]/1000}'
}
# Imports FILE into DB; prints notes per second. With a third argument, the
# program to import with: quorlin-archive-import, or its build without the
# index of serial runs.
import_rate() {
  local db=$1 file=$2 t0 t1
  t0=$(now_ns)
  if [ $# -gt 2 ]; then
    "$bin/$3" "$db" "$file" 2>"$data/import.log" || { cat "$data/import.log" >&2; exit 1; }
  else
    "$cli" archive import --db "$db" "$file" >/dev/null 2>"$data/import.log" || { cat "$data/import.log" >&2; exit 1; }
  fi
  t1=$(now_ns)
  echo $((million * 1000000000 / (t1 - t0)))
}
make_file() {  # OUT FIRST: a million notes from note FIRST on, old enough to import
  "$bin/quorlin-archive-benchdata" file "$1" $million "$2"
  touch -d '1 minute ago' "$1"
}
rows() { local db=$1; shift; "$cli" archive find --db "$db" "$@" | tail -n +2 | wc -l; }
dup_groups() { "$cli" archive dups --db "$1" | tail -n +2 | cut -d, -f1 | uniq | wc -l; }
parts=${QUORLIN_ARCHIVE_PARTS:-sqlite,postgres}
want() { [[ ",$parts," == *",$1,"* ]]; }

rows_out=()
row() { rows_out+=("| $1 | $2 | $3 |"); }

echo "== files" >&2
make_file "$data/part0.fsn" 0
cat "$data/part0.fsn" >/dev/null

db="$data/archive.db"
if want sqlite; then
echo "== SQLite import" >&2
rm -f "$db" "$db-wal" "$db-shm"
rate=$(import_rate "$db" "$data/part0.fsn")
row "import into SQLite, 1M notes with pictures, empty archive" ">= 200,000 notes/s" "$(printf "%'d" "$rate") notes/s"

echo "== SQLite size on real pictures" >&2
size=$(bash bench/archive_size.sh)
if [ -n "$size" ]; then
  row "SQLite size per note, ${QUORLIN_SIZE_NOTES:-200000} notes of real sorter files (copies)" \
    "<= 350 bytes" "$size bytes"
fi

echo "== SQLite import with and without the index of serial runs" >&2
# The same file into an empty archive by the same program, built with the
# index and without it, three times each in turn: the best of each.
best_with=0 best_without=0
for ((i = 0; i < 3; i++)); do
  for kind in with without; do
    rm -f "$data/$kind.db" "$data/$kind.db-journal"
    tool=quorlin-archive-import
    [ $kind = without ] && tool=quorlin-archive-import-unindexed
    r=$(import_rate "$data/$kind.db" "$data/part0.fsn" $tool)
    if [ $kind = with ]; then
      if ((r > best_with)); then best_with=$r; fi
    elif ((r > best_without)); then
      best_without=$r
    fi
  done
done
with_bytes=$(stat -c %s "$data/with.db")
without_bytes=$(stat -c %s "$data/without.db")
rm -f "$data"/with.db* "$data"/without.db*
row "import into SQLite, 1M notes, with / without the index of serial runs (best of 3)" "reported" \
  "$(printf "%'d" "$best_with") / $(printf "%'d" "$best_without") notes/s"
row "SQLite size per note, with / without the index of serial runs" "reported" \
  "$((with_bytes / million)) / $((without_bytes / million)) bytes"
fi

if want postgres; then
echo "== PostgreSQL import" >&2
state="$data/pg-state"
# The server's shared buffers in huge pages, as a bank's server is set up:
# in 4 KiB pages, every new backend (a connection each search) faults in
# each buffer it touches, which on this machine doubled a search that reads
# a few thousand pages. Reserved here, as root, and given back at the end.
hugepages=/proc/sys/vm/nr_hugepages
old_huge=""
pg_options=""
if [ -w "$hugepages" ]; then
  old_huge=$(cat "$hugepages")
  echo $((old_huge + 100)) >"$hugepages"
  pg_options="-c huge_pages=try"
fi
pg_done() {
  bash "$root/tests/pg_server.sh" stop "$state" >/dev/null 2>&1 || true
  [ -z "$old_huge" ] || echo "$old_huge" >"$hugepages"
}
trap pg_done EXIT
QUORLIN_PG_DURABLE=1 QUORLIN_PG_OPTIONS="$pg_options" bash tests/pg_server.sh start "$state"
huge_used=$(awk '/HugePages_Total/ {t = $2} /HugePages_Free/ {f = $2} END {print t - f}' /proc/meminfo)
row "PostgreSQL shared buffers in huge pages" "reported" \
  "$([ "${huge_used:-0}" -gt 0 ] && echo "yes ($huge_used pages of 2 MiB)" || echo no)"
url=$(cat "$state/url")
# Notes, tables and indexes, per note.
pg_bytes() {
  psql -qtA "$1" -c "SELECT sum(pg_total_relation_size(c.oid)) FROM pg_class c
    WHERE c.relname IN ('files', 'tallies') OR c.oid IN
    (SELECT inhrelid FROM pg_inherits WHERE inhparent = 'notes'::regclass)"
}
# What the folded serial's trigram index costs: the same file into a copy of
# the schema with that index dropped (an empty file makes the schema).
: >"$data/empty.fsn"
bare="${url%/*}/bare"
psql -qtA "$url" -c "CREATE DATABASE bare" >/dev/null
"$cli" archive import --db "$bare" --now "$data/empty.fsn" >/dev/null 2>&1
psql -qtA "$bare" -c "DROP INDEX notes_serial_fold" >/dev/null
brate=$(import_rate "$bare" "$data/part0.fsn")
bbytes=$(pg_bytes "$bare")
psql -qtA "$url" -c "DROP DATABASE bare" >/dev/null
prate=$(import_rate "$url" "$data/part0.fsn")
row "import into PostgreSQL 15 (local, default durability), 1M notes" "reported" "$(printf "%'d" "$prate") notes/s"
row "the same without the folded serial's trigram index" "reported" "$(printf "%'d" "$brate") notes/s"
# Settled as autovacuum leaves an archive soon after an import: statistics
# taken, the trigram index's pending entries merged.
psql -qtA "$url" -c "VACUUM ANALYZE" >/dev/null
pbytes=$(pg_bytes "$url")
gbytes=$(psql -qtA "$url" -c "SELECT sum(pg_relation_size(i.indexrelid)) FROM pg_index i
  JOIN pg_opclass o ON o.oid = i.indclass[0] WHERE o.opcname = 'gin_trgm_ops'")
row "PostgreSQL size per note (tables and indexes)" "reported" "$((pbytes / million)) bytes"
row "the same without the trigram index / the trigram index alone" "reported" \
  "$((bbytes / million)) / $((gbytes / million)) bytes"
serial=$("$bin/quorlin-archive-benchdata" serial 543210)
row "PostgreSQL find, exact serial, 1M notes" "reported" "$(median_ms 11 "$cli" archive find --db "$url" "$serial") ms"
row "PostgreSQL find, AB12*, 1M notes ($(rows "$url" 'AB12*') found)" "reported" \
  "$(median_ms 5 "$cli" archive find --db "$url" 'AB12*') ms"
for pattern in '*4567' '*456*'; do
  row "PostgreSQL find, $pattern, 1M notes ($(rows "$url" "$pattern") found)" "< 100 ms" \
    "$(median_ms 11 "$cli" archive find --db "$url" "$pattern") ms"
done
# The three-character runs of the serials that the fewest and the most notes
# share: a run alone at its best and at its worst.
for order in ASC DESC; do
  run=$(psql -qtA "$url" -c "SELECT r FROM (SELECT DISTINCT file_id, row, substr(serial_key, i, 3) r
    FROM notes, generate_series(1, 8) i) s WHERE length(r) = 3
    GROUP BY r ORDER BY count(*) $order, r LIMIT 1")
  row "PostgreSQL find, *$run*, the run the $([ $order = ASC ] && echo fewest || echo most) notes share ($(rows "$url" "*$run*") found)" \
    "reported" "$(median_ms 11 "$cli" archive find --db "$url" "*$run*") ms"
done
row "PostgreSQL find --tolerant $serial, 1M notes ($(rows "$url" --tolerant "$serial") found)" \
  "reported" "$(median_ms 11 "$cli" archive find --db "$url" --tolerant "$serial") ms"
# The server keeps PostgreSQL's defaults, as Debian's does: JIT on, two
# parallel workers a query. The archive's session turns both off for its
# short queries; the same command with the client turning them off too
# shows what is left of them (goal: at most 1.2 times).
settings=$(psql -qtA "$url" -c "SELECT current_setting('jit') || ', ' ||
  current_setting('max_parallel_workers_per_gather')")
row "PostgreSQL server's jit, max_parallel_workers_per_gather" "defaults" "$settings"
off='-c jit=off -c max_parallel_workers_per_gather=0'
# An exact serial, and six of its characters anywhere (one note found).
for pattern in "$serial" "*${serial:1:6}*"; do
  as_is=$(median_ms 11 "$cli" archive find --db "$url" "$pattern")
  export PGOPTIONS="$off"
  client_off=$(median_ms 11 "$cli" archive find --db "$url" "$pattern")
  unset PGOPTIONS
  row "PostgreSQL find $pattern, 1M notes ($(rows "$url" "$pattern") found), as is / with PGOPTIONS='$off'" \
    "<= 1.2 times" "$as_is / $client_off ms ($(awk -v a="$as_is" -v b="$client_off" 'BEGIN {printf "%.2f", a / b}') times)"
done
if want dups; then
  row "PostgreSQL dups, 1M notes ($(dup_groups "$url") groups)" "reported" \
    "$(median_ms 3 "$cli" archive dups --db "$url") ms"
fi
bash tests/pg_server.sh stop "$state"
trap - EXIT
want sqlite || rm -f "$data/part0.fsn" "$data/empty.fsn"
fi

if want sqlite; then
echo "== SQLite archive of $total notes" >&2
rm -f "$data/part0.fsn"
last=0
for ((k = 1; k < total / million; k++)); do
  make_file "$data/part.fsn" $((k * million))
  cat "$data/part.fsn" >/dev/null
  last=$(import_rate "$db" "$data/part.fsn")
  echo "   $(((k + 1) * million)) notes: last million at $last notes/s" >&2
  rm -f "$data/part.fsn"
done
[ "$last" = 0 ] || row "import into SQLite, the last 1M of $total" "reported" "$(printf "%'d" "$last") notes/s"
bytes=$(stat -c %s "$db")
row "SQLite size per note, $total notes" "reported" "$((bytes / total)) bytes"

# Let the disk finish writing the imports back before anything is timed.
sync
sleep 10
cat "$db" >/dev/null
# What every command costs before it reads anything: the rows below include it.
row "the program's start alone (quorlin-cli --version)" "reported" \
  "$(median_ms 21 "$cli" --version) ms"
serial=$("$bin/quorlin-archive-benchdata" serial $((total - 4567891)))
row "find an exact serial among $total ($serial)" "< 20 ms" \
  "$(median_ms 21 "$cli" archive find --db "$db" "$serial") ms"
row "find AB12* among $total ($(rows "$db" 'AB12*') found)" "< 50 ms" \
  "$(median_ms 11 "$cli" archive find --db "$db" 'AB12*') ms"
row "find *4567 among $total ($(rows "$db" '*4567') found)" "< 50 ms" \
  "$(median_ms 11 "$cli" archive find --db "$db" '*4567') ms"
row "find *456* among $total ($(rows "$db" '*456*') found)" "< 50 ms" \
  "$(median_ms 11 "$cli" archive find --db "$db" '*456*') ms"
tolerant=$("$bin/quorlin-archive-benchdata" serial $((total - 1234567)))
row "find --tolerant $tolerant among $total ($(rows "$db" --tolerant "$tolerant") found)" "< 200 ms" \
  "$(median_ms 11 "$cli" archive find --db "$db" --tolerant "$tolerant") ms"
row "stats over $total" "reported" "$(median_ms 5 "$cli" archive stats --db "$db") ms"
fi

# One pass over every note in serial order; the archive is only read.
if want dups && [ -f "$db" ]; then
  echo "== SQLite dups" >&2
  notes=$("$cli" archive stats --db "$db" | sed -n 's/^notes: //p')
  row "dups over $notes ($(dup_groups "$db") groups)" "reported" \
    "$(median_ms 3 "$cli" archive dups --db "$db") ms"
fi

if want watchlist; then
echo "== watch list" >&2
cmake --build build-release -j2 --target quorlin_watch_bench >/dev/null
[ -f "$data/part0.fsn" ] || make_file "$data/part0.fsn" 0
"$bin/quorlin-archive-benchdata" watchlist "$data/watchlist.csv" 10000
# The same file into an empty archive by the same program, with no watch
# list and with 10,000 entries (a mix of exact serials, prefixes and seven
# digits anywhere), three times each in turn: the best of each.
best_plain=0 best_listed=0
for ((i = 0; i < 3; i++)); do
  for kind in plain listed; do
    rm -f "$data/$kind.db" "$data/$kind.db-journal"
    if [ $kind = listed ]; then
      "$cli" archive watchlist import --db "$data/$kind.db" "$data/watchlist.csv" >/dev/null
    fi
    r=$(import_rate "$data/$kind.db" "$data/part0.fsn" quorlin-archive-import)
    if [ $kind = plain ]; then
      if ((r > best_plain)); then best_plain=$r; fi
    elif ((r > best_listed)); then
      best_listed=$r
    fi
  done
done
hits=$("$cli" archive watchlist hits --db "$data/listed.db" | tail -n +2 | wc -l)
rm -f "$data"/plain.db* "$data"/listed.db*
row "import into SQLite, 1M notes, with a watch list of 10,000 entries / without (best of 3; $hits hits)" \
  ">= 90 %" "$(printf "%'d" "$best_listed") / $(printf "%'d" "$best_plain") notes/s ($((best_listed * 100 / best_plain)) %)"
match_ms=$("$bin/quorlin_watch_bench" --benchmark_filter='BM_WatchMatchMillion/10000$' 2>/dev/null |
  awk '$1 == "BM_WatchMatchMillion/10000" {print $2}')
row "the watch list's matcher alone, 1M serials against 10,000 entries" "reported" "$match_ms ms"
if [ -f "$db" ]; then
  # The tables made first, should the archive be older than the watch list.
  "$cli" archive watchlist list --db "$db" >/dev/null
  pattern='*34567*'
  times=()
  for ((i = 0; i < 5; i++)); do
    t0=${EPOCHREALTIME/./}
    id=$("$cli" archive watchlist add --db "$db" "$pattern" --reason benchmark 2>"$data/add.log")
    t1=${EPOCHREALTIME/./}
    "$cli" archive watchlist remove --db "$db" "$id" >/dev/null
    times+=($((10#$t1 - 10#$t0)))
  done
  on=$(sed -n 's/.*: \([0-9]*\) notes\{0,1\} in the archive on it/\1/p' "$data/add.log")
  add_ms=$(printf '%s\n' "${times[@]}" | sort -n | awk '{a[NR]=$1} END {printf "%.1f", a[3]/1000}')
  notes_in=$("$cli" archive stats --db "$db" | sed -n 's/^notes: //p')
  row "add the entry $pattern to an archive of $notes_in notes ($on notes on it; removed after each of 5)" \
    "< 1 s" "$add_ms ms"
fi
fi

if want server; then
echo "== the lookup service" >&2
# An archive of its own: the service switches it to a write-ahead log.
sdb="$data/server.db"
rm -f "$sdb" "$sdb-wal" "$sdb-shm" "$sdb-journal"
[ -f "$data/part0.fsn" ] || make_file "$data/part0.fsn" 0
"$cli" archive import --db "$sdb" "$data/part0.fsn" >/dev/null 2>"$data/import.log" ||
  { cat "$data/import.log" >&2; exit 1; }
read -r rate p99 searches audited < <("$bin/quorlin-server-bench" "$sdb" 20 8 0 $million)
row "8 clients searching exact serials, 1M-note SQLite archive ($searches searches, $audited audited)" \
  ">= 1,000 searches/s, p99 < 50 ms" "$(printf "%'d" "$rate") searches/s, p99 $p99 ms"
rm -f "$sdb" "$sdb-wal" "$sdb-shm"
fi

if want follow; then
echo "== follower" >&2
# Twenty files of 50,000 notes each, every one its own content, made once.
src=$data/follow-src
if [ ! -f "$src/done" ]; then
  rm -rf "$src"
  mkdir -p "$src"
  for ((f = 0; f < 20; f++)); do
    "$bin/quorlin-archive-benchdata" file "$src/$(printf 'f%02d' $f).fsn" 50000 $((f * 50000))
  done
  touch -d '1 minute ago' "$src"/*.fsn
  touch "$src/done"
fi
cat "$src"/*.fsn >/dev/null
# The whole `archive import` of the folder.
run_import() {
  rm -rf "$data/import-dir" "$data"/imported.db*
  mkdir "$data/import-dir"
  ln "$src"/*.fsn "$data/import-dir/"
  t0=$(now_ns)
  "$cli" archive import --db "$data/imported.db" "$data/import-dir" >/dev/null 2>"$data/import.log" ||
    { cat "$data/import.log" >&2; exit 1; }
  t1=$(now_ns)
  r=$((million * 1000000000 / (t1 - t0)))
  if ((r > best_import)); then best_import=$r; fi
}
run_follow() {
  # A follower of an empty folder, the files linked in all at once (each
  # whole as it appears): from the first link to the last file's line. The
  # still time is put to 0 here, or the wait would be most of the figure.
  rm -rf "$data/follow-dir" "$data"/followed.db*
  mkdir "$data/follow-dir"
  "$cli" archive import --follow --still-seconds 0 --db "$data/followed.db" "$data/follow-dir" \
    >"$data/follow.out" 2>"$data/follow.log" &
  pid=$!
  # Started once its archive is made and its folder watched.
  for ((w = 0; w < 100; w++)); do [ -f "$data/followed.db" ] && break; sleep 0.1; done
  sleep 1
  t0=$(now_ns)
  ln "$src"/*.fsn "$data/follow-dir/"
  # Looked at five times a second: a look costs a process, taken from the
  # follower's two cores.
  while (($(grep -c ': imported 50000 notes' "$data/follow.out") < 20)); do
    kill -0 $pid 2>/dev/null || { cat "$data/follow.log" >&2; exit 1; }
    sleep 0.2
  done
  t1=$(now_ns)
  kill -TERM $pid
  wait $pid || { echo "the follower did not end with 0" >&2; exit 1; }
  r=$((million * 1000000000 / (t1 - t0)))
  if ((r > best_follow)); then best_follow=$r; fi
}
best_import=0 best_follow=0
# In turns, each first every other time: neither always runs while the
# other's writes are still going to the disk.
for ((i = 0; i < 3; i++)); do
  if ((i % 2)); then run_follow; run_import; else run_import; run_follow; fi
done
rm -rf "$data/import-dir" "$data/follow-dir" "$data"/imported.db* "$data"/followed.db*
row "import --follow, 20 files of 50,000 notes linked into its folder / archive import of them (best of 3)" \
  ">= 90 %" "$(printf "%'d" "$best_follow") / $(printf "%'d" "$best_import") notes/s ($((best_follow * 100 / best_import)) %)"
fi

echo "Machine: $(nproc) cores, $(grep -m1 'model name' /proc/cpuinfo | cut -d: -f2 | xargs), load $(cut -d' ' -f1-3 /proc/loadavg)"
echo
echo "| figure | goal | measured |"
echo "|---|---|---|"
printf '%s\n' "${rows_out[@]}"

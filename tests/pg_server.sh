#!/usr/bin/env bash
# A throwaway PostgreSQL server on 127.0.0.1 for the archive tests.
#   pg_server.sh start STATE   starts one; STATE/url then names it (or
#                              STATE/absent says why there is none)
#   pg_server.sh stop STATE    stops it and removes its data
# As root the server runs as the system user quorlin-pg (made when missing):
# PostgreSQL refuses to run as root.
set -euo pipefail
bin=${QUORLIN_PG_BIN:-/usr/lib/postgresql/15/bin}
action=${1:?start or stop}
state=${2:?state folder}

run=()
if [ "$(id -u)" -eq 0 ]; then
  user=quorlin-pg
  if ! getent passwd "$user" >/dev/null; then
    useradd --system --no-create-home --home-dir /nonexistent --shell /usr/sbin/nologin "$user"
  fi
  run=(runuser -u "$user" --)
fi

case $action in
start)
  rm -rf "$state"
  mkdir -p "$state"
  if [ ! -x "$bin/initdb" ] || [ ! -x "$bin/pg_ctl" ]; then
    echo "the PostgreSQL 15 server programs are not installed ($bin)" >"$state/absent"
    exit 0
  fi
  data=$(mktemp -d /tmp/quorlin-pg.XXXXXX)
  echo "$data" >"$state/data"
  [ ${#run[@]} -eq 0 ] || chown "$user" "$data"
  if ! "${run[@]}" "$bin/initdb" -D "$data/db" -U postgres -A trust --no-sync -E UTF8 \
       --locale=C >"$data/initdb.log" 2>&1; then
    cat "$data/initdb.log" >&2
    echo "pg_server.sh: initdb failed" >&2
    exit 1
  fi
  # Throwaway data needs no flush to disk; QUORLIN_PG_DURABLE=1 (the
  # benchmarks) keeps the server's defaults.
  speed="-c fsync=off -c full_page_writes=off"
  [ "${QUORLIN_PG_DURABLE:-0}" = 1 ] && speed=""
  # QUORLIN_PG_OPTIONS: more settings, as "-c name=value ...".
  speed="$speed ${QUORLIN_PG_OPTIONS:-}"
  # A free port: try a few at random; a taken one fails at once.
  for _ in 1 2 3 4 5 6 7 8; do
    port=$((20000 + RANDOM % 40000))
    if "${run[@]}" "$bin/pg_ctl" -D "$data/db" -l "$data/server.log" -w -t 60 \
         -o "-p $port -k $data -c listen_addresses=127.0.0.1 $speed -c max_connections=60" \
         start >/dev/null 2>&1; then
      echo "postgresql://postgres@127.0.0.1:$port/postgres" >"$state/url"
      exit 0
    fi
  done
  cat "$data/server.log" >&2 || true
  echo "pg_server.sh: the server did not start" >&2
  exit 1
  ;;
stop)
  if [ -f "$state/data" ]; then
    data=$(cat "$state/data")
    if [ -d "$data/db" ]; then
      "${run[@]}" "$bin/pg_ctl" -D "$data/db" -m immediate -w stop >/dev/null 2>&1 || true
    fi
    rm -rf "$data"
  fi
  rm -rf "$state"
  ;;
*)
  echo "pg_server.sh: start or stop" >&2
  exit 2
  ;;
esac

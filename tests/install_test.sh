#!/usr/bin/env bash
# An install into a fresh prefix, run from there and again from a copy of the
# tree after the first is gone: the programs find their library through
# $ORIGIN, the installed viewer writes nothing into its program folder, and
# the desktop entry and file type are valid.
#   install_test.sh BUILD_DIR VERSION WITH_WINDOW(ON|OFF) LIBDIR
set -euo pipefail
build=$1 version=$2 window=$3 libdir=$4

# Nothing here writes more than a few MiB.
ulimit -f $((256 * 1024))
work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-install-test.XXXXXX")
trap 'rm -rf "$work"' EXIT
fail() { echo "install test: $*" >&2; exit 1; }
# Where the dynamic loader finds the converter library for program $1.
library_of() { readlink -f "$(ldd "$1" | awk '$1 == "libfsn2jpg.so.1" { print $3 }')"; }

cmake --install "$build" --prefix "$work/first" >/dev/null

run_tree() {
  local tree=$1
  local cli=$tree/bin/quorlin-cli
  [ -x "$cli" ] || fail "no $cli"
  [ "$("$cli" --version)" = "quorlin-cli $version" ] || fail "$cli --version: $("$cli" --version)"
  [ "$(library_of "$cli")" = "$(readlink -f "$tree/$libdir/libfsn2jpg.so.1")" ] ||
    fail "$cli does not take libfsn2jpg from $tree/$libdir: $(ldd "$cli" | grep fsn2jpg)"
  rm -f "$work/sample.fsn"
  "$cli" sample --variant zx --count 3 --out "$work/sample.fsn" || fail "sample failed"
  local csv
  csv=$("$cli" dump --variant zx "$work/sample.fsn") || fail "dump failed"
  [ "$(printf '%s\n' "$csv" | wc -l)" = 4 ] || fail "dump gave: $csv"
  [ "$(printf '%s\n' "$csv" | head -n 1)" = "序号,币种,面额,版别,冠字号,点钞时间,鉴别,设备编码,交易信息,交易类型" ] ||
    fail "dump header: $(printf '%s\n' "$csv" | head -n 1)"
  if [ "$window" = ON ]; then
    [ -x "$tree/bin/quorlin" ] || fail "no $tree/bin/quorlin"
    ! ldd "$tree/bin/quorlin" | grep -q "not found" || fail "quorlin misses a library"
    [ "$(library_of "$tree/bin/quorlin")" = "$(readlink -f "$tree/$libdir/libfsn2jpg.so.1")" ] ||
      fail "quorlin does not take libfsn2jpg from $tree/$libdir"
    run_viewer "$tree"
  fi
}

# The installed viewer with a file to show, offscreen, until the picture
# column has drawn a picture: that picture is in the user's runtime folder,
# and nothing is written into the program folder, which may be everyone's.
run_viewer() {
  local tree=$1 runtime=$work/runtime home=$work/home pid
  rm -rf "$runtime" "$home"
  mkdir -m 0700 "$runtime" "$home"
  local before
  before=$(ls -A "$tree/bin")
  XDG_RUNTIME_DIR=$runtime HOME=$home QT_QPA_PLATFORM=offscreen \
    "$tree/bin/quorlin" "$work/sample.fsn" >"$work/viewer.log" 2>&1 &
  pid=$!
  for _ in $(seq 1 300); do
    [ -s "$runtime/quorlin/tmp.jpg" ] && break
    kill -0 "$pid" 2>/dev/null || break
    sleep 0.1
  done
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  [ -s "$runtime/quorlin/tmp.jpg" ] ||
    fail "the installed viewer drew no picture in \$XDG_RUNTIME_DIR/quorlin: $(cat "$work/viewer.log")"
  [ "$(ls -A "$tree/bin")" = "$before" ] ||
    fail "the installed viewer wrote into $tree/bin: $(ls -A "$tree/bin" | tr '\n' ' ')"
}

first=$work/first
readelf -d "$first/bin/quorlin-cli" | grep RUNPATH | grep -qF '[$ORIGIN/' ||
  fail "RUNPATH of the installed quorlin-cli: $(readelf -d "$first/bin/quorlin-cli" | grep PATH)"
run_tree "$first"

# The systemd units: installed, naming the installed programs, run as the
# service user with their state in /var/lib/quorlin, restarted on failure and
# sandboxed; and valid by systemd's own reading where systemd-analyze is
# there (any warning fails: it ignores a key it does not know).
units=$first/lib/systemd/system
follow_unit=$units/quorlin-follow@.service server_unit=$units/quorlin-server.service
for unit in "$follow_unit" "$server_unit"; do
  [ -f "$unit" ] || fail "no $unit"
  for setting in User=quorlin Group=quorlin StateDirectory=quorlin Restart=on-failure \
    ProtectSystem=strict NoNewPrivileges=yes PrivateTmp=yes ProtectHome=yes; do
    grep -qx "$setting" "$unit" || fail "$unit: no $setting"
  done
done
grep -qxF 'ExecStart='"$first"'/bin/quorlin-cli archive import --follow --db ${QUORLIN_DB} --quarantine ${QUORLIN_QUARANTINE} ${QUORLIN_FOLDER}' \
  "$follow_unit" || fail "$follow_unit: ExecStart: $(grep ExecStart "$follow_unit")"
grep -qx 'EnvironmentFile=/etc/quorlin/follow-%i.conf' "$follow_unit" || fail "$follow_unit: EnvironmentFile"
grep -qx 'ReadWritePaths=-/srv/quorlin' "$follow_unit" || fail "$follow_unit: ReadWritePaths"
grep -qxF 'ExecStart='"$first"'/bin/quorlin-server --db ${QUORLIN_DB} $QUORLIN_SERVER_OPTIONS' \
  "$server_unit" || fail "$server_unit: ExecStart: $(grep ExecStart "$server_unit")"
grep -qx 'EnvironmentFile=/etc/quorlin/server.conf' "$server_unit" || fail "$server_unit: EnvironmentFile"
grep -qx 'u quorlin - "Quorlin note archive" /var/lib/quorlin' "$first/lib/sysusers.d/quorlin.conf" ||
  fail "no service user in lib/sysusers.d/quorlin.conf"
if command -v systemd-analyze >/dev/null; then
  mkdir "$work/verify"
  cp "$follow_unit" "$work/verify/quorlin-follow@branch-7.service"
  verify=("$work/verify/quorlin-follow@branch-7.service")
  # The server's unit once the server is built into the same tree.
  if [ -x "$first/bin/quorlin-server" ]; then
    verify+=("$server_unit")
  else
    echo "install test: quorlin-server is not in this tree: its unit is not verified"
  fi
  out=$(systemd-analyze verify "${verify[@]}" 2>&1) || fail "systemd-analyze verify: $out"
  [ -z "$out" ] || fail "systemd-analyze verify warns: $out"
else
  echo "install test: no systemd-analyze here: the units are not verified"
fi

if [ "$window" = ON ]; then
  desktop=$first/share/applications/quorlin.desktop
  [ -f "$desktop" ] || fail "no desktop entry"
  if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "the desktop entry is not valid"
  fi
  grep -qx 'Exec=quorlin %F' "$desktop" || fail "desktop entry: Exec"
  grep -qx 'MimeType=application/x-fsn;' "$desktop" || fail "desktop entry: MimeType"
  grep -qx 'Icon=quorlin' "$desktop" || fail "desktop entry: Icon"
  icon=$first/share/icons/hicolor/scalable/apps/quorlin.svg
  head -c 200 "$icon" | grep -q '<svg' || fail "no SVG icon"
  # The file type compiles into a MIME database that maps both endings to it.
  update-mime-database "$first/share/mime" || fail "update-mime-database refused the file type"
  grep -qx 'application/x-fsn:\*\.fsn' <(cut -d: -f2- "$first/share/mime/globs2") ||
    fail "*.fsn is not application/x-fsn"
  grep -qx 'application/x-fsn:\*\.now' <(cut -d: -f2- "$first/share/mime/globs2") ||
    fail "*.now is not application/x-fsn"
fi

# The tree works from anywhere: copied, with the first one gone.
cp -a "$first" "$work/copy"
rm -rf "$first"
run_tree "$work/copy"
echo "install test: passed"

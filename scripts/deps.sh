#!/usr/bin/env bash
# Installs the Debian packages Quorlin needs, when missing.
#   scripts/deps.sh run    what building and running the viewer, quorlin-cli
#                          and the samples needs (the run command)
#   scripts/deps.sh test   that and what the tests, the benchmarks and the
#                          install check need (the test command)
# Quiet: only the names of what it installs, and apt's errors.
set -euo pipefail

# The build: compilers, CMake, and the headers and libraries the programs link.
# zlib: the tests read workbooks back with it.
# libpq-dev and libssl-dev give the archive its headers, libxlsxwriter-dev the
# workbooks theirs: the libraries are loaded when first used, and nothing the
# build links asks for libxlsxwriter4, the one the workbooks load, so it is
# named. Qt Charts' CMake package asks for Qt's OpenGL one.
# libzstd compresses the archive's pictures.
run=(
  build-essential cmake pkg-config
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev
  libjpeg62-turbo-dev
  libcli11-dev nlohmann-json3-dev
  libsqlite3-dev libpq-dev libssl-dev libzstd-dev
  libxlsxwriter-dev libxlsxwriter4 zlib1g-dev
  # The service: its HTTP library (built with OpenSSL) and password hashes.
  libcpp-httplib-dev libargon2-dev
  # The window's Chinese text.
  fonts-wqy-microhei fonts-arphic-uming
  # The virtual screen the run command starts the viewer on without a display.
  xvfb xauth
)
# The tests' own: GoogleTest, the PostgreSQL server the archive tests start,
# the desktop entry's validator; the benchmarks' library; the compiler cache.
test=(
  libgtest-dev libbenchmark-dev
  postgresql-15
  desktop-file-utils
  ccache
  # The service page's test drives a headless browser.
  chromium chromium-driver python3-selenium
)

case "${1:-}" in
run) packages=("${run[@]}") ;;
test) packages=("${run[@]}" "${test[@]}") ;;
*)
  echo "usage: scripts/deps.sh run|test" >&2
  exit 2
  ;;
esac

missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed' || missing+=("$p")
done
if ((${#missing[@]})); then
  echo "Installing: ${missing[*]}"
  SUDO=""
  [ "$(id -u)" -eq 0 ] || SUDO="sudo"
  log=$(mktemp)
  if ! { $SUDO apt-get update -qq &&
         $SUDO env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
           -o Dpkg::Use-Pty=0 --no-install-recommends "${missing[@]}"; } >"$log" 2>&1; then
    cat "$log" >&2
    rm -f "$log"
    echo "deps.sh: installing the packages failed (above)" >&2
    exit 1
  fi
  rm -f "$log"
fi

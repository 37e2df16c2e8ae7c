#!/usr/bin/env bash
# Installs the Debian packages Quorlin builds and tests with, when missing.
# Quiet: only the names of what it installs, and apt's errors.
set -euo pipefail

packages=(
  build-essential cmake pkg-config ccache
  qt6-base-dev qt6-charts-dev libqt6opengl6-dev libgl-dev
  libjpeg62-turbo-dev
  libgtest-dev libbenchmark-dev
  libcli11-dev nlohmann-json3-dev
  libsqlite3-dev libpq-dev postgresql-15 libssl-dev
  libxlsxwriter-dev
  fonts-wqy-microhei fonts-arphic-uming
  xvfb xauth
  desktop-file-utils
)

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

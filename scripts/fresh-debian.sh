#!/usr/bin/env bash
# Runs the README's commands in a fresh Debian 12, as a new user would: a
# package the project forgot to install fails here, not on their machine.
#   scripts/fresh-debian.sh           the run command, then the test command
#   scripts/fresh-debian.sh test      the test command only
#   scripts/fresh-debian.sh run       the run command only
# Needs root. The system is a minimal bookworm made by debootstrap in a
# temporary folder; a copy of this checkout (what git tracks, and new files it
# does not ignore) sits in /root/quorlin there, with no ../shared beside it.
#
# The run command goes first, on the bare system: it installs only what the
# viewer needs, builds it and starts it on a virtual screen, which must still
# be up 20 seconds later. The test command then installs the rest and runs the
# whole suite. Each installs its packages itself, fresh every time. A test
# that skips fails the test command here (QUORLIN_NO_SKIPS=1), unless it
# skipped for want of ../shared: anything else it lacks is a package missing.
#
# Between runs /var/cache/quorlin-fresh-debian (QUORLIN_FRESH_CACHE) keeps
# what only makes a run faster: the bare system as a tarball (made again after
# 30 days), the downloaded .deb files and the compiler cache (ccache, which
# this script installs in the system before the commands run).
#
# Mounted in the system: /proc, /sys (read-only), a /dev of its own (a memory
# file system with null, zero, full, random, urandom and tty, a devpts of its
# own and a /dev/shm), and the caches above. Whatever happens, every process
# left in the system is ended, everything is unmounted and the folder removed;
# the folder is never removed while anything is still mounted under it.
set -euo pipefail
cd "$(dirname "$0")/.."
src=$(pwd)

what=${1:-both}
case $what in
both | run | test) ;;
*)
  echo "usage: scripts/fresh-debian.sh [both|run|test]" >&2
  exit 2
  ;;
esac
if [ "$(id -u)" -ne 0 ]; then
  echo "fresh-debian.sh: needs root (debootstrap, chroot, mount)" >&2
  exit 1
fi

mirror=${QUORLIN_DEBIAN_MIRROR:-http://deb.debian.org/debian}
suite=bookworm
cache=${QUORLIN_FRESH_CACHE:-/var/cache/quorlin-fresh-debian}
keyring=/usr/share/keyrings/debian-archive-keyring.gpg
start=$SECONDS
say() { printf '[fresh-debian %4ds] %s\n' $((SECONDS - start)) "$*"; }

for tool in debootstrap; do
  if ! command -v "$tool" >/dev/null && [ ! -x "/usr/sbin/$tool" ]; then
    say "installing $tool"
    apt-get update -qq
    DEBIAN_FRONTEND=noninteractive apt-get install -y -qq -o Dpkg::Use-Pty=0 \
      --no-install-recommends debootstrap debian-archive-keyring >/dev/null
  fi
done
export PATH="$PATH:/usr/sbin:/sbin"

work=$(mktemp -d "${TMPDIR:-/tmp}/quorlin-fresh.XXXXXX")
root=$work/root

# The mount points under the system, deepest first. /proc/self/mountinfo
# escapes blanks as \040; the folder's own name has none.
mounts_under() {
  awk -v r="$root" '$5 == r || index($5, r "/") == 1 { print $5 }' /proc/self/mountinfo |
    awk '{ print length($0) " " $0 }' | sort -rn | cut -d' ' -f2-
}

# The processes whose root is the system: whatever a command left running.
processes_inside() {
  local p link
  for p in /proc/[0-9]*; do
    link=$(readlink "$p/root" 2>/dev/null) || continue
    if [ "$link" = "$root" ] || [ "${link#"$root"/}" != "$link" ]; then
      echo "${p#/proc/}"
    fi
  done
}

cleanup() {
  local status=$? pids m left
  trap - EXIT INT TERM
  set +e
  pids=$(processes_inside)
  if [ -n "$pids" ]; then
    say "ending what is still running inside: $(echo $pids)"
    kill -TERM $pids 2>/dev/null
    for _ in 1 2 3 4 5 6 7 8 9 10; do
      [ -z "$(processes_inside)" ] && break
      sleep 1
    done
    pids=$(processes_inside)
    [ -n "$pids" ] && kill -KILL $pids 2>/dev/null && sleep 1
  fi
  for m in $(mounts_under); do
    umount "$m" 2>/dev/null || umount -l "$m" 2>/dev/null ||
      echo "fresh-debian.sh: cannot unmount $m" >&2
  done
  left=$(mounts_under)
  if [ -n "$left" ]; then
    echo "fresh-debian.sh: still mounted, $work is left in place:" $left >&2
    [ "$status" -ne 0 ] || status=1
  else
    # Nothing is mounted under it any more; --one-file-system keeps rm on this
    # file system all the same.
    rm -rf --one-file-system "$work"
  fi
  say "done, status $status"
  exit "$status"
}
trap cleanup EXIT
trap 'exit 130' INT
trap 'exit 143' TERM

mkdir -p "$cache/debs" "$cache/ccache"
chmod 0700 "$cache"

# The bare system: from the cached tarball, or made anew.
base=$cache/bookworm-minbase.tar
if [ -f "$base" ] && [ -n "$(find "$base" -mtime -30)" ]; then
  say "unpacking the bare system ($base)"
  mkdir "$root"
  tar -xpf "$base" -C "$root" --numeric-owner
else
  say "making a bare Debian $suite with debootstrap (a few minutes)"
  if ! debootstrap --variant=minbase --keyring="$keyring" "$suite" "$root" "$mirror" \
       >"$work/debootstrap.log" 2>&1; then
    tail -n 30 "$work/debootstrap.log" >&2
    [ -f "$root/debootstrap/debootstrap.log" ] && tail -n 30 "$root/debootstrap/debootstrap.log" >&2
    echo "fresh-debian.sh: debootstrap failed" >&2
    exit 1
  fi
  if [ -n "$(mounts_under)" ]; then
    echo "fresh-debian.sh: debootstrap left mounts behind" >&2
    exit 1
  fi
  rm -rf "$root/var/cache/apt/archives/"*.deb
  tar -cpf "$base.new" -C "$root" --numeric-owner . && mv "$base.new" "$base"
fi

# Package sources as a Debian 12 installation has them; services are not
# started inside (the usual policy for a chroot); names resolve as here.
cat >"$root/etc/apt/sources.list" <<EOF
deb $mirror $suite main
deb $mirror $suite-updates main
deb ${mirror%/debian}/debian-security $suite-security main
EOF
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 0755 "$root/usr/sbin/policy-rc.d"
cp /etc/resolv.conf "$root/etc/resolv.conf"
cp /etc/hosts "$root/etc/hosts"
# Downloaded packages are kept between runs; apt installs them anew each time.
echo 'Binary::apt::APT::Keep-Downloaded-Packages "true";' >"$root/etc/apt/apt.conf.d/90keep-debs"
# A system thrown away at the end needs no flush to disk after each package,
# nor manual pages indexed.
echo force-unsafe-io >"$root/etc/dpkg/dpkg.cfg.d/90unsafe-io"

# The checkout: what git tracks as it is in the work tree, and new files that
# git does not ignore; no build folders.
mkdir -p "$root/root/quorlin"
if git -C "$src" rev-parse --is-inside-work-tree >/dev/null 2>&1; then
  git -C "$src" ls-files -z --cached --others --exclude-standard |
    tar -C "$src" --null -T - --ignore-failed-read -cf - |
    tar -C "$root/root/quorlin" -xf -
else
  tar -C "$src" --exclude='./build*' -cf - . | tar -C "$root/root/quorlin" -xf -
fi

say "mounting /proc, /sys, /dev and the caches"
mount -t proc -o nosuid,nodev,noexec proc "$root/proc"
mount -t sysfs -o ro,nosuid,nodev,noexec sysfs "$root/sys"
mount -t tmpfs -o mode=0755,nosuid,size=16m tmpfs "$root/dev"
mknod -m 0666 "$root/dev/null" c 1 3
mknod -m 0666 "$root/dev/zero" c 1 5
mknod -m 0666 "$root/dev/full" c 1 7
mknod -m 0666 "$root/dev/random" c 1 8
mknod -m 0666 "$root/dev/urandom" c 1 9
mknod -m 0666 "$root/dev/tty" c 5 0
ln -s /proc/self/fd "$root/dev/fd"
ln -s /proc/self/fd/0 "$root/dev/stdin"
ln -s /proc/self/fd/1 "$root/dev/stdout"
ln -s /proc/self/fd/2 "$root/dev/stderr"
mkdir "$root/dev/pts" "$root/dev/shm"
mount -t devpts -o newinstance,ptmxmode=0666,mode=0620,gid=5,nosuid,noexec devpts "$root/dev/pts"
ln -s pts/ptmx "$root/dev/ptmx"
mount -t tmpfs -o mode=1777,nosuid,nodev tmpfs "$root/dev/shm"
mount --bind "$cache/debs" "$root/var/cache/apt/archives"
mkdir -p "$root/var/cache/apt/archives/partial" "$root/root/.cache/ccache"
mount --bind "$cache/ccache" "$root/root/.cache/ccache"

# A command in the system, as root, with a clean environment.
inside() {
  chroot "$root" /usr/bin/env -i HOME=/root LANG=C.UTF-8 TERM=dumb \
    PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin \
    CI="${CI:-}" CCACHE_DIR=/root/.cache/ccache \
    bash -c "cd /root/quorlin && $1"
}

# The compiler cache is this script's, not the project's: with it the
# builds of a run take what an earlier run compiled. It cannot hide a missing
# package: configuring finds the packages, a header that is not there fails
# the compiler as before, and linking is never cached.
say "installing ccache for the builds"
inside 'echo "man-db man-db/auto-update boolean false" | debconf-set-selections &&
  apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq \
  -o Dpkg::Use-Pty=0 --no-install-recommends ccache >/dev/null'

status=0
if [ "$what" != test ]; then
  say "the run command: bash scripts/run.sh (the viewer kept up for 20 s)"
  if inside 'QUORLIN_RUN_FOR=20 bash scripts/run.sh'; then
    say "the run command passed"
  else
    say "the run command FAILED"
    status=1
  fi
fi
if [ "$what" != run ] && [ $status -eq 0 ]; then
  say "the test command: bash scripts/test.sh (a test skipped, but for ../shared, fails it)"
  if inside 'QUORLIN_NO_SKIPS=1 bash scripts/test.sh'; then
    say "the test command passed"
  else
    say "the test command FAILED"
    status=1
  fi
fi
# Only the packages' current versions are kept for the next run.
inside 'apt-get autoclean -qq' || true
exit $status

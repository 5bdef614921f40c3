#!/usr/bin/env bash
# The Debian package end to end, as a user on a fresh machine meets it: a Debian 12 minbase root
# made here by debootstrap, `apt install ./lumavex_VERSION_ARCH.deb` in it, then from a folder of
# no importance the installed `lumavex-cli demo` (which must find the installed sender by itself)
# and `lumavex --resource-path`; the finished movie is judged by its numbered pictures and its
# sound; then `apt remove lumavex` must leave none of the package's files (the recording stays),
# and the purge must leave dpkg nothing of it.
#
# Every step inside the root runs in a private mount namespace (its /proc, /sys, /dev and the
# package cache mounts end with it, whatever happens), the demo also in a network namespace of its
# own, with only loopback. Root only: skipped (exit status 77) otherwise.
#   install_test.sh BUILD_DIR     (the package in BUILD_DIR/package, made by scripts/build-package.sh)
# BUILD_DIR/package-test keeps debootstrap's tarball of the base system and apt's downloaded
# packages, so a second run downloads nothing.
set -euo pipefail

fail() {
  echo "package_install: $*" >&2
  exit 1
}

build=$(realpath "$1")
if [ "$(id -u)" -ne 0 ]; then
  echo "skipped: debootstrap, chroot and mounts need root"
  exit 77
fi
for tool in debootstrap chroot unshare ffprobe ip; do
  command -v "$tool" >/dev/null || fail "$tool is not installed (scripts/install-deps.sh installs it)"
done
moviecheck=$build/Tools/lumavex-moviecheck/lumavex-moviecheck
[ -x "$moviecheck" ] || fail "$moviecheck is not built"
shopt -s nullglob
debs=("$build"/package/lumavex_*.deb)
[ ${#debs[@]} -eq 1 ] || fail "no single lumavex_*.deb in $build/package (scripts/build-package.sh makes it)"
deb=${debs[0]}

# The Debian mirror this machine's apt uses (deb822 or one-line sources), else Debian's own.
mirror=$(sed -n 's/^URIs:[[:space:]]*\([^[:space:]]*\/debian\)\/\?$/\1/p' /etc/apt/sources.list.d/*.sources 2>/dev/null | head -n1)
[ -n "$mirror" ] || mirror=$(awk '$1 == "deb" && $3 ~ /^bookworm$/ {print $2; exit}' /etc/apt/sources.list 2>/dev/null)
[ -n "$mirror" ] || mirror=http://deb.debian.org/debian

work=$build/package-test
run=$work/run.$$
root=$run/root
files=$run/files
tarball=$work/debootstrap-bookworm-minbase.tgz
archives=$work/apt-archives
mkdir -p "$run" "$archives/partial"
# Nothing is mounted in this namespace (the mounts live in the private ones), so a root goes as
# plain files; --one-file-system guards against a mount left by anything else. Roots of earlier
# runs that were killed go too.
trap 'rm -rf --one-file-system "$run"' EXIT
for earlier in "$work"/run.*; do
  [ "$earlier" = "$run" ] || kill -0 "${earlier##*.}" 2>/dev/null || rm -rf --one-file-system "$earlier"
done

started=$SECONDS
step() { echo "package_install: [$((SECONDS - started)) s] $*"; }

if [ ! -f "$tarball" ]; then
  step "downloading Debian 12 minbase from $mirror into $tarball"
  unshare --mount --fork -- debootstrap --variant=minbase --make-tarball="$tarball.part" bookworm \
    "$run/tarball-root" "$mirror" >"$work/debootstrap.log" 2>&1 ||
    { tail -n 20 "$work/debootstrap.log" >&2; rm -rf --one-file-system "$run/tarball-root"; fail "debootstrap --make-tarball failed"; }
  rm -rf --one-file-system "$run/tarball-root"
  mv "$tarball.part" "$tarball"
fi
step "debootstrap --variant=minbase bookworm $root"
unshare --mount --fork -- debootstrap --variant=minbase --unpack-tarball="$tarball" bookworm "$root" "$mirror" \
  >"$work/debootstrap.log" 2>&1 || { tail -n 20 "$work/debootstrap.log" >&2; fail "debootstrap failed"; }
# Services are not started inside a root that is not a running system (the standard way).
printf '#!/bin/sh\nexit 101\n' >"$root/usr/sbin/policy-rc.d"
chmod 755 "$root/usr/sbin/policy-rc.d"
cp "$deb" "$root/tmp/"

# in_root [--no-network] SCRIPT: runs the shell script as root inside the root.
in_root() {
  local net=()
  if [ "$1" = --no-network ]; then
    net=(--net)
    shift
  fi
  unshare --mount --fork "${net[@]}" -- /bin/sh -euc '
    root=$1 archives=$2 script=$3
    mount -t proc proc "$root/proc"
    mount -t sysfs sysfs "$root/sys"
    mount --bind /dev "$root/dev"
    mount --bind "$archives" "$root/var/cache/apt/archives"
    ip link set lo up 2>/dev/null || true
    exec chroot "$root" /usr/bin/env -i HOME=/root USER=root LANG=C.UTF-8 TERM=dumb \
      PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin DEBIAN_FRONTEND=noninteractive \
      /bin/sh -euc "$script"' sh "$root" "$archives" "$1"
}

step "apt install ./$(basename "$deb") (without recommended packages)"
in_root "apt-get update -qq && apt-get install -y -qq --no-install-recommends /tmp/$(basename "$deb") >/tmp/apt.log 2>&1 ||
         { tail -n 30 /tmp/apt.log >&2; exit 1; }" || fail "the package did not install"
in_root "dpkg-query -L lumavex" | grep -vx '/\.' >"$files"

step "the installed programs, from a folder of no importance"
resources=$(in_root "mkdir -p /srv/elsewhere && cd /srv/elsewhere && readlink -f \"\$(lumavex --resource-path)\"")
[ "$resources" = /usr/share/lumavex ] || fail "lumavex --resource-path printed \"$resources\", not /usr/share/lumavex"
grep '^Exec=' "$root/usr/share/applications/org.lumavex.Lumavex.desktop" | while IFS= read -r line; do
  program=${line#Exec=}
  program=${program%% *}
  [ "$program" = /usr/bin/lumavex ] || fail "the desktop entry runs $program, not /usr/bin/lumavex"
done
demo=$(in_root --no-network "cd /srv/elsewhere && lumavex-cli demo --seconds 4 2>/tmp/demo.log || { tail -n 30 /tmp/demo.log >&2; exit 1; }") ||
  fail "lumavex-cli demo failed in the installed system"
movie=$root$(printf '%s\n' "$demo" | tail -n 1)
case "$movie" in
  "$root"/root/.local/share/lumavex/Documents/*.mov) ;;
  *) fail "the demo's movie is not in the user's documents folder: ${movie#"$root"}" ;;
esac
[ -f "$movie" ] || fail "the demo printed $movie, which does not exist"

step "the finished movie"
check=$("$moviecheck" "$movie") || fail "lumavex-moviecheck could not read the movie"
value() { printf '%s\n' "$check" | awk -v key="$1" '$1 == key {print $2}'; }
pictures=$(value pictures)
# Four seconds of the test pattern at the receiver's rate: at least one second of it must be in
# the movie even on a loaded machine, every picture readable and in order.
[ "$pictures" -ge 30 ] || fail "only $pictures pictures in the movie: $check"
[ "$(value numbered)" = "$pictures" ] || fail "pictures without a readable number: $check"
[ "$(value out_of_order)" = 0 ] || fail "pictures out of order: $check"
audio=$(ffprobe -v error -select_streams a -show_entries stream=codec_type,duration -of csv=p=0 "$movie")
case "$audio" in
  audio,*) ;;
  *) fail "the movie has no sound track: \"$audio\"" ;;
esac
[ "$(printf '%s\n' "$audio" | cut -d, -f2 | awk '{print ($1 >= 1)}')" = 1 ] || fail "the sound track is shorter than a second: $audio"

step "apt remove lumavex"
in_root "apt-get remove -y -qq lumavex >/tmp/apt.log 2>&1 || { tail -n 30 /tmp/apt.log >&2; exit 1; }" ||
  fail "apt remove failed"
# What remains of the package's own list may only be folders that other packages own.
left=$(in_root "while IFS= read -r path; do
                  [ -e \"\$path\" ] || [ -L \"\$path\" ] || continue
                  [ -d \"\$path\" ] && [ ! -L \"\$path\" ] && dpkg-query -S \"\$path\" >/dev/null 2>&1 && continue
                  echo \"\$path\"
                done" <"$files")
[ -z "$left" ] || fail "files left behind after apt remove: $left"
[ -f "$movie" ] || fail "apt remove took the user's recording"
# The package has no configuration files, so the removal should have left dpkg nothing to purge;
# dpkg --purge makes sure, and it is then unknown.
in_root "dpkg --purge lumavex >/tmp/dpkg.log 2>&1 || { cat /tmp/dpkg.log >&2; exit 1; }" || fail "dpkg --purge failed"
status=$(in_root "dpkg-query -W -f='\${db:Status-Status}' lumavex 2>/dev/null || true")
[ "$status" = not-installed ] || [ -z "$status" ] || fail "after the purge dpkg still has lumavex as \"$status\""

step "passed: $(basename "$deb"), $(stat -c %s "$deb") bytes, installed $(grep -c '' "$files") paths"

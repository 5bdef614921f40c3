#!/usr/bin/env bash
# Installs every Debian 12 package that Lumavex needs to build, test and run. Idempotent: when
# everything is present it changes nothing and downloads nothing. Run as root or as a user with
# sudo (asked for only when something is missing).
set -euo pipefail
source "$(dirname "$0")/as-root.sh"

packages=(
  # toolchain
  build-essential cmake pkg-config ninja-build git
  # media: FFmpeg 5.1 libraries and command-line tools, x264
  libavcodec-dev libavformat-dev libavutil-dev libswscale-dev libswresample-dev libavdevice-dev
  libavfilter-dev libx264-dev ffmpeg
  # property lists, service discovery and the daemons the tests start
  libplist-dev libavahi-compat-libdnssd-dev libavahi-client-dev avahi-daemon avahi-utils dbus
  iproute2 procps python3 util-linux
  # Qt 6
  qt6-base-dev qt6-base-dev-tools qt6-multimedia-dev qt6-tools-dev qt6-tools-dev-tools qt6-svg-dev
  libgl-dev fonts-dejavu-core fontconfig
  # desktop integration checks (desktop-file-validate; appstreamcli); the desktop's URL-scheme
  # handlers (xdg-mime), URL opening (xdg-open), the library's Videos folder (xdg-user-dir) and its
  # share sheet (xdg-email)
  desktop-file-utils appstream xdg-utils xdg-user-dirs
  # the Debian package: cpack's dependency list (dpkg-shlibdeps), its checks (lintian) and the
  # fresh Debian 12 root it is installed into by its end-to-end test (debootstrap)
  dpkg-dev lintian debootstrap
  # tests and benchmarks
  libgtest-dev libgmock-dev googletest libbenchmark-dev
  # an X server without a screen, for mirroring the X11 screen in tests, the X protocol library
  # the tests draw on it with, and real key and pointer events for driving the app in them
  xvfb libxcb1-dev xdotool
  # the desktop's own services that the tests run: the system-sound player with its sound theme,
  # and a notification server
  gnome-session-canberra sound-theme-freedesktop dunst
  # the desktop as the sender's source: X11 through xcb (MIT-SHM, DAMAGE, XFIXES, RandR), Wayland
  # through the screen-cast portal (Qt D-Bus) and PipeWire; the tests run a headless PipeWire and
  # WirePlumber and a portal of their own (python3-dbus, python3-gi); the benchmark draws with
  # ffplay (ffmpeg) and shows a clock (x11-apps)
  libxcb1-dev libxcb-shm0-dev libxcb-damage0-dev libxcb-xfixes0-dev libxcb-randr0-dev
  libpipewire-0.3-dev pipewire pipewire-bin wireplumber python3-dbus python3-gi x11-apps
  # desktop sound: the tests and the benchmark run PipeWire with its PulseAudio interface and
  # play into it with paplay and pactl
  pipewire-pulse pulseaudio-utils
  # the self-signed certificate of the https refusal test
  openssl
  # sanitizer runtimes; clang 14 and libFuzzer for the fuzz targets (scripts/fuzz.sh)
  libclang-rt-14-dev clang-14
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

echo "install-deps: installing ${missing[*]}" >&2
as_root env DEBIAN_FRONTEND=noninteractive apt-get update -qq
as_root env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null

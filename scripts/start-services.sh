#!/usr/bin/env bash
# Starts the system D-Bus and an Avahi daemon limited to the loopback interface, as the receiver's
# advertisement tests need, without systemd. Idempotent; waits until Avahi reports "running".
# Run as root or as a user with sudo (asked for only when a daemon must be started or stopped).
# `scripts/start-services.sh stop` stops what this script started.
set -euo pipefail
source "$(dirname "$0")/as-root.sh"

state_dir=/run/lumavex-services
avahi_state() {
  dbus-send --system --print-reply --reply-timeout=500 --dest=org.freedesktop.Avahi / \
    org.freedesktop.Avahi.Server.GetState 2>/dev/null | awk '/int32/{print $2}'
}

if [ "$(id -u)" -ne 0 ]; then
  # Running daemons need nothing more; anything else is done as root.
  if [ "${1:-start}" != stop ] && [ "$(avahi_state)" = 2 ]; then exit 0; fi
  as_root bash "$0" "$@"
  exit $?
fi

if [ "${1:-start}" = stop ]; then
  [ -f /run/avahi-daemon/pid ] && kill "$(cat /run/avahi-daemon/pid)" 2>/dev/null || true
  [ -f "$state_dir/dbus.pid" ] && kill "$(cat "$state_dir/dbus.pid")" 2>/dev/null || true
  rm -f /run/dbus/pid "$state_dir/dbus.pid"
  exit 0
fi

fail() {
  echo "start-services: $*" >&2
  exit 1
}
for program in dbus-daemon dbus-send avahi-daemon; do
  command -v "$program" >/dev/null || fail "$program is not installed (scripts/install-deps.sh installs it)"
done

# Already running (another user of this machine started them): nothing to do, root or not.
if dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1 &&
   [ "$(avahi_state)" = 2 ]; then
  exit 0
fi
[ "$(id -u)" -eq 0 ] || fail "the system D-Bus or Avahi is not running, and starting them needs root"

mkdir -p "$state_dir" /run/dbus
ip link set lo up 2>/dev/null || true

if ! dbus-send --system --print-reply --dest=org.freedesktop.DBus / org.freedesktop.DBus.GetId >/dev/null 2>&1; then
  rm -f /run/dbus/pid   # a stale pid file makes the start fail
  dbus-daemon --system --fork --print-pid > "$state_dir/dbus.pid" || fail "the system D-Bus did not start"
fi

if [ "$(avahi_state)" != 2 ]; then
  # With LUMAVEX_RECEIVER_NETWORK=lan the daemon may use every interface; by default only loopback.
  if [ "${LUMAVEX_RECEIVER_NETWORK:-local}" = lan ]; then interfaces=""; else interfaces="allow-interfaces=lo"; fi
  cat > "$state_dir/avahi.conf" <<CONF
[server]
use-ipv4=yes
use-ipv6=no
$interfaces
enable-dbus=yes
[wide-area]
enable-wide-area=no
[publish]
publish-hinfo=no
publish-workstation=no
CONF
  avahi-daemon -k 2>/dev/null || true
  rm -f /run/avahi-daemon/pid
  avahi-daemon -D -f "$state_dir/avahi.conf" --no-drop-root --no-chroot --no-rlimits ||
    fail "avahi-daemon did not start"
  for _ in $(seq 100); do
    [ "$(avahi_state)" = 2 ] && break
    sleep 0.1
  done
fi

if [ "$(avahi_state)" != 2 ]; then
  fail "avahi-daemon did not reach the running state"
fi

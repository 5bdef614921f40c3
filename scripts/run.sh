#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the service daemons, then
# - with a display (DISPLAY or WAYLAND_DISPLAY set): starts the app, lumavex;
# - without one: runs the headless `lumavex-cli demo`: the receiver "Lumavex" is advertised,
#   lumavex-mirror mirrors a test pattern to it for a few seconds, the engine records and exports,
#   and the finished movie's duration, size and (last line) path are printed.
# Arguments go to the program started (e.g. `--seconds 10` for the demo). Run on Debian 12 as
# root, or as a user with sudo (asked for only to install packages and start the daemons).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/start-services.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
if [ -n "${DISPLAY:-}${WAYLAND_DISPLAY:-}" ]; then
  cmake --build build -j "$(nproc)" --target lumavex lumavex-mirror
  exec build/Lumavex/lumavex "$@"
fi
cmake --build build -j "$(nproc)" --target lumavex-cli lumavex-mirror
exec build/Tools/lumavex-cli/lumavex-cli demo "$@"

#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the service daemons and makes a
# recording. The app will take over where a display is present; until it exists this always runs
# the headless `lumavex-cli demo`: the receiver "Lumavex" is advertised,
# lumavex-mirror mirrors a test pattern to it for a few seconds, the engine records and exports,
# and the finished movie's duration, size and path are printed. Run as root on Debian 12.
# Arguments are passed to `lumavex-cli demo` (e.g. --seconds 10).
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/start-services.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lumavex-cli lumavex-mirror
exec build/Tools/lumavex-cli/lumavex-cli demo "$@"

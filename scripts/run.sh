#!/usr/bin/env bash
# The main job: installs what is missing, builds, starts the service daemons and runs a mirroring
# receiver advertised as "Lumavex" on this machine until interrupted. Run as root on Debian 12.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/install-deps.sh
bash scripts/start-services.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
cmake --build build -j "$(nproc)" --target lumavex-receiver
exec build/Tools/lumavex-receiver/lumavex-receiver "$@"

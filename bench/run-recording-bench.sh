#!/usr/bin/env bash
# The recording benchmark: 60-second real-time recordings through lumavex-cli from lumavex-mirror
# at 1920x1080@60 and 1170x2532@60 (or the sizes given as WxH@FPS arguments). Needs the build
# (build/ or $BUILD_DIR), dbus and avahi running, and the ffmpeg CLI. Takes about 5 minutes a size.
# The pictures are counted in the finished movie by lumavex-moviecheck.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
seconds=${SECONDS_TO_RECORD:-60}
bash scripts/start-services.sh >/dev/null
cmake --build "$build" -j2 --target lumavex-cli lumavex-mirror lumavex-moviecheck bench_numbered_clip >/dev/null
[ $# -gt 0 ] || set -- 1920x1080@60 1170x2532@60
for run in "$@"; do
  python3 bench/recording_bench.py "$build" "${run%@*}" "${run#*@}" "$seconds"
done

#!/usr/bin/env bash
# The pass-through benchmark: a 1920x1080@60 H.264 stream (the numbered test pattern, pre-encoded
# and sent in real time by lumavex-mirror to the receiver on loopback) recorded by lumavex-cli at
# the stream's size, so its access units go into the movie as they arrive; against one ffmpeg
# copying the same stream into a fragmented movie, in the same run. Prints the CPU per recorded
# second of both; goal: peak memory at most 100 MB. Needs the build (build/ or $BUILD_DIR), dbus
# and avahi running, and the ffmpeg CLI. SECONDS_TO_RECORD (default 60) sets the length and RUNS
# (default 3) the recordings, each with its reference right after it; about 7 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bash scripts/start-services.sh >/dev/null
cmake --build "$build" -j2 --target lumavex-cli lumavex-mirror lumavex-moviecheck bench_numbered_clip >/dev/null
python3 bench/recording_bench.py "$build" 1920x1080 60 "${SECONDS_TO_RECORD:-60}" pass-through \
  --runs "${RUNS:-3}" --goal-peak-mb 100

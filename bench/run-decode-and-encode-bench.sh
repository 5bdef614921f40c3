#!/usr/bin/env bash
# The decode-and-encode benchmark: a 1920x1080@60 H.264 stream (the numbered test pattern,
# pre-encoded and sent in real time by lumavex-mirror to the receiver on loopback) recorded by
# lumavex-cli into a 960x540 movie, against one ffmpeg decoding the same stream with the
# receiver's slice threads, scaling it bilinearly and encoding it with the movie writer's exact
# settings and threads, in the same run. Goals: CPU per picture written at most 1.0x ffmpeg's,
# peak memory at most 150 MB. Needs the build (build/ or $BUILD_DIR), dbus and avahi running, and
# the ffmpeg CLI. SECONDS_TO_RECORD (default 60) sets the length and RUNS (default 3) the recordings, each with
# its reference right after it (the goals take the median ratio and the highest peak); about
# 8 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bash scripts/start-services.sh >/dev/null
cmake --build "$build" -j2 --target lumavex-cli lumavex-mirror lumavex-moviecheck bench_numbered_clip >/dev/null
python3 bench/recording_bench.py "$build" 1920x1080 60 "${SECONDS_TO_RECORD:-60}" decode-and-encode \
  --runs "${RUNS:-3}" --goal-cpu-per-picture 1.0 --goal-peak-mb 150

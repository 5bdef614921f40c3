#!/usr/bin/env bash
# The whole-chain benchmark: a 1920x1080 Xvfb display plays full-motion video; lumavex-mirror --x11
# mirrors it into lumavex-cli record, side by side with ffmpeg -f x11grab + x264 + AAC at the same
# size, rate and bit rate, 60 s each at 1920x1080@60 and 960x540@30 (or the WxH@FPS given). Needs the
# build (build/ or $BUILD_DIR), dbus and avahi, Xvfb, ffplay and the ffmpeg CLI. About 6 minutes.
set -euo pipefail
cd "$(dirname "$0")/.."
build=${BUILD_DIR:-build}
bash scripts/start-services.sh >/dev/null
cmake --build "$build" -j2 --target lumavex-cli lumavex-mirror >/dev/null
python3 bench/whole_chain_bench.py "$build" "$@"

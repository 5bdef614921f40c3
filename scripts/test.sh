#!/usr/bin/env bash
# Installs what is missing, builds and runs every test: the normal build, then every test that
# needs no widgets (the receiver, the platform layer, the engine, the sender and the end-to-end
# recordings) under AddressSanitizer + UndefinedBehaviorSanitizer, the tests labelled "tsan" under
# ThreadSanitizer, every fuzz target for a minute on its checked-in corpus (scripts/fuzz.sh), and
# the Debian package installed into a fresh Debian 12 root.
# Every stage fails when its selection finds no test (`--no-tests=error`).
# `--quick` runs only the normal build. Run on Debian 12 as root, or as a user with sudo (asked
# for only to install packages and start the daemons).
set -euo pipefail
cd "$(dirname "$0")/.."

quick=0
[ "${1:-}" = --quick ] && quick=1
jobs=$(nproc)

bash scripts/install-deps.sh
bash scripts/start-services.sh

configure_build_test() {  # build dir, ctest label regex (empty: all), cmake args...
  local dir=$1 label=$2
  shift 2
  cmake -S . -B "$dir" -G Ninja "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
  local select=(-LE '^package$')  # the package's install test runs on its own, below
  [ -n "$label" ] && select=(-L "$label")
  ctest --test-dir "$dir" --output-on-failure --no-tests=error -j "$jobs" "${select[@]}"
}

configure_build_test build "" -DCMAKE_BUILD_TYPE=RelWithDebInfo
if [ "$quick" = 0 ]; then
  # The Debian package installed into a fresh Debian 12 root (root only, else it skips; about five
  # minutes): alone, so that its downloads and dpkg runs do not slow the other tests down.
  ctest --test-dir build --output-on-failure --no-tests=error -L '^package$'
  configure_build_test build-asan '^(receiver|platform|engine|mirror|e2e)$' -DCMAKE_BUILD_TYPE=Debug \
    "-DLUMAVEX_SANITIZER=address;undefined" -DLUMAVEX_WITH_UI=OFF
  configure_build_test build-tsan '^tsan$' -DCMAKE_BUILD_TYPE=Debug \
    -DLUMAVEX_SANITIZER=thread -DLUMAVEX_WITH_UI=OFF
  bash scripts/fuzz.sh --seconds 60
fi

#!/usr/bin/env bash
# Builds the Debian package lumavex_VERSION_ARCH.deb from the build folder (default: build, the
# one scripts/run.sh and scripts/test.sh use; configured here when it is not yet) into
# BUILD_DIR/package, and prints its absolute path as the last line. Installs what is missing
# first (scripts/install-deps.sh: the libraries to build against, dpkg-shlibdeps) and builds only
# the programs the package holds.
#   bash scripts/build-package.sh [BUILD_DIR]
#   sudo apt install ./build/package/lumavex_1.0.0_amd64.deb
set -euo pipefail
dir=$(realpath -m "${1:-$(dirname "$0")/../build}")
cd "$(dirname "$0")/.."

bash scripts/install-deps.sh

if [ ! -f "$dir/CMakeCache.txt" ]; then
  cmake -S . -B "$dir" -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
fi
cmake --build "$dir" -j "$(nproc)" --target lumavex lumavex-cli lumavex-mirror lumavex-receiver
rm -rf "$dir/package"
(cd "$dir" && cpack -G DEB -B "$PWD/package" >/dev/null)
shopt -s nullglob
debs=("$dir"/package/lumavex_*.deb)
if [ ${#debs[@]} -ne 1 ]; then
  echo "build-package: cpack made no single lumavex_*.deb in $dir/package" >&2
  exit 1
fi
realpath "${debs[0]}"

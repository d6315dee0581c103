#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 from a clean build folder and runs its tests
# under Wine on a virtual display, in a Wine prefix of the build's own; ends that prefix's Wine
# server whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
rm -rf build-windows
cmake --preset windows >/dev/null
export WINEPREFIX="$PWD/build-windows/wineprefix"
trap 'wineserver -k 2>/dev/null || true' EXIT
cmake --build --preset windows
xvfb-run -a ctest --preset windows

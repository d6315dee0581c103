#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 from a clean build folder and runs its tests
# under Wine on a virtual display, in a Wine prefix of the build's own; ends that prefix's Wine
# server whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
export WINEPREFIX="$PWD/build-windows/wineprefix"
# A server left by an earlier run would outlive its prefix's removal.
[ -d "$WINEPREFIX" ] && { wineserver -k 2>/dev/null || true; }
trap 'wineserver -k 2>/dev/null || true' EXIT
rm -rf build-windows
cmake --preset windows >/dev/null
cmake --build --preset windows
xvfb-run -a ctest --preset windows

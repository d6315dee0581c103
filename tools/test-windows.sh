#!/usr/bin/env bash
# Cross-builds the Windows program with mingw-w64 from a clean build folder and runs its tests
# under Wine on a virtual display, in Wine prefixes of the build's own; ends their Wine
# servers whatever happens.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
export WINEPREFIX="$PWD/build-windows/wineprefix"
# Ends the Wine servers of the build's prefixes (the tests' own, and the one of the runs without
# a display); a server left by an earlier run would outlive its prefix's removal.
end_wine() {
  for prefix in build-windows/wineprefix*/; do
    if [ -d "$prefix" ]; then WINEPREFIX="$PWD/$prefix" wineserver -k 2>/dev/null || true; fi
  done
}
end_wine
trap end_wine EXIT
rm -rf build-windows
cmake --preset windows >/dev/null
# Wine's first start-up, before the build lists the tests under Wine.
cmake/wine-run.sh
cmake --build --preset windows
xvfb-run -a ctest --preset windows

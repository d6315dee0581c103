#!/usr/bin/env bash
# Installs what is needed, builds Airtrove into build/ and runs every test.
#   tools/test.sh             the normal build (build/airtrove)
#   tools/test.sh --sanitize  the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#                             (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

preset=default
if [ "${1:-}" = "--sanitize" ]; then
  preset=asan
fi

# The builds are the presets of CMakePresets.json (build/ and build-asan/).
cmake --preset "$preset" >/dev/null
cmake --build --preset "$preset"
ctest --preset "$preset"

#!/usr/bin/env bash
# Installs what is needed, builds Airtrove into build/ and runs every test.
#   tools/test.sh             the normal build (build/airtrove)
#   tools/test.sh --sanitize  the same tests under AddressSanitizer + UndefinedBehaviorSanitizer
#                             (build-asan/)
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh

build=build
options=()
if [ "${1:-}" = "--sanitize" ]; then
  build=build-asan
  options=(-DAIRTROVE_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug)
  export ASAN_OPTIONS=detect_leaks=1:abort_on_error=1
  export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
fi

cmake -S . -B "$build" -G Ninja "${options[@]}" >/dev/null
ninja -C "$build"
cd "$build"
ctest --output-on-failure -j2

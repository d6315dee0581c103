#!/usr/bin/env bash
# Installs what is needed, builds Airtrove and shows how to call it.
set -euo pipefail
cd "$(dirname "$0")/.."

tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build airtrove
build/airtrove --help

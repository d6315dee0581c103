#!/bin/sh
# Runs a cross-built Windows program under Wine: CMake's emulator for the test programs and their
# discovery. Usage: wine-run.sh [--prefix=FOLDER] [PROGRAM [ARGUMENT...]] (without a program it
# only prepares the prefix). The prefix is WINEPREFIX
# when set, else FOLDER (a folder of the build). It is made on first use, once, and its server
# kept running between programs, so that no program's captured output ever waits for Wine's first
# start-up; `wineserver -k` with the same WINEPREFIX ends it.
set -eu
case "${1:-}" in
  --prefix=*)
    : "${WINEPREFIX:=${1#--prefix=}}"
    shift
    ;;
esac
: "${WINEPREFIX:=$HOME/.wine}"
: "${WINEDEBUG:=-all}"
: "${WINEDLLOVERRIDES:=mscoree,mshtml=}"
: "${WINEARCH:=win64}"
export WINEPREFIX WINEDEBUG WINEDLLOVERRIDES WINEARCH
wine=/usr/lib/wine/wine64

if [ ! -f "$WINEPREFIX/.airtrove-ready" ]; then
  mkdir -p "$WINEPREFIX"
  (
    flock 9
    if [ ! -f "$WINEPREFIX/.airtrove-ready" ]; then
      wineserver -p </dev/null >/dev/null 2>&1 || true  # fails when one is running
      "$wine" wineboot --init </dev/null >/dev/null 2>&1
      touch "$WINEPREFIX/.airtrove-ready"
    fi
  ) 9>"$WINEPREFIX.lock"
fi
wineserver -p </dev/null >/dev/null 2>&1 || true  # fails when one is running
[ $# -gt 0 ] || exit 0
exec "$wine" "$@"

#!/usr/bin/env bash
# Installs the Debian 12 packages that building, testing and running Airtrove need.
# Does nothing when they are all there already; uses sudo when not run as root.
set -euo pipefail

packages=(
  # build
  g++ clang clang-format cmake ninja-build pkg-config
  libcurl4-openssl-dev zlib1g-dev libmicrohttpd-dev
  libgtest-dev libgmock-dev libbenchmark-dev libclang-rt-14-dev
  libgtk-3-dev
  # the tools the program drives, and what the tests and the demonstration use
  mplayer lame ffmpeg faketime curl
  python3 python3-feedparser gpodder newsboat libxml2-utils sqlite3
  # the desktop's tests and screenshots: a virtual display, key presses, launcher checks
  xvfb xauth xdotool desktop-file-utils imagemagick
  # the Debian package and its checks (man page, menu entry, systemd units)
  dpkg-dev lintian groff-base systemd
  # the Windows program: cross-built with mingw-w64 and tested under Wine
  mingw-w64 libz-mingw-w64-dev wine wine64 liblnk-utils
)

missing=()
for package in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "ok installed"; then
    missing+=("$package")
  fi
done
[ ${#missing[@]} -eq 0 ] && exit 0

sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing: ${missing[*]}"
"${sudo[@]}" apt-get update -q
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q --no-install-recommends "${missing[@]}"

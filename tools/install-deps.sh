#!/usr/bin/env bash
# Installs the Debian 12 packages that Airtrove needs, for one use:
#   tools/install-deps.sh        everything: building, every test, the package, the Windows build
#   tools/install-deps.sh demo   building the program and running the demonstration
# Does nothing when they are all there already; uses sudo when not run as root.
set -euo pipefail

profile=${1:-all}
case "$profile" in
  demo|all) ;;
  *) echo "install-deps.sh: unknown profile '$profile' (demo or all)" >&2; exit 2 ;;
esac

packages=(
  # build (the tests' libraries too: the build configures them)
  g++ cmake ninja-build pkg-config
  libcurl4-openssl-dev libssl-dev zlib1g-dev libmicrohttpd-dev libgtest-dev libgmock-dev
  libgtk-3-dev
  # the SVG loader of GdkPixbuf, which the windows' icon needs
  librsvg2-common
  # the tools the program drives, and the demonstration station (ffmpeg makes its audio)
  mplayer lame ffmpeg faketime curl python3
)
if [ "$profile" = all ]; then
  packages+=(
    # the fuzzers, the format check and the benchmarks
    clang clang-format libclang-rt-14-dev libbenchmark-dev
    # what the tests use: podcast clients, feed checks, a browser to resolve links as one does
    python3-feedparser gpodder newsboat libxml2-utils sqlite3 chromium
    # the servers that stations run, for the tests against them
    icecast2 nginx-light
    # the desktop's tests and screenshots: a virtual display, key presses, launcher checks
    xvfb xauth xdotool desktop-file-utils imagemagick
    # the Debian package and its checks (man page, menu entry, systemd units)
    dpkg-dev lintian groff-base systemd
    # the Windows program: cross-built with mingw-w64 and tested under Wine
    mingw-w64 libz-mingw-w64-dev wine wine64 liblnk-utils
  )
fi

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

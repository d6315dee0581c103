#!/usr/bin/env bash
# Builds the Debian package of Airtrove in a Release build (build-package/) and checks it with
# lintian, which must report no error.
#   tools/package.sh        build-package/airtrove_VERSION_ARCH.deb
#   tools/package.sh --try  then install it with apt-get, run the installed program's --version and
#                           one unattended job against the demonstration station, and remove it
set -euo pipefail
cd "$(dirname "$0")/.."

try=false
case "${1:-}" in
  "") ;;
  --try) try=true ;;
  -h|--help) sed -n '2,6p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
  *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
esac

tools/install-deps.sh
build=build-package
# Debian's hardening flags, all of them (bindnow included).
export DEB_BUILD_MAINT_OPTIONS=hardening=+all
cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DAIRTROVE_TESTS=OFF \
  -DCMAKE_INSTALL_PREFIX=/usr \
  -DCMAKE_C_FLAGS="$(dpkg-buildflags --get CFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_CXX_FLAGS="$(dpkg-buildflags --get CXXFLAGS) $(dpkg-buildflags --get CPPFLAGS)" \
  -DCMAKE_EXE_LINKER_FLAGS="$(dpkg-buildflags --get LDFLAGS)" >/dev/null
ninja -C "$build"
rm -f "$build"/airtrove_*.deb
(cd "$build" && cpack -G DEB >/dev/null)
deb=$(ls "$build"/airtrove_*.deb)
desktop-file-validate packaging/airtrove.desktop
echo "Built $deb"
dpkg-deb --field "$deb" Package Version Architecture Depends
# lintian exits non-zero on errors only (--fail-on error); its warnings are listed in the README.
lintian --fail-on error --tag-display-limit 0 "$deb"

$try || exit 0
sudo=()
[ "$(id -u)" -eq 0 ] || sudo=(sudo)
echo "Installing $deb..."
DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get install -y -q "./$deb" >/dev/null
work=$(mktemp -d)
station_pid=""
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  rm -rf "$work"
  DEBIAN_FRONTEND=noninteractive "${sudo[@]}" apt-get remove -y -q airtrove >/dev/null
}
trap cleanup EXIT
/usr/bin/airtrove --version
# The units as installed (the job's template as one of its instances).
cp /usr/lib/systemd/user/airtrove-job@.service "$work/airtrove-job@demo.service"
cp /usr/lib/systemd/user/airtrove-job@.timer "$work/airtrove-job@demo.timer"
systemd-analyze verify --man=no "$work/airtrove-job@demo.service" "$work/airtrove-job@demo.timer" \
  /usr/lib/systemd/user/airtrove-serve.service
mkfifo "$work/ready"
/usr/bin/python3 tools/station/station.py --seconds 5 >"$work/ready" 2>"$work/station.log" &
station_pid=$!
read -r _ _ page <"$work/ready" || { cat "$work/station.log" >&2; exit 1; }
# As the timer runs it: no display, a relative folder under the working folder.
mkdir "$work/podcast"
(cd "$work" && env -u DISPLAY -u WAYLAND_DISPLAY /usr/bin/airtrove "$page" "Today's programme" \
  "Earlier programmes" "Station" "podcast" >"$work/job.log" 2>&1) || { cat "$work/job.log"; exit 1; }
ls "$work/podcast"/Station.*.mp3 "$work/podcast/Station.xml"
echo "The installed package ran the job."

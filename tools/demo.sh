#!/usr/bin/env bash
# The main job, on this machine and without the internet: installs what is needed, builds
# Airtrove, starts the demonstration station on 127.0.0.1 and runs Airtrove unattended against it,
# then shows the feed and the episodes.
#
#   tools/demo.sh                   today's episode; run again the same day, no tool is started and
#                                   only the feed is rewritten
#   tools/demo.sh --day 2026-12-24  run as if it were that day: with the same programme the new
#                                   episode repeats the last one and is dropped
#   tools/demo.sh --new-episode     the station plays another programme
#   tools/demo.sh --seconds 300     the programme's length (default 120)
#   tools/demo.sh --folder DIR      where the podcast goes (default ~/Airtrove demo)
#   tools/demo.sh --dialog          on a desktop: the station on port 8080, and Airtrove started
#                                   without settings, so that its setup dialog opens; its first
#                                   settings then name the station's programme
set -euo pipefail
cd "$(dirname "$0")/.."

day="" seconds=120 folder="$HOME/Airtrove demo" station_options=() dialog=""
while [ $# -gt 0 ]; do
  case "$1" in
    --day) day="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --folder) folder="$2"; shift 2 ;;
    --new-episode) station_options+=(--new-episode); shift ;;
    --dialog) dialog=1; shift ;;
    -h|--help) sed -n '2,15p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) echo "unknown option: $1 (see --help)" >&2; exit 2 ;;
  esac
done

tools/install-deps.sh
cmake -S . -B build -G Ninja >/dev/null
ninja -C build airtrove >/dev/null

work=$(mktemp -d)
station_pid=""
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The setup dialog's first settings name this page and the marker "program)".
[ -n "$dialog" ] && station_options+=(--http-port 8080 --marker "Today's program)")

echo "Starting the demonstration station (a programme of $seconds s)..."
mkfifo "$work/ready"
/usr/bin/python3 tools/station/station.py --seconds "$seconds" "${station_options[@]}" \
  >"$work/ready" 2>"$work/station.log" &
station_pid=$!
read -r _ _ page <"$work/ready" || { cat "$work/station.log" >&2; exit 1; }
echo "The station's programme page: $page"

if [ -n "$dialog" ]; then
  echo "Opening the setup dialog: press Test to run the job, OK to write a desktop launcher."
  build/airtrove
  exit 0
fi

mkdir -p "$folder"
title="Brassmoor"
run=(build/airtrove "$page" "Today's programme" "Earlier programmes" "$title" "$folder")
[ -n "$day" ] && run=(faketime "$day $(date +%H:%M:%S)" "${run[@]}")
echo "Running: ${run[*]}"
echo
set +e
"${run[@]}"
code=$?
set -e
echo
echo "Airtrove ended with exit code $code. The podcast is in: $folder"
if [ -f "$folder/$title.xml" ]; then
  echo
  echo "The feed, $folder/$title.xml:"
  cat "$folder/$title.xml"
  echo
  echo "The episodes:"
  for episode in "$folder/$title".*.mp3; do
    [ -e "$episode" ] || continue
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$episode")
    printf '  %s  %s bytes, %.1f s\n' "$(basename "$episode")" "$(stat -c %s "$episode")" "$duration"
  done
fi
exit "$code"

#!/usr/bin/env bash
# The main job, on this machine and without the internet: installs what is needed, builds
# Airtrove, starts the demonstration station on 127.0.0.1 and runs Airtrove unattended against it,
# then shows the feed and the episodes.
#
#   tools/demo.sh                   today's episode; run again the same day, no tool is started and
#                                   only the feed is rewritten
#   tools/demo.sh --day 2026-12-24  run as if it were that day: with the same programme the new
#                                   episode repeats the last one and is dropped
#   tools/demo.sh --new-episode     the station plays another programme; when today's episode is
#                                   there already, it is recorded as the next day's
#   tools/demo.sh --seconds 300     the programme's length (default 120)
#   tools/demo.sh --source hls      what the station's page links: ram (default: a RealAudio
#                                   stream), hls, mp3, m4a, aac, ogg, opus, or an m3u or pls
#                                   playlist of the MP3
#   tools/demo.sh --mp3             every episode an MP3 file, whatever the station sends
#   tools/demo.sh --source live --length 20s
#                                   a live source: the station's endless MP3 stream (live) or its
#                                   live HLS playlist (live-hls); Airtrove records --length of it
#   tools/demo.sh --folder DIR      where the podcast goes (default ~/Airtrove demo); a relative
#                                   DIR is taken from the folder you are in
#   tools/demo.sh --dialog          on a desktop: the station on port 8080, and Airtrove started
#                                   without settings, so that its setup dialog opens; its first
#                                   settings then name the station's programme
set -euo pipefail
caller=$PWD
cd "$(dirname "$0")/.."

usage() { awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$0"; }
fail() { echo "demo.sh: $1 (see --help)" >&2; exit 2; }

day="" seconds=120 folder="$HOME/Airtrove demo" new_episode=false dialog="" source=ram length="" mp3=""
while [ $# -gt 0 ]; do
  case "$1" in
    --day|--seconds|--folder|--source|--length)
      [ $# -ge 2 ] && [ -n "$2" ] || fail "$1 needs a value" ;;&
    --day) day="$2"; shift 2 ;;
    --length) length="$2"; shift 2 ;;
    --seconds) seconds="$2"; shift 2 ;;
    --folder) folder="$2"; shift 2 ;;
    --source) source="$2"; shift 2 ;;
    --new-episode) new_episode=true; shift ;;
    --dialog) dialog=1; shift ;;
    --mp3) mp3=1; shift ;;
    -h|--help) usage; exit 0 ;;
    *) fail "unknown option: $1" ;;
  esac
done
if [ -n "$day" ]; then
  [[ "$day" =~ ^[0-9]{4}-[0-9]{2}-[0-9]{2}$ ]] && [ "$(date -d "$day" +%F 2>/dev/null)" = "$day" ] ||
    fail "--day wants a date as YYYY-MM-DD, such as $(date +%F); '$day' is none"
fi
[[ "$seconds" =~ ^[0-9]+([.][0-9]+)?$ ]] || fail "--seconds wants a number of seconds, not '$seconds'"
[[ "$source" =~ ^(ram|hls|mp3|m4a|aac|ogg|opus|m3u|pls|live|live-hls)$ ]] ||
  fail "--source wants one of ram, hls, mp3, m4a, aac, ogg, opus, m3u, pls, live or live-hls, not '$source'"
# A relative folder is taken relative to the folder the demonstration was started from.
[[ "$folder" == /* ]] || folder="$caller/$folder"

tools/install-deps.sh demo
echo "Building Airtrove (build/airtrove)..."
cmake -S . -B build -G Ninja >/dev/null
ninja -C build airtrove

title="Brassmoor"
station_options=(--source "$source")
if $new_episode; then
  station_options+=(--new-episode)
  # Today's episode may be there already, and a day's episode is captured once: then the new
  # programme is recorded as the next day's.
  if [ -z "$day" ]; then
    latest=$(ls "$folder" 2>/dev/null | sed -n "s/^$title\.\[\([0-9]\{8\}\)\]\..*\.mp3\$/\1/p" |
             sort | tail -n 1)
    if [ -n "$latest" ] && [ "$latest" -ge "$(date +%Y%m%d)" ]; then
      day=$(date -d "$latest + 1 day" +%F)
      echo "An episode of $latest is in the folder already; the new programme is recorded as $day's."
    fi
  fi
fi

work=$(mktemp -d)
station_pid=""
cleanup() {
  [ -n "$station_pid" ] && kill "$station_pid" 2>/dev/null && wait "$station_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

# The setup dialog's first settings name this page and the marker "program)".
[ -n "$dialog" ] && station_options+=(--http-port 8080 --marker "Today's program)")

if [[ "$source" == live* ]]; then
  echo "Starting the demonstration station (a live stream)..."
else
  echo "Starting the demonstration station (a programme of $seconds s)..."
fi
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
run=("$PWD/build/airtrove")
# How long to record comes before the five settings.
[ -n "$length" ] && run+=(--length "$length")
[ -n "$mp3" ] && run+=(--mp3)
run+=("$page" "Today's programme" "Earlier programmes" "$title" "$folder")
# Only the date is faked: the program's bounded waits need a clock that runs.
[ -n "$day" ] && run=(env FAKETIME_DONT_FAKE_MONOTONIC=1 faketime "$day $(date +%H:%M:%S)" "${run[@]}")
# Each word in single quotes where it needs them, so that the line can be pasted into a shell.
quoted=()
for word in "${run[@]}"; do
  if [[ "$word" =~ ^[A-Za-z0-9_./:=+-]+$ ]]; then quoted+=("$word")
  else quoted+=("'${word//\'/\'\\\'\'}'"); fi
done
echo "Running: ${quoted[*]}"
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
  for episode in "$folder/$title".*.mp3 "$folder/$title".*.m4a; do
    [ -e "$episode" ] || continue
    duration=$(ffprobe -v error -show_entries format=duration -of csv=p=0 "$episode")
    printf '  %s  %s bytes, %.1f s\n' "$(basename "$episode")" "$(stat -c %s "$episode")" "$duration"
  done
fi
exit "$code"

#!/usr/bin/env bash
# The Windows setup dialog and log window under Wine on the virtual display, driven by xdotool:
# Test fails at its first stage (nothing serves the page) and says so in a message box while the
# log window shows the job; Browse picks the desktop as the directory; OK writes a shell link
# whose target and arguments lnkinfo reads back; Help opens the help page in the browser and Esc
# ends the dialog without a link; closing the log window ends a job whose standard output nobody
# reads.
# Usage: windows_desktop_test.sh BUILD-FOLDER WINE-RUN-SCRIPT
set -euo pipefail
build=$1
wine_run=$2
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
export WINEPREFIX=${WINEPREFIX:-$build/wineprefix}
"$wine_run" --prefix="$WINEPREFIX" cmd /c exit 0 >/dev/null 2>&1 || true

windows=$WINEPREFIX/drive_c/windows
desktop=$WINEPREFIX/drive_c/users/$(id -un)/Desktop
# Wine links the desktop to the home folder: the test's shell link stays inside the prefix.
if [ -L "$desktop" ]; then rm "$desktop"; mkdir -p "$desktop"; fi
cp "$build/tests/fake_tool.exe" "$windows/mplayer.exe"
cp "$build/tests/fake_tool.exe" "$windows/lame.exe"
program_pid=
cleanup() {
  [ -n "$program_pid" ] && kill "$program_pid" 2>/dev/null || true
  rm -f "$windows/mplayer.exe" "$windows/lame.exe" "$windows"/*.exe.log "$windows"/*.exe.pid \
    "$desktop/Brassmoor.lnk"
  [ -n "${server_pid:-}" ] && kill "$server_pid" 2>/dev/null || true
  rm -rf "$build/desktop_test_bin" "$build/desktop_test_opened" "$build/desktop_test_site" \
    "$windows/mplayer.exe.script"
}
trap cleanup EXIT

"$wine_run" --prefix="$WINEPREFIX" "$build/airtrove.exe" >"$build/desktop_test.out" 2>&1 &
program_pid=$!

# The first visible window of that exact name.
find_window() {
  for _ in $(seq 1 80); do
    id=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.25
  done
  echo "no window named $1" >&2
  return 1
}
# Clicks at x, y of a window (pixels from its top-left corner).
click() { xdotool mousemove --window "$1" "$2" "$3" click 1; }
press_enter() { xdotool windowfocus "$1" 2>/dev/null || true; xdotool key --window "$1" Return; }

dialog=$(find_window Airtrove)
# Test, at the bottom left.
eval "$(xdotool getwindowgeometry --shell "$dialog")"
click "$dialog" 55 $((HEIGHT - 25))
box=$(find_window "Airtrove test")
log=$(find_window Brassmoor)
[ -n "$log" ]
press_enter "$box"
sleep 0.5
# Browse ("...", right of the directory): the tree's first entry, the desktop, becomes the
# directory.
click "$dialog" $((WIDTH - 33)) $((HEIGHT - 67))
browse=$(find_window "Browse for Folder")
xdotool windowfocus "$browse" 2>/dev/null || true
xdotool key --window "$browse" Home
sleep 0.5
xdotool key --window "$browse" Return
for _ in $(seq 1 40); do
  xdotool search --onlyvisible --name "^Browse for Folder\$" >/dev/null 2>&1 || break
  sleep 0.25
done
# OK, at the bottom right.
click "$dialog" $((WIDTH - 58)) $((HEIGHT - 25))
for _ in $(seq 1 40); do [ -f "$desktop/Brassmoor.lnk" ] && break; sleep 0.25; done
report=$(find_window Airtrove)
press_enter "$report"
for _ in $(seq 1 40); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$program_pid" 2>/dev/null; then echo "the program did not end"; exit 1; fi
program_pid=

grep -q "Failed" "$build/desktop_test.out" || { echo "no failure logged"; cat "$build/desktop_test.out"; exit 1; }
info=$(lnkinfo "$desktop/Brassmoor.lnk")
echo "$info" | grep -q 'airtrove.exe' || { echo "$info"; exit 1; }
echo "$info" | grep -qF "\"program%29\" \"\" \"Brassmoor\" \"C:\\users\\$(id -un)\\Desktop\"" ||
  { echo "$info"; exit 1; }
rm "$desktop/Brassmoor.lnk"

# Help opens the help page in the user's browser (Wine hands it to xdg-open: a stand-in here that
# writes down the address); Esc then ends the dialog without a shell link.
mkdir -p "$build/desktop_test_bin"
cat >"$build/desktop_test_bin/xdg-open" <<SCRIPT
#!/bin/sh
echo "\$1" >"$build/desktop_test_opened"
SCRIPT
chmod +x "$build/desktop_test_bin/xdg-open"
rm -f "$build/desktop_test_opened"
PATH="$build/desktop_test_bin:$PATH" "$wine_run" --prefix="$WINEPREFIX" "$build/airtrove.exe" \
  >"$build/desktop_test.out" 2>&1 &
program_pid=$!
dialog=$(find_window Airtrove)
xdotool windowfocus "$dialog" 2>/dev/null || true
xdotool key --window "$dialog" alt+h
for _ in $(seq 1 80); do [ -s "$build/desktop_test_opened" ] && break; sleep 0.25; done
grep -qx "https://www.mplayerhq.hu/design7/dload.html" "$build/desktop_test_opened" ||
  { echo "Help opened no browser at the help page"; cat "$build/desktop_test_opened" 2>/dev/null; exit 1; }
xdotool windowfocus "$dialog" 2>/dev/null || true
xdotool key --window "$dialog" Escape
for _ in $(seq 1 40); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$program_pid" 2>/dev/null; then echo "Esc did not end the dialog"; exit 1; fi
wait "$program_pid" || { echo "exit code $? after Esc"; exit 1; }
program_pid=
[ ! -e "$desktop/Brassmoor.lnk" ] || { echo "Esc wrote a shell link"; exit 1; }

# A job run from its shortcut, with its standard output going to a pipe that nobody reads (the
# tool's output fills it): closing the log window stops the capture, ends the tool and the
# program (exit code 2), and leaves the job's folder without an episode.
site=$build/desktop_test_site
mkdir -p "$site/job"
printf 'rtsp://radio.example/live/show.rm\n' >"$site/show.ram"
/usr/bin/python3 -c '
import functools, http.server, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
print(server.server_address[1], flush=True)
server.serve_forever()' "$site" >"$site/port" 2>/dev/null &
server_pid=$!
for _ in $(seq 1 40); do [ -s "$site/port" ] && break; sleep 0.25; done
address=http://127.0.0.1:$(cat "$site/port")
printf '<p>Show) <a href="%s/show.ram">listen</a></p>\n' "$address" >"$site/programme.html"
{
  echo "dump write 150000"
  for _ in $(seq 1 1500); do echo "dump print $(printf '%0100d' 0)"; done
  echo "dump hang"
} >"$windows/mplayer.exe.script"
mkfifo "$site/unread"
exec 3<>"$site/unread"  # held open, never read
"$wine_run" --prefix="$WINEPREFIX" "$build/airtrove.exe" \
  "$address/programme.html" "Show)" "" Show 'Z:'"$site/job" \
  >"$site/unread" 2>&1 &
program_pid=$!
find_window Show >/dev/null
for _ in $(seq 1 80); do [ -s "$windows/mplayer.exe.pid" ] && break; sleep 0.25; done
sleep 2  # the tool's lines fill the pipe
"$wine_run" --prefix="$WINEPREFIX" "$build/tests/close_window.exe" Show
for _ in $(seq 1 40); do kill -0 "$program_pid" 2>/dev/null || break; sleep 0.25; done
if kill -0 "$program_pid" 2>/dev/null; then echo "closing the log window did not end the run"; exit 1; fi
code=0
wait "$program_pid" || code=$?
program_pid=
[ "$code" = 2 ] || { echo "exit code $code after closing the log window"; exit 1; }
sleep 1
if ps -eo stat=,args= | awk '$1 !~ /^Z/ && /mplayer\.exe/ { found = 1 } END { exit !found }'; then
  echo "the tool outlived the run"
  exit 1
fi
ls "$site/job" | grep -q '\.mp3$' && { echo "an episode was published"; ls "$site/job"; exit 1; }
echo "dialog, log window, shell link, Help, Esc and closing the log window checked"

#!/usr/bin/env bash
# The Windows setup dialog and log window under Wine on the virtual display, driven by xdotool:
# Test fails at its first stage (nothing serves the page) and says so in a message box while the
# log window shows the job; Browse picks the desktop as the directory; OK writes a shell link
# whose target and arguments lnkinfo reads back; Help opens the help page in the browser and Esc
# ends the dialog without a link; closing the log window ends a job whose standard output nobody
# reads.
# Every step waits for what it needs to see (a window, a file, the end of a process), never for a
# length of time: a loaded machine makes Wine slow, not the test wrong. Keys go to a window once
# it has the focus. A click lands where the window was when it was sent, which a window that Wine
# has just shown may no longer be: a click whose effect does not show is sent again (where a
# click is sent twice, the second finds the test running, which ignores it, or the dialog
# disabled under the window the first one opened).
# Usage: windows_desktop_test.sh BUILD-FOLDER WINE-RUN-SCRIPT
set -euo pipefail
build=$1
wine_run=$2
[ -n "${DISPLAY:-}" ] || { echo "no display"; exit 77; }
# The dialog's first page is the demonstration station's (port 8080), which Test must not find.
if (exec 9<>/dev/tcp/127.0.0.1/8080) 2>/dev/null; then
  echo "something serves port 8080 (the demonstration station?): Test would find its page"
  exit 77
fi
# A Wine prefix of the test's own, whose server it ends at its end (and finds none of an earlier
# run): Wine's desktop process keeps the display it was started on, and a program of the same
# server started on the next virtual display would wait for it.
export WINEPREFIX=$build/wineprefix-desktop
wineserver -k 2>/dev/null || true
"$wine_run" cmd /c exit 0 >/dev/null 2>&1 || true

# How long a step may take before the test fails (seconds), and how long an action's effect is
# awaited before the click is sent again.
bound=${AIRTROVE_DESKTOP_TEST_BOUND:-90}
retry=5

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
  wineserver -k 2>/dev/null || true
}
trap cleanup EXIT

# Runs the command until it succeeds, polling; fails with "timed out: WHAT" after $bound seconds.
# Usage: wait_until WHAT COMMAND...
wait_until() {
  local what=$1 deadline=$((SECONDS + bound))
  shift
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "timed out: $what" >&2
      return 1
    fi
    sleep 0.1
  done
}
# Clicks at x, y of the window (pixels from its top-left corner, arithmetic allowed), then waits
# for the condition; clicks again each $retry seconds without it, and fails after $bound seconds.
# Usage: click_until WHAT WINDOW X Y CONDITION...
click_until() {
  local what=$1 window=$2 x=$3 y=$4 deadline=$((SECONDS + bound)) next=0
  local WINDOW=0 X=0 Y=0 WIDTH=0 HEIGHT=0 SCREEN=0
  shift 4
  until "$@"; do
    if [ "$SECONDS" -ge "$deadline" ]; then
      echo "timed out: $what" >&2
      return 1
    fi
    if [ "$SECONDS" -ge "$next" ]; then
      eval "$(xdotool getwindowgeometry --shell "$window")"
      xdotool mousemove --sync --window "$window" $((x)) $((y)) click 1 || true
      next=$((SECONDS + retry))
    fi
    sleep 0.1
  done
}

# The id of a visible window of that exact name other than the ids given after it, if any.
window_named() {
  local name=$1 id
  shift
  for id in $(xdotool search --onlyvisible --name "^$name\$" 2>/dev/null); do
    case " $* " in *" $id "*) ;; *) echo "$id"; return 0 ;; esac
  done
  return 1
}
has_window() { window_named "$@" >/dev/null; }
# True once no visible window of that name has that id.
window_gone() {
  local ids
  ids=$(xdotool search --onlyvisible --name "^$1\$" 2>/dev/null || true)
  ! grep -qx "$2" <<<"$ids"
}
# Waits for a visible window of that exact name (other than the ids given after it); prints its
# id.
find_window() {
  wait_until "a window named $1" has_window "$@"
  window_named "$@"
}
# Presses keys in a window once it has the focus.
keys() {
  local window=$1
  shift
  timeout "$retry" xdotool windowfocus --sync "$window" 2>/dev/null || true
  xdotool key --window "$window" "$@"
}
program_running() { kill -0 "$program_pid" 2>/dev/null; }
program_ended() { ! program_running; }
file_holds_data() { [ -s "$1" ]; }

"$wine_run" "$build/airtrove.exe" >"$build/desktop_test.out" 2>&1 &
program_pid=$!

dialog=$(find_window Airtrove)
# Test, at the bottom left; it fails at once and says so in a box.
click_until "Test's failure box" "$dialog" 55 "HEIGHT - 25" has_window "Airtrove test"
box=$(window_named "Airtrove test")
log=$(find_window Brassmoor)
[ -n "$log" ]
keys "$box" Return
wait_until "the failure box to close" window_gone "Airtrove test" "$box"
# Browse ("...", right of the directory): the tree's first entry, the desktop, becomes the
# directory (above the MP3 check box). The tree is filled before the browser is shown.
click_until "the folder browser" "$dialog" "WIDTH - 33" "HEIGHT - 93" \
  has_window "Browse for Folder"
browse=$(window_named "Browse for Folder")
keys "$browse" Home Return
wait_until "the folder browser to close" window_gone "Browse for Folder" "$browse"
# OK, at the bottom right: the shell link is written and reported in a box of the dialog's name.
click_until "OK's report" "$dialog" "WIDTH - 58" "HEIGHT - 25" has_window Airtrove "$dialog"
report=$(window_named Airtrove "$dialog")
[ -f "$desktop/Brassmoor.lnk" ] || { echo "OK reported no shell link"; exit 1; }
keys "$report" Return
wait_until "the program's end after OK" program_ended
program_pid=

grep -q "Failed" "$build/desktop_test.out" ||
  { echo "no failure logged"; cat "$build/desktop_test.out"; exit 1; }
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
echo "\$1" >"$build/desktop_test_opened.tmp"
mv "$build/desktop_test_opened.tmp" "$build/desktop_test_opened"
SCRIPT
chmod +x "$build/desktop_test_bin/xdg-open"
rm -f "$build/desktop_test_opened"
PATH="$build/desktop_test_bin:$PATH" "$wine_run" "$build/airtrove.exe" \
  >"$build/desktop_test.out" 2>&1 &
program_pid=$!
dialog=$(find_window Airtrove)
keys "$dialog" alt+h
wait_until "Help's browser" file_holds_data "$build/desktop_test_opened"
grep -qx "https://www.mplayerhq.hu/design7/dload.html" "$build/desktop_test_opened" ||
  { echo "Help opened no browser at the help page"; cat "$build/desktop_test_opened"; exit 1; }
keys "$dialog" Escape
wait_until "the program's end after Esc" program_ended
code=0
wait "$program_pid" || code=$?
program_pid=
[ "$code" = 0 ] || { echo "exit code $code after Esc"; exit 1; }
[ ! -e "$desktop/Brassmoor.lnk" ] || { echo "Esc wrote a shell link"; exit 1; }

# A job run from its shortcut, with its standard output going to a pipe that nobody reads (the
# tool's output fills it): closing the log window stops the capture, ends the tool and the
# program (exit code 2), and leaves the job's folder without an episode.
site=$build/desktop_test_site
mkdir -p "$site/job"
printf 'rtsp://radio.example/live/show.rm\n' >"$site/show.ram"
/usr/bin/python3 -c '
import functools, http.server, os, sys
handler = functools.partial(http.server.SimpleHTTPRequestHandler, directory=sys.argv[1])
server = http.server.ThreadingHTTPServer(("127.0.0.1", 0), handler)
with open(sys.argv[2] + ".tmp", "w") as port:
    print(server.server_address[1], file=port)
os.rename(sys.argv[2] + ".tmp", sys.argv[2])
server.serve_forever()' "$site" "$site/port" 2>/dev/null &
server_pid=$!
wait_until "the web server's port" file_holds_data "$site/port"
address=http://127.0.0.1:$(cat "$site/port")
printf '<p>Show) <a href="%s/show.ram">listen</a></p>\n' "$address" >"$site/programme.html"
{
  echo "dump write 150000"
  for _ in $(seq 1 1500); do echo "dump print $(printf '%0100d' 0)"; done
  echo "dump hang"
} >"$windows/mplayer.exe.script"
# The job's tool: an MPlayer working in the job's folder (other programs under Wine may run one
# too).
job_folder=$(cd "$site/job" && pwd -P)
tool_running() {
  local pid
  for pid in $(pgrep -f 'mplayer\.exe'); do
    [ "$(readlink "/proc/$pid/cwd" 2>/dev/null)" = "$job_folder" ] && return 0
  done
  return 1
}
tool_ended() { ! tool_running; }
mkfifo "$site/unread"
exec 3<>"$site/unread"  # held open, never read
"$wine_run" "$build/airtrove.exe" \
  "$address/programme.html" "Show)" "" Show 'Z:'"$site/job" \
  >"$site/unread" 2>&1 &
program_pid=$!
find_window Show >/dev/null
wait_until "the tool's start" tool_running
# The program's log fills the pipe with the tool's lines: 64 KiB in 16 pages, of which the last
# that took a write may be part filled.
pipe_full() {
  /usr/bin/python3 -c '
import array, fcntl, termios
held = array.array("i", [0])
fcntl.ioctl(3, termios.FIONREAD, held)
raise SystemExit(0 if held[0] >= 65536 - 2 * 4096 else 1)'
}
wait_until "a full pipe" pipe_full
"$wine_run" "$build/tests/close_window.exe" Show
wait_until "the run's end after closing the log window" program_ended
code=0
wait "$program_pid" || code=$?
program_pid=
[ "$code" = 2 ] || { echo "exit code $code after closing the log window"; exit 1; }
wait_until "the tool's end with the run" tool_ended
ls "$site/job" | grep -q '\.mp3$' && { echo "an episode was published"; ls "$site/job"; exit 1; }
echo "dialog, log window, shell link, Help, Esc and closing the log window checked"

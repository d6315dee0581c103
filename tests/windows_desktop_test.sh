#!/usr/bin/env bash
# The Windows setup dialog and log window under Wine on the virtual display, driven by xdotool:
# Test fails at its first stage (nothing serves the page) and says so in a message box while the
# log window shows the job; OK writes a shell link whose target and arguments lnkinfo reads back;
# Help opens the help page in the browser and Esc ends the dialog without a link.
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
  rm -rf "$build/desktop_test_bin" "$build/desktop_test_opened"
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
echo "$info" | grep -q '"program%29" "" "Brassmoor" "C:\\users\\' || { echo "$info"; exit 1; }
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
echo "dialog, log window, shell link, Help and Esc checked"

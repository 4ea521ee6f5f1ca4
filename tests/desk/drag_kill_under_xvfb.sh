#!/bin/sh
# A case moved by dragging its title bar is on disk within the auto-save's second: the
# program opens the local account on a virtual X server of its own, Ctrl+N makes a case
# named "dragme", its title bar is dragged 150 px right and 100 px down, and two seconds
# later the program is killed (kill -9, nothing saved at exit). The case record on disk must
# hold the new place. Exit code 77 (skipped) without Xvfb or xdotool.
#   drag_kill_under_xvfb.sh <Wrenfield>
command -v Xvfb >/dev/null 2>&1 || exit 77
command -v xdotool >/dev/null 2>&1 || exit 77
support=$(cd "$(dirname "$0")/../support" && pwd)
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/Wrenfield" || exit 1
cd "$dir" || exit 1
# CTest runs this in a PID namespace of its own (tests/support/own_pids.sh): the program's
# limit on running copies counts only this test's.
WF_SCREEN=1280x800x24 "$support/own_display.sh" sh -c '
  . "$0/wait_until.sh"
  window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
  has_window() { [ -n "$(window "$1")" ]; }
  record() { grep -rl --include="*.pass" dragme account/local/1 2>/dev/null | head -n 1; }
  has_record() { [ -n "$(record)" ]; }
  field() { od -An -t d4 -j "$2" -N 4 "$1" | tr -d " "; }
  ./Wrenfield & pid=$!
  wait_until 15 has_window "Standard Edition" || { echo "no sign-in window"; kill $pid; exit 2; }
  signin=$(window "Standard Edition")
  # The local button until the desk window is there.
  for try in 1 2 3 4 5; do
    xdotool mousemove --window "$signin" 288 286 click 1
    wait_until 3 has_window "^Wrenfield\$" && break
  done
  win=$(window "^Wrenfield\$")
  [ -n "$win" ] || { echo "no desk window"; kill $pid; exit 2; }
  # Ctrl+N, the name and Enter make the case (again until its record is on disk: keys sent
  # before the desk takes them are lost).
  for try in 1 2 3 4 5; do
    xdotool key --window "$win" ctrl+n
    xdotool type --window "$win" --delay 20 dragme
    xdotool key --window "$win" Return
    wait_until 3 has_record && break
    xdotool key --window "$win" Escape
  done
  file=$(record)
  [ -n "$file" ] || { echo "the new case never reached the disk"; kill $pid; exit 3; }
  # A new case in a 1280 x 800 window lies centred, 422 x 300, at (429, 250) from the
  # origin: its title bar at y 265. Its record says so once the auto-save has run.
  x0=429; y0=250
  at_start() { [ "$(field "$file" 16)" = $x0 ] && [ "$(field "$file" 24)" = $y0 ]; }
  wait_until 5 at_start || { echo "the new case is not where expected"; kill $pid; exit 3; }
  xdotool mousemove 600 265 mousedown 1
  xdotool mousemove 610 270 mousemove 680 320 mousemove 750 365
  xdotool mouseup 1
  sleep 2   # the user waits two seconds, then the machine dies
  kill -9 $pid
  wait $pid 2>/dev/null
  x1=$(field "$file" 16); y1=$(field "$file" 24)
  if [ "$x1" -ne $((x0 + 150)) ] || [ "$y1" -ne $((y0 + 100)) ]; then
    echo "on disk after the drag and kill -9: ($x1, $y1); before: ($x0, $y0); expected a move of (150, 100)"
    exit 1
  fi
  exit 0
' "$support"

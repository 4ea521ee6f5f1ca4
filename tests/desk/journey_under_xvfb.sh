#!/bin/sh
# A user's journey on a real window: the program starts in a fresh program folder on a
# virtual X server, the sign-in screen's local button opens the local account, a right click
# on the empty whiteboard and the menu's first row make a case, a right click on that case
# and "change title" open the rename box, the new name is typed and confirmed, and the name
# turns up in the case's saved record. The window is found by its title; each click waits
# until the screen shows what it did. Exit code 77 (skipped) without Xvfb or xdotool.
#   journey_under_xvfb.sh <Wrenfield>
command -v Xvfb >/dev/null 2>&1 || exit 77
command -v xdotool >/dev/null 2>&1 || exit 77
support=$(cd "$(dirname "$0")/../support" && pwd)
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/Wrenfield" || exit 1
cd "$dir" || exit 1
WF_SCREEN=1280x800x24 "$support/own_display.sh" sh -c '
  . "$0/wait_until.sh"
  window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
  has_window() { [ -n "$(window "$1")" ]; }
  ./Wrenfield & pid=$!
  # The sign-in screen comes first: its local button (254, 270), 69 x 32, opens the local
  # account (clicked again until the desk window is there).
  wait_until 15 has_window "Standard Edition" || { echo "no sign-in window"; kill $pid; exit 2; }
  signin=$(window "Standard Edition")
  for try in 1 2 3 4 5; do
    xdotool mousemove --window "$signin" 288 286 click 1
    wait_until 3 has_window "^Wrenfield\$" && break
  done
  win=$(window "^Wrenfield\$")
  [ -n "$win" ] || { echo "no window titled Wrenfield"; kill $pid; exit 2; }
  eval "$(xdotool getwindowgeometry --shell "$win")"
  # The whiteboard is drawn once the window is no longer black where the menu will open.
  wait_until 15 pixel_differs $((X + 450)) $((Y + 323)) "0 0 0" || { echo "nothing drawn"; kill $pid; exit 2; }
  # Menu rows: 28 px each, from 9 px below the menu top; the menu opens at the pointer.
  row() { echo $(( $1 + 9 + 28 * $2 + 14 )); }
  # A click at ($1, $2) with button $3, then a wait until the screen shows its effect (a
  # menu opened or closed, the case appeared).
  step() {
    before=$(screen_hash)
    xdotool mousemove "$1" "$2" click "$3"
    wait_until 10 screen_differs "$before" || echo "the screen did not change after a click at ($1, $2)"
  }
  step $((X + 400)) $((Y + 300)) 3
  step $((X + 450)) $(row $((Y + 300)) 0) 1          # "new case": placed at the pointer
  step $((X + 500)) $((Y + 400)) 3                   # on the new case
  step $((X + 550)) $(row $((Y + 400)) 4) 1          # "change title"
  xdotool windowfocus "$win"
  xdotool key ctrl+a
  xdotool type --delay 30 "journey"
  xdotool key Return
  named() { grep -rlq journey account/local/1 2>/dev/null; }
  found=1
  wait_until 10 named && found=0   # the one-second save pass writes the record
  xdotool mousemove $((X + WIDTH - 20)) $((Y + 10)) click 1   # close
  gone() { ! kill -0 $pid 2>/dev/null; }
  wait_until 10 gone
  kill $pid 2>/dev/null
  wait $pid
  [ $found -eq 0 ] || echo "the new name is not in any saved case record"
  exit $found
' "$support"

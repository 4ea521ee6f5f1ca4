#!/bin/sh
# A user's journey on a real window: the program starts in a fresh program folder on a
# virtual X server, the sign-in screen's local button opens the local account, a right click on the empty whiteboard and the menu's first row make a
# case, a right click on that case and "change title" open the rename box, the new name is
# typed and confirmed, and the name turns up in the case's saved record. The window is
# found by its title. Exit code 77 (skipped) without Xvfb or xdotool.
#   journey_under_xvfb.sh <Wrenfield>
command -v xvfb-run >/dev/null 2>&1 || exit 77
command -v Xvfb >/dev/null 2>&1 || exit 77
command -v xdotool >/dev/null 2>&1 || exit 77
dir=$(mktemp -d) || exit 1
trap 'rm -rf "$dir"' EXIT
cp "$1" "$dir/Wrenfield" || exit 1
cd "$dir" || exit 1
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" sh -c '
  ./Wrenfield & pid=$!
  # The sign-in screen comes first: its local button (254, 270), 69 x 32, opens the local
  # account.
  signin=""
  for i in $(seq 150); do
    signin=$(xdotool search --name "Standard Edition" 2>/dev/null | head -n 1)
    [ -n "$signin" ] && break
    sleep 0.1
  done
  if [ -z "$signin" ]; then echo "no sign-in window"; kill $pid; exit 2; fi
  sleep 0.5
  xdotool mousemove --window "$signin" 288 286 click 1
  win=""
  for i in $(seq 150); do
    win=$(xdotool search --name "^Wrenfield\$" 2>/dev/null | head -n 1)
    [ -n "$win" ] && break
    sleep 0.1
  done
  if [ -z "$win" ]; then echo "no window titled Wrenfield"; kill $pid; exit 2; fi
  eval "$(xdotool getwindowgeometry --shell "$win")"
  sleep 1    # the first frames
  # Menu rows: 28 px each, from 9 px below the menu top; the menu opens at the pointer.
  row() { echo $(( $1 + 9 + 28 * $2 + 14 )); }
  step() { xdotool mousemove "$1" "$2" click "$3"; sleep 0.6; }
  step $((X + 400)) $((Y + 300)) 3
  step $((X + 450)) $(row $((Y + 300)) 0) 1          # "new case": placed at the pointer
  step $((X + 500)) $((Y + 400)) 3                   # on the new case
  step $((X + 550)) $(row $((Y + 400)) 4) 1          # "change title"
  xdotool windowfocus "$win"
  xdotool key ctrl+a
  xdotool type --delay 30 "journey"
  xdotool key Return
  found=1
  for i in $(seq 100); do   # the one-second save pass writes the record
    if grep -rlq journey account/local/1 2>/dev/null; then found=0; break; fi
    sleep 0.1
  done
  xdotool mousemove $((X + WIDTH - 20)) $((Y + 10)) click 1   # close
  for i in $(seq 100); do kill -0 $pid 2>/dev/null || break; sleep 0.1; done
  kill $pid 2>/dev/null
  wait $pid
  [ $found -eq 0 ] || echo "the new name is not in any saved case record"
  exit $found
'

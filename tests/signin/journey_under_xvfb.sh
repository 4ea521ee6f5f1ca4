#!/bin/sh
# The real program on a virtual X server against the real server on loopback, through TLS
# pinned to the certificate the server made for itself: a helper
# registers the account and uploads a store; the program starts on the sign-in screen, the
# e-mail and password are typed with xdotool, Enter signs in (first download), Ctrl+N makes a
# case and Ctrl+U syncs it; the server must then hold a commit of the account.
#   journey_under_xvfb.sh <Wrenfield> <WrenfieldServer> <helper> [screenshot folder]
# Exit code 77 (skipped) when there is no virtual X server or xdotool.
command -v Xvfb >/dev/null 2>&1 || exit 77
command -v xdotool >/dev/null 2>&1 || exit 77
support=$(cd "$(dirname "$0")/../support" && pwd)
. "$support/wait_until.sh"
work=$(mktemp -d) || exit 1
mkdir -p "$work/server" "$work/a" "$work/b"
cp "$1" "$work/b/Wrenfield" || exit 1
"$2" --data "$work/server" --bind 127.0.0.1 --lv1-port 0 --lv2-port 0 --port-file "$work/ports" \
    --fast-hash --quiet & server=$!
has_ports() { [ -s "$work/ports" ]; }
wait_until 10 has_ports
lv1=$(awk '$1=="lv1"{print $2}' "$work/ports"); lv2=$(awk '$1=="lv2"{print $2}' "$work/ports")
# Through TLS, pinned to the certificate the server made in its data folder.
printf 'host = 127.0.0.1\nlv1_port = %s\nlv2_port = %s\ntls = on\ntls_pin = %s\n' "$lv1" "$lv2" \
    "$(cat "$work/server/tls-fingerprint")" > "$work/b/server.cfg"
rc=0
"$3" "$work/a" "$lv1" "$lv2" journey@wrenfield.net secret "$(cat "$work/server/tls-fingerprint")" || rc=5
if [ $rc -eq 0 ]; then
WF_SCREEN=1280x800x24 "$support/own_display.sh" sh -c '
  work=$0; shots=$1; server_bin=$2
  . "$3/wait_until.sh"
  window() { xdotool search --name "Wrenfield Standard Edition" 2>/dev/null | head -1; }
  has_window() { [ -n "$(window)" ]; }
  "$work/b/Wrenfield" & pid=$!
  wait_until 10 has_window || { kill $pid; exit 6; }
  win=$(window)
  # The e-mail field at (120, 162) of the window, once the sign-in screen is drawn there.
  eval "$(xdotool getwindowgeometry --shell "$win")"
  wait_until 10 pixel_differs $((X + 120)) $((Y + 162)) "0 0 0" || { kill $pid; exit 6; }
  xdotool mousemove --window "$win" 120 162 click 1
  xdotool type --delay 20 "journey@wrenfield.net"
  xdotool key Tab
  xdotool type --delay 20 "secret"
  xdotool key Return
  # The desk takes the window over at its own size.
  size() { xdotool getwindowgeometry "$win" 2>/dev/null | awk "/Geometry/{print \$2}"; }
  desk_size() { s=$(size); [ -n "$s" ] && [ "$s" != "386x482" ]; }
  wait_until 15 desk_size || { kill $pid; exit 7; }
  # Wait for the commit (a loaded machine may take a while); Ctrl+N and Ctrl+U again if the
  # first arrived before the desk took keys.
  committed() { "$server_bin" --data "$work/server" admin list-accounts 2>/dev/null |
                grep "journey@wrenfield.net" | grep -q "commits [1-9]"; }
  for attempt in 1 2 3; do
    xdotool key --window "$win" ctrl+n
    xdotool key --window "$win" ctrl+u
    wait_until 10 committed && break
  done
  [ -n "$shots" ] && xwd -root -silent > "$shots/desk_sync.xwd"
  # Text typed into the new case is on disk two seconds later, kill -9 or not (an e-mail
  # account saves every second like the local one): the user waits two seconds, then the
  # machine dies.
  xdotool type --window "$win" --delay 10 "typed then killed"
  sleep 2
  kill -9 $pid; wait $pid 2>/dev/null
  grep -rlq --include="*.pass" "typed then killed" "$work/b/account" || { echo "typed text lost"; exit 9; }
  exit 0' "$work" "$4" "$2" "$support" || rc=$?
fi
if [ $rc -eq 0 ]; then
  "$2" --data "$work/server" admin list-accounts > "$work/accounts" 2>&1
  # The case made with Ctrl+N arrived as a commit (the helper's upload makes none).
  grep "journey@wrenfield.net" "$work/accounts" | grep -q "commits [1-9]" || rc=8
fi
kill $server 2>/dev/null; wait $server 2>/dev/null
[ $rc -eq 0 ] || cat "$work/accounts" 2>/dev/null
rm -rf "$work"
exit $rc

#!/bin/sh
# The real program on a virtual X server against the real server on loopback: a helper
# registers the account and uploads a store; the program starts on the sign-in screen, the
# e-mail and password are typed with xdotool, Enter signs in (first download), Ctrl+N makes a
# case and Ctrl+U syncs it; the server must then hold a commit of the account.
#   journey_under_xvfb.sh <Wrenfield> <WrenfieldServer> <helper> [screenshot folder]
# Exit code 77 (skipped) when there is no virtual X server or xdotool.
command -v xvfb-run >/dev/null 2>&1 || exit 77
command -v xdotool >/dev/null 2>&1 || exit 77
work=$(mktemp -d) || exit 1
mkdir -p "$work/server" "$work/a" "$work/b"
cp "$1" "$work/b/Wrenfield" || exit 1
"$2" --data "$work/server" --bind 127.0.0.1 --lv1-port 0 --lv2-port 0 --port-file "$work/ports" \
    --fast-hash --quiet & server=$!
i=0; while [ ! -s "$work/ports" ] && [ $i -lt 100 ]; do sleep 0.1; i=$((i+1)); done
lv1=$(awk '$1=="lv1"{print $2}' "$work/ports"); lv2=$(awk '$1=="lv2"{print $2}' "$work/ports")
printf 'host = 127.0.0.1\nlv1_port = %s\nlv2_port = %s\n' "$lv1" "$lv2" > "$work/b/server.cfg"
rc=0
"$3" "$work/a" "$lv1" "$lv2" journey@wrenfield.net secret || rc=5
if [ $rc -eq 0 ]; then
xvfb-run -a -s "-screen 0 1280x800x24 -noreset" sh -c '
  work=$0; shots=$1; server_bin=$2
  "$work/b/Wrenfield" & pid=$!
  win=""; i=0
  while [ -z "$win" ] && [ $i -lt 100 ]; do win=$(xdotool search --name "Wrenfield Standard Edition" 2>/dev/null | head -1); sleep 0.1; i=$((i+1)); done
  [ -n "$win" ] || { kill $pid; exit 6; }
  sleep 0.5
  xdotool mousemove --window "$win" 120 162 click 1
  xdotool type --delay 20 "journey@wrenfield.net"
  xdotool key Tab
  xdotool type --delay 20 "secret"
  xdotool key Return
  # The desk takes the window over at its own size.
  i=0; size=""
  while [ $i -lt 150 ]; do
    size=$(xdotool getwindowgeometry "$win" 2>/dev/null | awk "/Geometry/{print \$2}")
    [ -n "$size" ] && [ "$size" != "386x482" ] && break
    sleep 0.1; i=$((i+1))
  done
  [ "$size" != "386x482" ] || { kill $pid; exit 7; }
  sleep 1
  xdotool key --window "$win" ctrl+n
  sleep 0.5
  xdotool key --window "$win" ctrl+u
  sleep 0.8
  [ -n "$shots" ] && xwd -root -silent > "$shots/desk_sync.xwd"
  # Wait for the commit (a loaded machine may take a while); one more Ctrl+U if the first
  # arrived before the desk took keys.
  committed() { "$server_bin" --data "$work/server" admin list-accounts 2>/dev/null |
                grep "journey@wrenfield.net" | grep -q "commits [1-9]"; }
  for attempt in 1 2; do
    i=0
    while [ $i -lt 100 ] && ! committed; do sleep 0.1; i=$((i+1)); done
    committed && break
    xdotool key --window "$win" ctrl+n
    sleep 0.5
    xdotool key --window "$win" ctrl+u
  done
  # Text typed into the new case is on disk two seconds later, kill -9 or not (an e-mail
  # account saves every second like the local one).
  xdotool type --window "$win" --delay 10 "typed then killed"
  sleep 2
  kill -9 $pid; wait $pid 2>/dev/null
  grep -rlq --include="*.pass" "typed then killed" "$work/b/account" || { echo "typed text lost"; exit 9; }
  exit 0' "$work" "$4" "$2" || rc=$?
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

#!/bin/sh
# Runs a test command on a virtual X server of its own: Xvfb picks a free display number
# itself (-displayfd), so tests started side by side never race for one (as "xvfb-run -a",
# which looks for a free number first, can). The server ends with the command.
#   own_display.sh <command> [arguments...]        (WF_SCREEN: the screen, 1280x1024x24)
# A missing Xvfb fails the test (status 1) rather than letting it skip unseen.
command -v Xvfb >/dev/null 2>&1 || { echo "own_display.sh: no Xvfb" >&2; exit 1; }
. "$(dirname "$0")/wait_until.sh"
number=$(mktemp) || exit 1
# -noreset: a server that resets when its last client leaves refuses the next connection
# for a moment.
Xvfb -displayfd 3 -screen 0 "${WF_SCREEN:-1280x1024x24}" -noreset -nolisten tcp \
  3>"$number" >/dev/null 2>&1 &
server=$!
has_number() { grep -q '^[0-9][0-9]*$' "$number"; }
if ! wait_until 30 has_number; then
  echo "own_display.sh: the virtual X server did not start" >&2
  kill $server 2>/dev/null; rm -f "$number"; exit 1
fi
DISPLAY=:$(cat "$number")
export DISPLAY
rm -f "$number"
"$@"
rc=$?
kill $server 2>/dev/null
wait $server 2>/dev/null
exit $rc

# The shell scripts' way to wait for something (sourced): a condition with a deadline,
# never a fixed sleep.
#   wait_until <seconds> <command> [arguments...]
# Runs the command every tenth of a second until it succeeds (status 0) or the seconds pass
# (status 1).

wait_until() {
  wu_tenths=$(($1 * 10))
  shift
  wu_i=0
  while [ "$wu_i" -lt "$wu_tenths" ]; do
    "$@" && return 0
    sleep 0.1
    wu_i=$((wu_i + 1))
  done
  "$@"
}

# The colour of one pixel of the virtual X server's screen as "R G B" (0-255 each): what a
# real-window script waits on to see that the program has drawn something.
#   screen_pixel <x> <y>
screen_pixel() {
  xwd -root -silent | xwdtopnm 2>/dev/null | pamcut -left "$1" -top "$2" -width 1 -height 1 |
    pamtopnm -plain 2>/dev/null | tail -n 1 | tr -s ' ' ' ' | sed 's/^ //; s/ $//'
}

# Succeeds while the pixel at (x, y) is no longer the colour given as the third argument.
#   pixel_differs <x> <y> <"R G B">
pixel_differs() { [ "$(screen_pixel "$1" "$2")" != "$3" ]; }

# A fingerprint of the whole screen, and a test that it is no longer the one given: a click
# waits until the screen shows that the program acted on it.
screen_hash() { xwd -root -silent | cksum; }
screen_differs() { [ "$(screen_hash)" != "$1" ]; }

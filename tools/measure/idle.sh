#!/usr/bin/env bash
# Idle cost of the desk: starts the real program in a temporary program folder under a
# virtual X server (1920 x 1080), opens a fresh local account (through the sign-in screen's
# local button when it shows), leaves it without input and prints its CPU share of one core
# and its resident memory, read from /proc, with the memory split into the program's own
# (heap and anonymous: images, caches), mapped files (libraries, fonts) and memory shared
# with the X server (the window's surface).
#
# Usage: tools/measure/idle.sh [build folder] [seconds measured, default 20]
# Goal: idle <= 3 % of one core; resident memory of an empty account <= 120 MB.
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
seconds=${2:-20}
[ -d "$build" ] || "$top/scripts/setup" "$build"
cmake --build "$build" -j2 --target Wrenfield >/dev/null
folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$build/bin/Wrenfield" "$folder/"

cd "$folder"
xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
  set -u
  seconds=$1
  ./Wrenfield & pid=$!
  for i in $(seq 100); do
    xdotool search --pid "$pid" >/dev/null 2>&1 && break
    sleep 0.1
  done
  sleep 1
  # The sign-in window is 386 x 482; its local button sits at (254, 270), 69 x 32.
  win=$(xdotool search --pid "$pid" 2>/dev/null | head -n 1)
  if [ -n "$win" ]; then
    eval "$(xdotool getwindowgeometry --shell "$win")"
    if [ "${WIDTH:-0}" -eq 386 ] && [ "${HEIGHT:-0}" -eq 482 ]; then
      xdotool mousemove $((X + 288)) $((Y + 286)) click 1
    fi
  fi
  sleep 5   # start-up and the first frames settle
  hz=$(getconf CLK_TCK)
  ticks() { awk "{print \$14 + \$15}" /proc/$pid/stat; }
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended before it could be measured" >&2
    exit 1
  fi
  t0=$(ticks); s0=$(date +%s.%N)
  sleep "$seconds"
  t1=$(ticks); s1=$(date +%s.%N)
  if ! kill -0 "$pid" 2>/dev/null; then
    echo "the program ended while it was measured" >&2
    exit 1
  fi
  rss=$(awk "/VmRSS/ {print \$2}" /proc/$pid/status)
  parts=$(awk "/^Rss(Anon|File|Shmem):/ {printf \"%s %.1f MB  \", \$1, \$2 / 1024}" /proc/$pid/status)
  awk -v t="$((t1 - t0))" -v hz="$hz" -v s0="$s0" -v s1="$s1" -v rss="$rss" -v parts="$parts" "BEGIN {
    printf \"idle CPU: %.1f %% of one core over %.1f s (goal <= 3 %%)\n\", 100 * t / hz / (s1 - s0), s1 - s0
    printf \"resident memory: %.1f MB (goal <= 120 MB): %s\n\", rss / 1024, parts
  }"
  kill "$pid" 2>/dev/null
  wait "$pid" 2>/dev/null || true
' _ "$seconds"

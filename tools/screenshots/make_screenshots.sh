#!/usr/bin/env bash
# Screenshots of the desk: builds the program and the sample-board helper, fills a local
# account in a temporary program folder with posts, titles, a photo and a map in several
# case skins, then runs the program the way scripts/run does (under a virtual X server,
# 1920 x 1080) once per background theme and saves the screen as PNG.
#
# Then the bars and menus, drawn by the desk on the headless backend from the same sample
# board (desk_bar_shots): the tools bar in both modes with a tooltip, the open top menu,
# the context menu over a post and over a map, and the rename box with Chinese text.
#
# Usage: tools/screenshots/make_screenshots.sh [build folder] [output folder]
# Needs xvfb-run, xdotool, xwd and netpbm (xwdtopnm, pnmtopng).
set -euo pipefail
top=$(cd "$(dirname "$0")/../.." && pwd)
build=${1:-$top/build}
out=${2:-$build/screenshots}
[ -d "$build" ] || "$top/scripts/setup" "$build"
cmake --build "$build" -j2 --target Wrenfield desk_seed_board desk_bar_shots
mkdir -p "$out"
out=$(cd "$out" && pwd)

folder=$(mktemp -d)
trap 'rm -rf "$folder"' EXIT
cp "$build/bin/Wrenfield" "$folder/"

# One run: seed the sample board in a theme, start the program, open the local account from
# the sign-in screen, run the given xdotool steps on the desk window ($w), wait for the frames
# to settle, grab the screen, close the program.
run_shot() {
  local theme=$1 name=$2 steps=$3
  "$build/bin/desk_seed_board" "$folder" "$theme" >/dev/null
  (cd "$folder" && xvfb-run -a -s "-screen 0 1920x1080x24 -noreset" bash -c '
    set -u
    ./Wrenfield & pid=$!
    for i in $(seq 150); do
      s=$(xdotool search --name "Standard Edition" 2>/dev/null | head -1)
      [ -n "$s" ] && break
      sleep 0.1
    done
    sleep 0.5
    xdotool mousemove --window "$s" 288 286 click 1    # the local account
    w=$(xdotool search --sync --name "^Wrenfield\$" | head -1)
    sleep 2
    eval "$1"
    sleep 1
    xwd -root -silent | xwdtopnm 2>/dev/null | pnmtopng > "$2"
    kill "$pid" 2>/dev/null
    wait "$pid" 2>/dev/null || true
  ' _ "$steps" "$out/$name.png")
  echo "screenshots: $out/$name.png"
}

# The desk in a theme: a post clicked so that it shows its armor strip, the pointer on the map.
shoot() {
  run_shot "$1" "$2" 'xdotool mousemove 310 200 click 1; sleep 0.5; xdotool mousemove 860 590'
}

# Posts with their content: English and Chinese text, a selection dragged in one post, a
# picture, a file line and a link line in another, and association lines between cases.
shoot_content() {
  run_shot 0 "$1" 'xdotool mousemove --window "$w" 86 143 mousedown 1; sleep 0.3
    xdotool mousemove --window "$w" 89 143; sleep 0.2
    xdotool mousemove --window "$w" 142 183; sleep 0.3; xdotool mouseup 1'
}

shoot_content posts_content
shoot 0 desk_theme0_light
shoot 3 desk_theme3_dark
shoot 4 desk_theme4_blue
shoot 1 desk_theme1_sand

# The bars and menus, from a sample board of their own.
bars=$(mktemp -d)
trap 'rm -rf "$folder" "$bars"' EXIT
"$build/bin/desk_seed_board" "$bars" 0 >/dev/null
"$build/bin/desk_bar_shots" "$bars" "$out"

#!/bin/sh
# The Debian package as a user gets it. scripts/package builds it and lintian passes it;
# dpkg installs it into a root of its own (dpkg --root with a throw-away database; the
# maintainer scripts see DPKG_ROOT and leave the running system alone), so the machine is
# the same afterwards, whether the suite runs as a user or as root in CI. From that root:
# the installed server answers the installed update program's hello, and the update program
# defers the newer version it hears of to the package manager without touching a program
# file; the installed program opens its window under a virtual X server and keeps the
# user's data in $XDG_DATA_HOME/wrenfield; a purge leaves nothing of the package behind.
# `cmake --install --prefix` gives the service and its settings the prefix's paths.
#   package_test.sh <source folder> <build folder>
set -u
top=$1
build=$2
support=$top/tests/support
. "$support/wait_until.sh"
work=$(mktemp -d) || exit 1
server=""
cleanup() {
  [ -n "$server" ] && kill "$server" 2>/dev/null && wait "$server" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT
fail() {
  echo "package test: $*" >&2
  exit 1
}

deb=$("$top/scripts/package" "$build" "$work/out" | tail -n 1) || fail "scripts/package failed"
[ -f "$deb" ] || fail "no package: $deb"

# What the maintainer scripts could change on this machine, to compare after the purge.
machine() {
  getent passwd wrenfield-server
  getent group wrenfield-server
  ls -d /var/lib/wrenfield-server /etc/wrenfield 2>/dev/null
}
machine_before=$(machine)

root=$work/root
mkdir -p "$root/var/lib/dpkg/info" "$root/var/lib/dpkg/updates" || exit 1
: >"$root/var/lib/dpkg/status"
dpkg_root() {
  dpkg --root="$root" --log=/dev/null --force-not-root --force-depends \
    --force-script-chrootless "$@" >>"$work/dpkg.log" 2>&1
}
dpkg_root --install "$deb" || { cat "$work/dpkg.log"; fail "dpkg --install failed"; }
dpkg-query --admindir="$root/var/lib/dpkg" -W -f='${Conffiles}\n' wrenfield |
  grep -q '^ */etc/wrenfield/server.conf ' || fail "server.conf is not a conffile"
unit=$root/usr/lib/systemd/system/wrenfield-server.service
grep -qx 'User=wrenfield-server' "$unit" || fail "the service does not run as its own user"
grep -qx 'StateDirectory=wrenfield-server' "$unit" || fail "the service's data is not in /var/lib"
grep -q '^ExecStart=/usr/bin/wrenfield-server --data /var/lib/wrenfield-server ' "$unit" ||
  fail "ExecStart: $(grep ExecStart "$unit")"
for icon in 16 32 48 128 256; do
  [ -s "$root/usr/share/icons/hicolor/${icon}x${icon}/apps/wrenfield.png" ] || fail "no $icon px icon"
done
bin=$root/usr/bin
programs_before=$(cd "$bin" && ls -l --time-style=+%s . | cksum)

# The installed server, on loopback ports of its own, announcing a newer version.
srv=$work/server-data
"$bin/wrenfield-server" --data "$srv" admin init >/dev/null || fail "admin init failed"
"$bin/wrenfield-server" --data "$srv" admin add-release 9.0.0 9/0.0.BIN >/dev/null ||
  fail "add-release failed"
"$bin/wrenfield-server" --data "$srv" --bind 127.0.0.1 --lv1-port 0 --lv2-port 0 \
  --port-file "$work/ports" --quiet &
server=$!
wait_until 20 test -s "$work/ports" || fail "the installed server did not start"
lv1=$(awk '$1 == "lv1" { print $2 }' "$work/ports")
lv2=$(awk '$1 == "lv2" { print $2 }' "$work/ports")

# The installed update program of a user whose data folder names that server.
home=$work/home
data=$home/.local/share/wrenfield
mkdir -p "$data" || exit 1
# The server's self-signed certificate, pinned as scripts/run does.
wait_until 20 test -s "$srv/tls-fingerprint" || fail "the installed server wrote no fingerprint"
printf 'host = 127.0.0.1\nlv1_port = %s\nlv2_port = %s\ntls = on\ntls_pin = %s\n' "$lv1" "$lv2" \
  "$(cat "$srv/tls-fingerprint")" >"$data/server.cfg"
said=$(env -u XDG_DATA_HOME HOME="$home" WF_HEADLESS=1 timeout 60 "$bin/wrenfield-update" 2>&1 |
  iconv -f GBK -t UTF-8)
case $said in
  *"Version 9.0.0 is out"*"package manager"*) ;;
  *) fail "the installed update program said: $said" ;;
esac
[ -f "$data/config.cfg" ] || fail "the update program's settings are not in the data folder"
[ "$(cd "$bin" && ls -l --time-style=+%s . | cksum)" = "$programs_before" ] ||
  fail "the installed update program changed $bin: $(ls "$bin")"

# The installed program on a display of its own, for a user with XDG_DATA_HOME set: the
# sign-in screen's local button opens the local account in that data folder.
xdg=$work/xdg-data
HOME=$work/home2 XDG_DATA_HOME=$xdg WF_SCREEN=1280x800x24 "$support/own_display.sh" sh -c '
  . "$0/wait_until.sh"
  window() { xdotool search --name "$1" 2>/dev/null | head -n 1; }
  has_window() { [ -n "$(window "$1")" ]; }
  "$1/wrenfield" & pid=$!
  opened=1
  if wait_until 20 has_window "Standard Edition"; then
    signin=$(window "Standard Edition")
    for try in 1 2 3 4 5; do
      xdotool mousemove --window "$signin" 288 286 click 1
      wait_until 3 test -d "$2/wrenfield/account/local" && { opened=0; break; }
    done
  else
    echo "the installed program showed no sign-in window" >&2
  fi
  kill $pid 2>/dev/null
  wait $pid 2>/dev/null
  exit $opened
' "$support" "$bin" "$xdg" || fail "the installed program did not open the local account in $xdg/wrenfield"
[ -d "$work/home2/.local" ] && fail "XDG_DATA_HOME was set, yet data went to ~/.local"
[ "$(cd "$bin" && ls -l --time-style=+%s . | cksum)" = "$programs_before" ] ||
  fail "the installed program wrote into $bin: $(ls "$bin")"

kill "$server" && wait "$server" 2>/dev/null
server=""
dpkg_root --purge wrenfield || { cat "$work/dpkg.log"; fail "dpkg --purge failed"; }
left=$(cd "$root" && find . -path ./var/lib/dpkg -prune -o ! -type d -print)
[ -z "$left" ] || fail "left behind after the purge: $left"
[ "$(machine)" = "$machine_before" ] || fail "installing into $root changed this machine: $(machine)"

# cmake --install into a prefix of its own: the service's paths and settings follow it.
prefix=$work/prefix
cmake --install "$build" --prefix "$prefix" >/dev/null || fail "cmake --install failed"
grep -q "^ExecStart=$prefix/bin/wrenfield-server " "$prefix/lib/systemd/system/wrenfield-server.service" ||
  fail "cmake --install: the service does not start $prefix/bin/wrenfield-server"
grep -q "$prefix/etc/wrenfield/server.conf" "$prefix/lib/systemd/system/wrenfield-server.service" ||
  fail "cmake --install: the service does not read $prefix/etc/wrenfield/server.conf"
[ -f "$prefix/etc/wrenfield/server.conf" ] || fail "cmake --install: no $prefix/etc/wrenfield/server.conf"
for f in bin/wrenfield bin/wrenfield-update bin/wrenfield-server lib/wrenfield/cs02_.crth; do
  [ -x "$prefix/$f" ] || fail "cmake --install: no $prefix/$f"
done
echo "package test: $(basename "$deb") built, checked, installed, run and purged"

#!/bin/sh
# Runs a test command in a PID namespace of its own (with its own /proc) where the system
# allows it: the program's limit on running copies counts processes by name, so a test's
# copies then see only each other, never the copies a user or another test runs.
#   own_pids.sh <command> [arguments...]
# Where no namespace can be made (an unprivileged user without user namespaces) the command
# runs as it is. --kill-child ends everything inside when the test is stopped.
if unshare --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  exec unshare --pid --fork --mount-proc --kill-child "$@"
fi
if unshare --map-root-user --pid --fork --mount-proc --kill-child true 2>/dev/null; then
  exec unshare --map-root-user --pid --fork --mount-proc --kill-child "$@"
fi
exec "$@"

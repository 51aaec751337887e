#!/bin/sh
# Runs a command in a desktop-like session of its own: a D-Bus session bus, and
# GVfs's daemons on it with their FUSE folder in a runtime folder of its own.
#   usage: gvfs_session.sh command [argument...]
# needs: dbus, gvfs, gvfs-fuse, gvfs-backends and /dev/fuse; skips (exit 77,
# saying why) without them.
set -eu
if [ -n "${SHELLWATCH_IN_GVFS_SESSION:-}" ]; then
  exec "$@"
fi
skip() {
  echo "SKIP: $1 (scripts/install-deps.sh installs it)"
  exit 77
}
for tool in dbus-run-session gio tar; do
  command -v "$tool" >/dev/null 2>&1 || skip "$tool is missing"
done
for daemon in gvfsd gvfsd-fuse gvfsd-archive; do
  [ -x "/usr/libexec/$daemon" ] || skip "$daemon is missing"
done
[ -c /dev/fuse ] || { echo "SKIP: no /dev/fuse here: GVfs cannot show its mounts as folders"; exit 77; }
# GVfs's daemons, started by the bus, take their folders from the bus's
# environment: the runtime folder is set before the bus starts.
runtime=$(mktemp -d "${TMPDIR:-/tmp}/shellwatch-gvfs-XXXXXX")
chmod 700 "$runtime"
status=0
XDG_RUNTIME_DIR="$runtime" SHELLWATCH_IN_GVFS_SESSION=1 dbus-run-session -- sh "$0" "$@" || status=$?
# gvfsd-fuse takes its folder off once the bus is gone. The runtime folder is
# removed only with nothing mounted in it: a mount there would be emptied too.
tries=0
while grep -q " $runtime/gvfs " /proc/self/mountinfo && [ "$tries" -lt 50 ]; do
  sleep 0.1
  tries=$((tries + 1))
done
if grep -q " $runtime/gvfs " /proc/self/mountinfo; then
  fusermount3 -u -z "$runtime/gvfs" 2>/dev/null || umount -l "$runtime/gvfs" 2>/dev/null || true
fi
if grep -q " $runtime/" /proc/self/mountinfo; then
  echo "left $runtime in place: something is still mounted in it" >&2
else
  rm -rf "$runtime"
fi
exit "$status"
